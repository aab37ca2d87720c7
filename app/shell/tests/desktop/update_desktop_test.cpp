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
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "app/updates/tests/update_fixtures.h"
#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/field_window.h"
#include "testsupport/shell_program.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::updates::testing;

using orvel::testsupport::AccessibilityTree;
using orvel::testsupport::Element;
using orvel::testsupport::eventually;
using orvel::testsupport::readWholeFile;
using orvel::testsupport::sh;

void screenshot(const std::string& name) { orvel::testsupport::screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, name); }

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
        shell_.reset();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // Serves the feed (one release, newer than any build) and its archive, signed by a key of its own.
    void serve(const std::string& version = "9.9", std::optional<std::vector<ArchiveEntry>> entries = std::nullopt) {
        archive_ = makeArchive(entries.value_or(bundleEntries(version)));
        server_ = std::make_unique<httplib::SSLServer>((scratch_ / "tls/srv.pem").c_str(),
                                                       (scratch_ / "tls/srv.key").c_str());
        port_ = server_->bind_to_any_port("127.0.0.1");
        const std::string base = "https://127.0.0.1:" + std::to_string(port_);
        feed_ = R"([{"version": ")" + version + R"(", "url": ")" + base + R"(/Orvel.tar.gz", "length": )" +
                std::to_string(archive_.size()) + R"(, "signature": ")" + key_.sign(archive_) + R"("}])";
        server_->Get("/feed.json", [this](const httplib::Request& req, httplib::Response& res) {
            ++feedRequests_;
            userAgent_ = req.get_header_value("User-Agent");
            res.set_content(feed_, "application/json");
        });
        server_->Get("/Orvel.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            ++archiveRequests_;
            res.set_content(archive_, "application/gzip");
        });
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::yield();
    }

    void launch(const std::string& settings, const std::string& program = ORVEL_SHELL_PROGRAM) {
        const fs::path home = scratch_ / "home";
        fs::create_directories(home / ".config/orvel");
        std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json") << settings;
        shell_ = std::make_unique<orvel::testsupport::DesktopProgram>(
            program, home, std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "ORVEL_POLISH_SERVER_URL"});
    }
    struct Rect {
        int x = -1, y = -1, width = 0, height = 0;
        bool intersects(const Rect& o) const {
            return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
        }
    };
    // Where the update card (floating or sheet) is on screen; zero width while none is shown.
    static Rect cardOnScreen() {
        FILE* pipe = ::popen(
            "xdotool search --onlyvisible --name '^Orvel Update Available$' getwindowgeometry --shell "
            "2>/dev/null",
            "r");
        Rect card;
        char line[128];
        while (pipe && std::fgets(line, sizeof line, pipe)) {
            std::sscanf(line, "X=%d", &card.x);
            std::sscanf(line, "Y=%d", &card.y);
            std::sscanf(line, "WIDTH=%d", &card.width);
            std::sscanf(line, "HEIGHT=%d", &card.height);
        }
        if (pipe) ::pclose(pipe);
        return card;
    }
    // Answers the sheet with "Update and Relaunch", its default button: a click into the sheet's text
    // gives it the keyboard (what the window manager reports of its position may be off by the
    // title bar), then Return.
    static void installFromSheet() {
        const Rect sheet = cardOnScreen();
        ASSERT_GT(sheet.width, 0);
        sh("xdotool mousemove " + std::to_string(sheet.x + 40) + " " + std::to_string(sheet.y + 70) +
           " sleep 0.3 click 1 sleep 0.5 key Return");
    }
    void openTrayEntry(int downs) {
        int width = 0;
        if (FILE* pipe = ::popen("xdotool getdisplaygeometry", "r")) {
            int height = 0;
            if (std::fscanf(pipe, "%d %d", &width, &height) != 2) width = 0;
            ::pclose(pipe);
        }
        ASSERT_GT(width, 0);
        std::string keys;
        for (int i = 0; i < downs; ++i) keys += " Down";
        sh("xdotool mousemove " + std::to_string(width - 12) + " 12 sleep 0.3 click 3 sleep 1");
        screenshot("update-tray-menu.png");
        sh("xdotool key --delay 200" + keys + " Return");
    }
    // An installed bundle in a scratch folder: this build's program and resources, version 1.0,
    // naming the test key.
    fs::path installBundle() {
        const fs::path built = fs::path(ORVEL_SHELL_PROGRAM).parent_path().parent_path().parent_path() / "Orvel.app";
        const fs::path installed = scratch_ / "apps/Orvel.app";
        fs::create_directories(installed / "Contents/MacOS");
        fs::copy_file(ORVEL_SHELL_PROGRAM, installed / "Contents/MacOS/OrvelShell");
        fs::create_directory_symlink(built / "Contents/Resources", installed / "Contents/Resources");
        writeFile(installed / "Contents/Info.json",
                  R"({"CFBundleIdentifier": "com.orvelapp.orvel.shell", "CFBundleVersion": "1.0", )"
                  R"("CFBundleShortVersionString": "1.0", "OrvelUpdatePublicKey": ")" +
                      key_.publicHex() + R"("})");
        return installed;
    }
    std::string deliveryLog() const {
        return readWholeFile(scratch_ / "home/.local/state/orvel/logs/orvel-delivery.log");
    }
    std::string shellOutput() const { return shell_ ? shell_->log() : std::string(); }

    fs::path scratch_;
    SigningKey key_;
    std::string archive_, feed_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> feedRequests_{0}, archiveRequests_{0};
    std::string userAgent_;
    std::unique_ptr<orvel::testsupport::DesktopProgram> shell_;
};

// This build carries no signing key: nothing it found could be installed, so a check asks nothing of
// the feed and says why, without calling it a failed check.
TEST_F(UpdateDesktopTest, TrayCheckOfABuildWithoutASigningKeyFetchesNothingAndSaysWhy) {
    serve();
    const fs::path bundle = fs::path(ORVEL_SHELL_PROGRAM).parent_path().parent_path().parent_path() / "Orvel.app";
    const auto bundleBefore = snapshot(bundle / "Contents");
    launch(R"({"primaryRecordingShortcutMode": "hold", "UpdateFeedURL": "https://127.0.0.1:)" + std::to_string(port_) +
           R"(/feed.json", "UpdateFeedCAFile": ")" + (scratch_ / "tls/ca.pem").string() + R"("})");
    ASSERT_TRUE(eventually([&] { return deliveryLog().find("lifecycle: spawn healthy") != std::string::npos; }, 60s))
        << shellOutput();
    // No consent yet: nothing reaches the server on its own.
    ASSERT_TRUE(eventually([] { return sh("xdotool search --onlyvisible --name '^Orvel$' >/dev/null") == 0; }, 20s));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(feedRequests_.load(), 0);

    // The tray menu's second entry. A build that installs nothing asks no consent to automatic
    // checks it would never make: it checks once and says why it finds nothing.
    openTrayEntry(2);
    ASSERT_TRUE(eventually([&] { return deliveryLog().find("update: unavailable \u2014 ") != std::string::npos; }, 30s))
        << deliveryLog() << shellOutput();
    std::this_thread::sleep_for(500ms);
    screenshot("update-no-key.png");
    const std::string log = deliveryLog();
    EXPECT_NE(log.find("no key to check updates with"), std::string::npos) << log;
    EXPECT_EQ(log.find("update: error"), std::string::npos) << "its own missing key is no failed check: " << log;
    EXPECT_EQ(feedRequests_.load(), 0);
    EXPECT_EQ(log.find("update: found"), std::string::npos) << log;
    EXPECT_EQ(log.find("update: installing"), std::string::npos);
    EXPECT_EQ(snapshot(bundle / "Contents"), bundleBefore);
    EXPECT_FALSE(fs::exists(fs::path(bundle.string() + ".previous")));
    // No question held the check up, and no answer was stored.
    EXPECT_EQ(readWholeFile(scratch_ / "home/.config/orvel/com.orvelapp.orvel.shell.json")
                  .find("\"shell.updateChecksAllowed\""),
              std::string::npos);
}

// The installed bundle is swapped for a signed 1.1 whose program notes its process id when started.
TEST_F(UpdateDesktopTest, UpdateAndRelaunchSwapsTheBundleAndStartsTheNewVersion) {
    const fs::path installed = installBundle();
    auto entries = bundleEntries("1.1");
    entries.back().content = "#!/bin/sh\necho $$ > \"$HOME/relaunched.pid\"\nexec sleep 120\n";
    serve("1.1", entries);

    // Consent given and setup done: the launch's own check finds 1.1 and holds it; the tray's check
    // shows the held update as a sheet.
    launch(R"({"primaryRecordingShortcutMode": "hold", "shell.hasCompletedOnboarding": true, )"
           R"("shell.updateChecksAllowed": true, "shell.onboarding.hasAnsweredUpdateConsent": true, )"
           R"("shell.updateConsentRevision": 2, "UpdateFeedURL": "https://127.0.0.1:)" +
               std::to_string(port_) + R"(/feed.json", "UpdateFeedCAFile": ")" + (scratch_ / "tls/ca.pem").string() +
               R"("})",
           (installed / "Contents/MacOS/OrvelShell").string());
    ASSERT_TRUE(eventually(
        [&] { return deliveryLog().find("update: found 1.1 (userInitiated=false)") != std::string::npos; }, 60s))
        << deliveryLog() << shellOutput();
    EXPECT_EQ(feedRequests_.load(), 1);
    // The main window opens at launch; the menu is opened once it is up, so it does not take the keys.
    ASSERT_TRUE(eventually([] { return sh("xdotool search --onlyvisible --name '^Orvel$' >/dev/null") == 0; }, 20s));
    std::this_thread::sleep_for(1s);
    openTrayEntry(2);
    ASSERT_TRUE(eventually(
        [] { return sh("xdotool search --onlyvisible --name '^Orvel Update Available$' >/dev/null") == 0; }, 20s))
        << deliveryLog() << shellOutput();
    std::this_thread::sleep_for(500ms);
    installFromSheet();

    // The relaunch waits for 3 s without input, then the new program runs.
    const fs::path pidFile = scratch_ / "home/relaunched.pid";
    ASSERT_TRUE(eventually([&] { return fs::exists(pidFile) && !readWholeFile(pidFile).empty(); }, 60s))
        << deliveryLog() << shellOutput();
    const pid_t relaunched = std::atoi(readWholeFile(pidFile).c_str());
    EXPECT_GT(relaunched, 0);
    EXPECT_NE(relaunched, shell_->pid());
    EXPECT_TRUE(shell_->waitForExit(20s));
    if (relaunched > 0) ::kill(relaunched, SIGTERM);
    EXPECT_NE(readWholeFile(installed / "Contents/Info.json").find("\"CFBundleVersion\": \"1.1\""), std::string::npos);
    EXPECT_NE(readWholeFile(scratch_ / "apps/Orvel.app.previous/Contents/Info.json").find("\"1.0\""),
              std::string::npos);
    EXPECT_EQ(archiveRequests_.load(), 1);
    const std::string log = deliveryLog();
    std::size_t at = 0;
    for (const char* line :
         {"update: found 1.1 (userInitiated=false) -- held until a dictation is used up",
          "update: held prompt shown on request", "update: card shown (sheet)", "update: download started",
          "update: downloaded -- relaunch", "update: relaunching now",
          "update: installing (applicationTerminated=false)", "update: installed and relaunched (relaunched=true)"}) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << log;
        at = found;
    }
}

// A background check's find waits for a dictation to be used up: not shown while the user is idle
// before any dictation, nor while the field still holds the delivered text; once the field is
// cleared it floats, 3 s after the last key, without taking the keyboard from the field, and keeps
// clear of that field even where the card would go by itself (the bottom middle of the screen).
TEST_F(UpdateDesktopTest, ABackgroundFindWaitsForAUsedUpDictationThenFloatsAfterThreeQuietSeconds) {
    using namespace orvel::testsupport;
    using FieldWindow = QtFieldWindow;
    const fs::path installed = installBundle();
    serve("1.1");
    launch(R"({"primaryRecordingShortcutMode": "hold", "shell.hasCompletedOnboarding": true, )"
           R"("shell.updateChecksAllowed": true, "shell.onboarding.hasAnsweredUpdateConsent": true, )"
           R"("shell.updateConsentRevision": 2, "UpdateFeedURL": "https://127.0.0.1:)" +
               std::to_string(port_) + R"(/feed.json", "UpdateFeedCAFile": ")" + (scratch_ / "tls/ca.pem").string() +
               R"("})",
           (installed / "Contents/MacOS/OrvelShell").string());
    ASSERT_TRUE(eventually([&] { return deliveryLog().find("lifecycle: spawn healthy") != std::string::npos; }, 60s))
        << shellOutput();
    ASSERT_TRUE(eventually(
        [&] {
            return deliveryLog().find("update: found 1.1 (userInitiated=false) -- held until a dictation is used up") !=
                   std::string::npos;
        },
        60s))
        << deliveryLog() << shellOutput();
    const auto cardShown = [this] { return deliveryLog().find("update: card shown") != std::string::npos; };
    const auto cardVisible = [] {
        return sh("xdotool search --onlyvisible --name '^Orvel Update Available$' >/dev/null 2>&1") == 0;
    };
    // Idle well past the 3 s of quiet, but nothing has been dictated yet.
    std::this_thread::sleep_for(5s);
    EXPECT_FALSE(cardShown()) << deliveryLog();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const std::string fieldWindow = focusedWindow();
    // The field where the card floats when it knows of no field: the middle of the bottom edge.
    int screenWidth = 0, screenHeight = 0;
    if (FILE* pipe = ::popen("xdotool getdisplaygeometry", "r")) {
        if (std::fscanf(pipe, "%d %d", &screenWidth, &screenHeight) != 2) screenWidth = 0;
        ::pclose(pipe);
    }
    ASSERT_GT(screenWidth, 0);
    sh("xdotool windowmove " + fieldWindow.substr(0, fieldWindow.find('\n')) + " " +
       std::to_string(screenWidth / 2 - 240) + " " + std::to_string(screenHeight - 110));
    AccessibilityTree tree;
    std::optional<Element> fieldOnScreen;
    ASSERT_TRUE(eventually(
        [&] {
            fieldOnScreen = tree.focused(field.pid());
            return fieldOnScreen && fieldOnScreen->y > screenHeight - 200;
        },
        10s))
        << "the field window did not move";
    ASSERT_TRUE(speakHoldingTheKey(tonesFor(scratch_, "hello quick brown fox")));
    ASSERT_TRUE(eventually([&] { return field.field() == "hello quick brown fox"; }, 90s)) << deliveryLog();
    ASSERT_TRUE(eventually([&] { return deliveryLog().find("final delivery:") != std::string::npos; }, 10s));
    // The field still holds the dictation: it is in use, so the card keeps waiting.
    std::this_thread::sleep_for(5s);
    EXPECT_FALSE(cardShown()) << deliveryLog();
    EXPECT_FALSE(cardVisible());

    // The user clears the field: the dictation is used up, and 3 s after this last key the card floats.
    sh("xdotool key --delay 40 ctrl+a BackSpace");
    const auto lastKey = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return field.field().empty(); }, 10s));
    ASSERT_TRUE(eventually(cardVisible, 30s)) << deliveryLog() << shellOutput();
    const auto quiet = std::chrono::steady_clock::now() - lastKey;
    EXPECT_GE(quiet, 2500ms) << "the card waits for 3 s without input";
    EXPECT_NE(deliveryLog().find("update: card shown (floating)"), std::string::npos) << deliveryLog();
    std::this_thread::sleep_for(500ms);  // the fade-in
    screenshot("update-floating-card.png");
    // A floating card takes no focus from the application the user works in.
    EXPECT_EQ(focusedWindow(), fieldWindow);
    const Rect card = cardOnScreen();
    fieldOnScreen = tree.focused(field.pid());
    ASSERT_TRUE(fieldOnScreen);
    const Rect text{fieldOnScreen->x, fieldOnScreen->y, fieldOnScreen->width, fieldOnScreen->height};
    EXPECT_FALSE(card.intersects(text)) << "card at " << card.x << "," << card.y << " " << card.width << "x"
                                        << card.height << ", field at " << text.x << "," << text.y << " " << text.width
                                        << "x" << text.height;
    EXPECT_EQ(deliveryLog().find("update: card shown (sheet)"), std::string::npos);
}

}  // namespace
