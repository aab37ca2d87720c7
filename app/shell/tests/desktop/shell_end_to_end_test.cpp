// The application on a test desktop: it starts, spawns its engine and shows its tray icon; a held
// recording key with speech in the pipe microphone ends as text in a focused field, equal to the
// delivered text filed in History; the tray menu's Quit, SIGTERM and SIGINT each end the
// application once and the engine with it. Screenshots of the tray menu and the main window go to
// the build's screenshots folder for review.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/store_reader_process.h"

#include "testsupport/free_port.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kEngineStartLimit = 60s;
constexpr auto kDeliveryLimit = 90s;
constexpr auto kExitLimit = 20s;

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool processAlive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    // A zombie has ended; it only waits for its parent.
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

// Waits for `pid` (a child of this process) to exit; its status, or none after the limit.
std::optional<int> waitForExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The application in a home of its own, with the test-process marker removed so it runs as the
// real application would.
class ShellProcess {
public:
    // The key is held for the whole sentence: hold mode, so the press starts at key-down.
    explicit ShellProcess(const fs::path& home,
                          const std::string& settings = R"({"primaryRecordingShortcutMode": "hold"})")
        : home_(home) {
        fs::create_directories(home_ / ".config/orvel");
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << settings;
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> env;
            for (char** e = environ; *e; ++e) {
                const std::string entry = *e;
                if (entry.rfind("XCTestConfigurationFilePath=", 0) == 0 || entry.rfind("XCODE_RUNNING_FOR_PREVIEWS=", 0) == 0 ||
                    entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
                    entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_STATE_HOME=", 0) == 0 ||
                    entry.rfind("XDG_CACHE_HOME=", 0) == 0)
                    continue;
                env.push_back(entry);
            }
            env.push_back("HOME=" + home_.string());
            std::vector<char*> envp;
            for (auto& entry : env) envp.push_back(entry.data());
            envp.push_back(nullptr);
            const std::string out = (home_ / "shell.log").string();
            std::freopen(out.c_str(), "w", stdout);
            std::freopen(out.c_str(), "a", stderr);
            char* argv[] = {const_cast<char*>(ORVEL_SHELL_PROGRAM), nullptr};
            ::execve(ORVEL_SHELL_PROGRAM, argv, envp.data());
            ::_exit(127);
        }
    }
    ~ShellProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (enginePID_ && processAlive(*enginePID_)) ::kill(*enginePID_, SIGKILL);
    }

    pid_t pid() const { return pid_; }
    fs::path deliveryLog() const { return home_ / ".local/state/orvel/logs/orvel-delivery.log"; }
    fs::path historyStore() const { return home_ / ".local/share/com.orvelapp.orvel/default.store"; }
    std::string output() const { return readFile(home_ / "shell.log"); }

    // The engine this application spawned, once healthy.
    std::optional<pid_t> waitForEngine() {
        const auto end = std::chrono::steady_clock::now() + kEngineStartLimit;
        const std::string marker = "lifecycle: spawn healthy pid=";
        while (std::chrono::steady_clock::now() < end) {
            const std::string log = readFile(deliveryLog());
            if (const auto at = log.find(marker); at != std::string::npos) {
                enginePID_ = std::atoi(log.c_str() + at + marker.size());
                return enginePID_;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    std::optional<int> waitForExit(std::chrono::seconds limit) {
        auto status = ::waitForExit(pid_, limit);
        if (status) exited_ = true;
        return status;
    }

private:
    fs::path home_;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::optional<pid_t> enginePID_;
};

// The Qt field window of the delivery tests, spoken to over its standard input and output.
class FieldWindow {
public:
    // `earlierClipboard`: text the "user" copies before dictating.
    explicit FieldWindow(const std::string& earlierClipboard = "") {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (earlierClipboard.empty())
                ::execl(ORVEL_SHELL_TEST_FIELD, ORVEL_SHELL_TEST_FIELD, static_cast<char*>(nullptr));
            else
                ::execl(ORVEL_SHELL_TEST_FIELD, ORVEL_SHELL_TEST_FIELD, earlierClipboard.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = ::fdopen(toChild[1], "w");
        out_ = ::fdopen(fromChild[0], "r");
    }
    ~FieldWindow() {
        if (in_) std::fclose(in_);
        if (pid_ > 0) {
            if (!::waitForExit(pid_, 5s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (out_) std::fclose(out_);
    }
    std::string line() {
        char buffer[4096];
        if (!out_ || !std::fgets(buffer, sizeof buffer, out_)) return {};
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    std::string field() {
        std::fputs("field?\n", in_);
        std::fflush(in_);
        for (std::string reply = line(); !reply.empty(); reply = line())
            if (reply.rfind("field:", 0) == 0) return reply.substr(6);
        return {};
    }

private:
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

struct FiledRow {
    std::string text;
    std::string delivered;
};

std::optional<FiledRow> newestRow(const fs::path& store) {
    sqlite3* db = nullptr;
    std::optional<FiledRow> row;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ZTEXT, COALESCE(NULLIF(ZFINALDELIVEREDTEXT, ''), NULLIF(ZENHANCEDTEXT, ''), ZTEXT) "
                               "FROM ZTRANSCRIPTION ORDER BY Z_PK DESC LIMIT 1", -1,
                               &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            auto column = [&](int i) {
                const auto* text = sqlite3_column_text(statement, i);
                return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
            };
            row = FiledRow{column(0), column(1)};
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return row;
}

// Speech as the microphone hears it: s16le 16 kHz mono, with silence around it.
fs::path speechFor(const fs::path& folder, const std::string& sentence) {
    const fs::path wav = folder / "speech.wav";
    const fs::path raw = folder / "speech.raw";
    sh("espeak-ng -v en-us -s 140 -w '" + wav.string() + "' '" + sentence + "'");
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() +
       "' pad 0.6 0.8");
    return raw;
}

// The test desktop's tray host is a 24-pixel strip at the top right of the screen, icons packed from
// its right edge: ours is the only one.
std::optional<std::pair<int, int>> trayIconPoint() {
    constexpr int kTrayHeight = 24;  // pixels
    FILE* pipe = ::popen("xdotool getdisplaygeometry", "r");
    if (!pipe) return std::nullopt;
    int width = 0, height = 0;
    const int read = std::fscanf(pipe, "%d %d", &width, &height);
    ::pclose(pipe);
    if (read != 2 || width <= 0) return std::nullopt;
    return std::make_pair(width - kTrayHeight / 2, kTrayHeight / 2);
}

bool openTrayMenu() {
    const auto point = trayIconPoint();
    if (!point) return false;
    sh("xdotool mousemove " + std::to_string(point->first) + " " + std::to_string(point->second) + " sleep 0.3 click 1");
    std::this_thread::sleep_for(700ms);
    return true;
}

void screenshot(const std::string& name) {
    fs::create_directories(ORVEL_SHELL_SCREENSHOT_DIR);
    sh(std::string("import -window root '") + ORVEL_SHELL_SCREENSHOT_DIR + "/" + name + "'");
}

class ShellDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-shell-e2e-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    fs::path scratch_;
};

TEST_F(ShellDesktopTest, DictationLandsInTheFocusedFieldAndTheTrayMenuQuits) {
    const fs::path speech = speechFor(scratch_, "hello world this is a test of dictation");
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 16000);

    ShellProcess shell(scratch_ / "home");
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    EXPECT_TRUE(processAlive(*engine));

    // For review: the main window (opened at a first launch) and the tray menu.
    std::this_thread::sleep_for(500ms);
    screenshot("main-window.png");
    ASSERT_TRUE(openTrayMenu()) << "no tray host window";
    screenshot("tray-menu.png");
    sh("xdotool key Escape");

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    // The sqlite3 shell reads the history store over and over meanwhile, as a user's tools might:
    // each read opens and closes the store, and must not cost the application its filed row.
    ASSERT_TRUE(fs::exists(shell.historyStore()));
    auto reader = std::make_unique<orvel::testsupport::StoreReaderLoop>(shell.historyStore(),
                                                                       "select count(*) from ZTRANSCRIPTION");
    ASSERT_TRUE(reader->running());

    // Hold the recording key while the microphone hears the sentence, then let go.
    sh("xdotool keydown Alt_R");
    const char* fifo = std::getenv("ORVEL_TEST_MIC_FIFO");
    ASSERT_NE(fifo, nullptr);
    std::thread speaker([&] { sh("timeout 30 sh -c \"cat '" + speech.string() + "' > '" + fifo + "'\""); });
    speaker.join();
    const auto seconds = static_cast<long long>(fs::file_size(speech) / 32000);
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + 1s);
    sh("xdotool keyup Alt_R");

    std::optional<FiledRow> row;
    std::string typed;
    const auto end = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (std::chrono::steady_clock::now() < end) {
        row = newestRow(shell.historyStore());
        if (row && !row->delivered.empty()) {
            typed = field.field();
            if (!typed.empty()) break;
        }
        std::this_thread::sleep_for(250ms);
    }
    ASSERT_TRUE(row) << readFile(shell.deliveryLog());
    EXPECT_FALSE(row->delivered.empty()) << readFile(shell.deliveryLog());
    EXPECT_EQ(typed, row->delivered) << readFile(shell.deliveryLog());

    // Quit from the tray menu: its last entry.
    ASSERT_TRUE(openTrayMenu());
    sh("xdotool key Up Return");
    const auto status = shell.waitForExit(kExitLimit);
    ASSERT_TRUE(status) << "the application did not quit\n" << shell.output() << readFile(shell.deliveryLog());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(processAlive(*engine)) << "the engine outlived the application";

    // What the next launch finds: the filed row, in a sound store.
    reader.reset();
    EXPECT_EQ(orvel::testsupport::readStoreOnce(shell.historyStore(), "PRAGMA integrity_check"), 0);
    const auto kept = newestRow(shell.historyStore());
    ASSERT_TRUE(kept) << "the filed row is gone";
    EXPECT_EQ(kept->delivered, row->delivered);
}

// Quitting while a dictation's clipboard hand-back still waits out its restore delay: the user's
// clipboard is written back before the application exits (a clipboard manager would keep it from
// there), and the delivery log says so.
TEST_F(ShellDesktopTest, QuitWithinTheRestoreDelayHandsTheClipboardBackBeforeExit) {
    const fs::path speech = speechFor(scratch_, "hello world this is a test of dictation");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "clipboardRestoreDelay": 600})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field("copied before dictating");
    ASSERT_EQ(field.line(), "ready");

    sh("xdotool keydown Alt_R");
    const char* fifo = std::getenv("ORVEL_TEST_MIC_FIFO");
    ASSERT_NE(fifo, nullptr);
    sh("timeout 30 sh -c \"cat '" + speech.string() + "' > '" + fifo + "'\"");
    std::this_thread::sleep_for(std::chrono::seconds(fs::file_size(speech) / 32000) + 1s);
    sh("xdotool keyup Alt_R");
    std::string typed;
    const auto end = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (std::chrono::steady_clock::now() < end && typed.empty()) {
        std::this_thread::sleep_for(250ms);
        typed = field.field();
    }
    ASSERT_FALSE(typed.empty()) << readFile(shell.deliveryLog());

    ASSERT_TRUE(openTrayMenu());
    sh("xdotool key Up Return");
    const auto status = shell.waitForExit(kExitLimit);
    ASSERT_TRUE(status) << "the application did not quit\n" << shell.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const std::string log = readFile(shell.deliveryLog());
    EXPECT_NE(log.find("clipboard: handed back before quit — the pre-dictation content is back items=1"),
              std::string::npos)
        << log;
}

TEST_F(ShellDesktopTest, TerminationSignalsEndTheApplicationAndItsEngine) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        ShellProcess shell(scratch_ / ("home-" + std::to_string(signal)));
        const auto engine = shell.waitForEngine();
        ASSERT_TRUE(engine) << shell.output();
        // A second signal while the first is handled must not end it twice or differently.
        ::kill(shell.pid(), signal);
        ::kill(shell.pid(), signal);
        const auto status = shell.waitForExit(kExitLimit);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(processAlive(*engine));
        const std::string log = shell.output();
        std::size_t shutdowns = 0;
        for (auto at = log.find("Shutting down engine sidecar"); at != std::string::npos;
             at = log.find("Shutting down engine sidecar", at + 1))
            ++shutdowns;
        EXPECT_EQ(shutdowns, 1u) << log;
    }
}

// One HTTP exchange with a loopback listener: the answer, or none when nothing listens.
std::optional<std::string> httpExchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// The running application's replacement bridge, spoken to as a cooperating page would: the token
// from the private hand-over file, a job through the slot, refusals without the token or from a
// foreign origin; at quit the listener closes and the hand-over file goes.
TEST_F(ShellDesktopTest, TheReplacementBridgeListensFromLaunchToQuit) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_NE(runtime, nullptr);
    const fs::path handOver = fs::path(runtime) / "orvel-replacement-bridge.json";
    const int port = orvel::testsupport::free_port();
    ShellProcess shell(scratch_ / "home", R"({"ReplacementBridgePort": )" + std::to_string(port) + "}");

    std::string token;
    const auto end = std::chrono::steady_clock::now() + kEngineStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = readFile(handOver);
        const auto at = text.find("\"token\":\"");
        if (at != std::string::npos && text.find("\"port\":" + std::to_string(port)) != std::string::npos) {
            token = text.substr(at + 9, text.find('"', at + 9) - at - 9);
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(token.size(), 32u) << shell.output();
    EXPECT_EQ(fs::status(handOver).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    auto get = [&](const std::string& target, const std::string& headers = "") {
        return httpExchange(port, "GET " + target + " HTTP/1.1\r\n" + host + headers + "\r\n").value_or("(none)");
    };
    auto post = [&](const std::string& target, const std::string& body) {
        return httpExchange(port, "POST " + target + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
            .value_or("(none)");
    };
    const std::string q = "?token=" + token;
    EXPECT_EQ(get("/next").rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    EXPECT_EQ(get("/next" + q, "Origin: https://evil.example\r\n").rfind("HTTP/1.1 403 Forbidden", 0), 0u);
    EXPECT_EQ(get("/next" + q).rfind("HTTP/1.1 204 No Content", 0), 0u);
    EXPECT_EQ(post("/enqueue" + q, R"({"id":"J1","old":"raw","new":"Raw."})").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(get("/next" + q, "Origin: http://localhost:3080\r\n").find(R"("new":"Raw.")"), std::string::npos);
    EXPECT_EQ(post("/done" + q, R"({"id":"J1","ok":true,"message":"done"})").rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_NE(get("/outcome" + q).find(R"("ok":true)"), std::string::npos);

    ::kill(shell.pid(), SIGTERM);
    ASSERT_TRUE(shell.waitForExit(kExitLimit));
    EXPECT_FALSE(fs::exists(handOver));
    EXPECT_FALSE(httpExchange(port, "GET /next HTTP/1.1\r\n\r\n")) << "still listening after quit";
}

}  // namespace
