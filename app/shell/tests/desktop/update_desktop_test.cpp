// Updates as a user meets them on the test desktop: the tray's "Check for Updates…" asks for
// consent, reads the feed from an https server on loopback (trusted through a test authority),
// shows the found update as a sheet, and "Update and Relaunch" installs nothing that this build's
// key did not sign: the bundle stays byte-identical and the delivery log tells the steps in order.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/updates/tests/update_fixtures.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::updates::testing;

int sh(const std::string& command) { return std::system(command.c_str()); }

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

void screenshot(const std::string& name) {
    fs::create_directories(ORVEL_SHELL_SCREENSHOT_DIR);
    sh(std::string("import -window root '") + ORVEL_SHELL_SCREENSHOT_DIR + "/" + name + "'");
}

class UpdateDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-update-e2e-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_ / "tls");
        const std::string d = (scratch_ / "tls").string();
        std::ofstream(scratch_ / "tls/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        ASSERT_EQ(sh("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
                     "/ca.pem -subj /CN=OrvelTestCA -days 2 2>/dev/null && openssl req" + ec + "-keyout " + d +
                     "/srv.key -out " + d + "/srv.csr -subj /CN=127.0.0.1 2>/dev/null && openssl x509 -req -in " + d +
                     "/srv.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " + d +
                     "/srv.pem -days 2 -extfile " + d + "/ext.cnf 2>/dev/null"),
                  0);
    }
    void TearDown() override {
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            if (!waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 20s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // Serves the feed (one release, newer than any build) and its archive, signed by a key of its own.
    void serve() {
        archive_ = makeArchive(bundleEntries("9.9"));
        server_ = std::make_unique<httplib::SSLServer>((scratch_ / "tls/srv.pem").c_str(),
                                                       (scratch_ / "tls/srv.key").c_str());
        port_ = server_->bind_to_any_port("127.0.0.1");
        const std::string base = "https://127.0.0.1:" + std::to_string(port_);
        feed_ = R"([{"version": "9.9", "shortVersion": "9.9", "url": ")" + base + R"(/Orvel-9.9.tar.gz", "length": )" +
                std::to_string(archive_.size()) + R"(, "signature": ")" + key_.sign(archive_) + R"("}])";
        server_->Get("/feed.json", [this](const httplib::Request& req, httplib::Response& res) {
            ++feedRequests_;
            userAgent_ = req.get_header_value("User-Agent");
            res.set_content(feed_, "application/json");
        });
        server_->Get("/Orvel-9.9.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            ++archiveRequests_;
            res.set_content(archive_, "application/gzip");
        });
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::yield();
    }

    void launch(const std::string& settings) {
        const fs::path home = scratch_ / "home";
        fs::create_directories(home / ".config/orvel");
        std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json") << settings;
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> env;
            for (char** e = environ; *e; ++e) {
                const std::string entry = *e;
                if (entry.rfind("XCTestConfigurationFilePath=", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
                    entry.rfind("XDG_", 0) == 0 || entry.rfind("ORVEL_SPEECH_BACKEND=", 0) == 0)
                    continue;
                env.push_back(entry);
            }
            env.push_back("HOME=" + home.string());
            env.push_back("ORVEL_SPEECH_BACKEND=test-tones");
            std::vector<char*> envp;
            for (auto& entry : env) envp.push_back(entry.data());
            envp.push_back(nullptr);
            const std::string out = (home / "shell.log").string();
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(out.c_str(), "a", stderr);
            char* argv[] = {const_cast<char*>(ORVEL_SHELL_PROGRAM), nullptr};
            ::execve(ORVEL_SHELL_PROGRAM, argv, envp.data());
            ::_exit(127);
        }
    }
    std::string deliveryLog() const { return readFile(scratch_ / "home/.local/state/orvel/logs/orvel-delivery.log"); }
    std::string shellOutput() const { return readFile(scratch_ / "home/shell.log"); }

    fs::path scratch_;
    SigningKey key_;
    std::string archive_, feed_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> feedRequests_{0}, archiveRequests_{0};
    std::string userAgent_;
    pid_t pid_ = -1;
};

TEST_F(UpdateDesktopTest, TrayCheckShowsTheSheetAndAnUpdateThisBuildDidNotSignInstallsNothing) {
    serve();
    const fs::path bundle = fs::path(ORVEL_SHELL_PROGRAM).parent_path().parent_path().parent_path() / "Orvel.app";
    const auto bundleBefore = snapshot(bundle / "Contents");
    launch(R"({"primaryRecordingShortcutMode": "hold", "UpdateFeedURL": "https://127.0.0.1:)" + std::to_string(port_) +
           R"(/feed.json", "UpdateFeedCAFile": ")" + (scratch_ / "tls/ca.pem").string() + R"("})");
    ASSERT_TRUE(waitFor([&] { return deliveryLog().find("lifecycle: spawn healthy") != std::string::npos; }, 60s))
        << shellOutput();
    // No consent yet: nothing reaches the server on its own.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(feedRequests_.load(), 0);

    // The tray menu's second entry; the consent question answers "Turn On and Check" on Return.
    int width = 0;
    if (FILE* pipe = ::popen("xdotool getdisplaygeometry", "r")) {
        int height = 0;
        if (std::fscanf(pipe, "%d %d", &width, &height) != 2) width = 0;
        ::pclose(pipe);
    }
    ASSERT_GT(width, 0);
    sh("xdotool mousemove " + std::to_string(width - 12) + " 12 sleep 0.3 click 3 sleep 0.7 key Down Down Return");
    ASSERT_TRUE(waitFor([] { return sh("xdotool search --onlyvisible --name '^Orvel$' >/dev/null") == 0; }, 10s));
    std::this_thread::sleep_for(500ms);
    screenshot("update-consent-question.png");
    sh("xdotool key Return");

    ASSERT_TRUE(waitFor([] {
        return sh("xdotool search --onlyvisible --name '^Orvel Update Available$' >/dev/null") == 0;
    }, 20s)) << deliveryLog() << shellOutput();
    EXPECT_GE(feedRequests_.load(), 1);
    EXPECT_EQ(userAgent_.rfind("Orvel/", 0), 0u);
    std::this_thread::sleep_for(500ms);
    screenshot("update-sheet.png");
    // "Update and Relaunch" is the sheet's default button.
    sh("xdotool search --onlyvisible --name '^Orvel Update Available$' windowactivate --sync key Return");

    ASSERT_TRUE(waitFor([&] { return deliveryLog().find("update: error \u2014 ") != std::string::npos; }, 30s))
        << deliveryLog();
    screenshot("update-refused.png");
    const std::string log = deliveryLog();
    std::size_t at = 0;
    for (const char* line : {"update: found 9.9 (userInitiated=true)", "update: card shown (sheet)", "update: error \u2014 "}) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
    EXPECT_EQ(log.find("update: installing"), std::string::npos);
    EXPECT_EQ(snapshot(bundle / "Contents"), bundleBefore);
    EXPECT_FALSE(fs::exists(fs::path(bundle.string() + ".previous")));
    // Consent was recorded by the answer.
    EXPECT_NE(readFile(scratch_ / "home/.config/orvel/com.orvelapp.orvel.shell.json").find("\"shell.updateChecksAllowed\": true"),
              std::string::npos);
}

}  // namespace
