// The application on a test desktop: it starts, spawns its engine (with the deterministic tone
// recogniser) and shows its tray icon; a held recording key with a dictation in the pipe microphone
// ends as cleaned, number-normalised text in a focused field, equal to the delivered text filed in
// History, polished when a polish server is configured; a double tap of Right Shift pastes it again;
// Escape twice discards a recording; the tray menu's Quit, SIGTERM and SIGINT each end the
// application once and the engine with it. Screenshots of the tray menu and the main window go to
// the build's screenshots folder for review.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/desktop/english_words.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/flite_speech.h"
#include "testsupport/free_port.h"
#include "testsupport/loopback.h"
#include "testsupport/shell_program.h"
#include "testsupport/store_reader_process.h"
#include "testsupport/stub_transcription_server.h"
#include "testsupport/stub_chat_server.h"
#include "testsupport/word_errors.h"

// Last: X11 defines macros that other headers use as names.
#include "orvel_build_paths.h"
#include "testsupport/desktop_dictation.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FieldWindow = orvel::testsupport::QtFieldWindow;
using orvel::testsupport::eventually;
using orvel::testsupport::focusedWindow;
using orvel::testsupport::keyCode;
using orvel::testsupport::PacedMicrophone;
using orvel::testsupport::readWholeFile;
using orvel::testsupport::sh;
using orvel::testsupport::tonesFor;

constexpr auto kEngineStartLimit = 60s;
constexpr auto kDeliveryLimit = 90s;
constexpr auto kExitLimit = 20s;

// The application on the tone recogniser unless the test names another back end, for a user past
// the setup guide; by default the key is held for the whole sentence (hold mode, so the press starts
// at key-down).
class ShellProcess : public orvel::testsupport::ShellProgram {
public:
    explicit ShellProcess(const fs::path& home,
                          const std::string& settings = R"({"primaryRecordingShortcutMode": "hold"})",
                          std::vector<std::string> environment = {})
        : ShellProgram(home, pastTheSetupGuide(settings), onTones(std::move(environment))) {}

private:
    static std::vector<std::string> onTones(std::vector<std::string> environment) {
        environment.insert(environment.begin(), "ORVEL_SPEECH_BACKEND=test-tones");
        return environment;
    }
};

struct FiledRow {
    std::string text;
    std::string delivered;
    std::string enhanced;
    std::string polishRequest;  // the user message of the polish request that produced it
};

std::optional<FiledRow> newestRow(const fs::path& store) {
    sqlite3* db = nullptr;
    std::optional<FiledRow> row;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(
                db,
                "SELECT ZTEXT, COALESCE(NULLIF(ZFINALDELIVEREDTEXT, ''), NULLIF(ZENHANCEDTEXT, ''), ZTEXT), "
                "COALESCE(ZENHANCEDTEXT, ''), COALESCE(ZAIREQUESTUSERMESSAGE, '') "
                "FROM ZTRANSCRIPTION ORDER BY Z_PK DESC LIMIT 1",
                -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            auto column = [&](int i) {
                const auto* text = sqlite3_column_text(statement, i);
                return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
            };
            row = FiledRow{column(0), column(1), column(2), column(3)};
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return row;
}

using orvel::testsupport::clickTrayIcon;
using orvel::testsupport::openTrayMenu;

void screenshot(const std::string& name) { orvel::testsupport::screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, name); }

// The words spoken, and the text the cleanup and number passes make of them.
constexpr const char* kSpokenWords = "um we need twenty five percent more";
constexpr const char* kPrepared = "we need 25% more";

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

    // Holds the recording key while the microphone hears `speech`, then lets go.
    static void speakHoldingTheKey(const fs::path& speech) {
        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech));
    }

    // The newest filed row once the field shows text, with what the field shows.
    static std::pair<std::optional<FiledRow>, std::string> deliveredRow(ShellProcess& shell, FieldWindow& field) {
        std::optional<FiledRow> row;
        std::string typed;
        eventually(
            [&] {
                row = newestRow(shell.historyStore());
                if (!row || row->delivered.empty()) return false;
                typed = field.field();
                return !typed.empty();
            },
            kDeliveryLimit);
        return {row, typed};
    }

    fs::path scratch_;
};

TEST_F(ShellDesktopTest, ADictationLandsCleanedAndPastesAgainOnADoubleTapAndTheTrayMenuQuits) {
    const fs::path speech = tonesFor(scratch_, kSpokenWords);
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 16000);

    // The whole dictation cleaned at once: the streamed road, whose windows the tone recogniser can
    // cut inside a word, has tests of its own.
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})");
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    EXPECT_TRUE(orvel::testsupport::running(*engine));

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

    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->text, kSpokenWords) << readWholeFile(shell.deliveryLog());
    // No polish server: the deterministic passes' text, without a notice, and the log says why.
    EXPECT_EQ(row->delivered, kPrepared) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(typed, row->delivered) << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(row->polishRequest.empty());
    EXPECT_NE(readWholeFile(shell.deliveryLog()).find("polish skipped: no polish backend configured"),
              std::string::npos)
        << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();

    // Two quick taps of Right Shift paste the last dictation again, once the controller is idle (a
    // double tap while the dictation is still finishing is ignored): one double tap must paste.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = readWholeFile(shell.deliveryLog());
            const auto delivered = log.find("final delivery:");
            return delivered != std::string::npos && log.find("pill stage: idle", delivered) != std::string::npos;
        },
        10s))
        << readWholeFile(shell.deliveryLog());
    const std::string shift = keyCode(XK_Shift_R);
    std::string again;
    const auto pastedAgain = [&] { return (again = field.field()).size() > typed.size(); };
    sh("xdotool keydown " + shift + " keyup " + shift + " sleep 0.1 keydown " + shift + " keyup " + shift);
    EXPECT_TRUE(eventually(pastedAgain, 20s)) << shell.output() << readWholeFile(shell.deliveryLog());
    EXPECT_NE(again.find(typed, typed.size()), std::string::npos) << again;
    EXPECT_NE(shell.output().find("double tap fired role=pasteLast"), std::string::npos) << shell.output();
    // The line is written once the paste has been verified, after the field shows it.
    EXPECT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("re-paste: chars=") != std::string::npos; }, 10s))
        << readWholeFile(shell.deliveryLog());

    // Quit from the tray menu: its last entry.
    ASSERT_TRUE(openTrayMenu());
    sh("xdotool key Up Return");
    const auto status = shell.waitForExit(kExitLimit);
    ASSERT_TRUE(status) << "the application did not quit\n" << shell.output() << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    // Nothing else ends the engine: one the application left behind would run on.
    EXPECT_TRUE(eventually([&] { return !orvel::testsupport::running(*engine); }, 10s))
        << "the engine outlived the application";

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
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "clipboardRestoreDelay": 600})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field("copied before dictating");
    ASSERT_EQ(field.line(), "ready");

    speakHoldingTheKey(speech);
    std::string typed;
    const auto end = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (std::chrono::steady_clock::now() < end && typed.empty()) {
        std::this_thread::sleep_for(250ms);
        typed = field.field();
    }
    ASSERT_FALSE(typed.empty()) << readWholeFile(shell.deliveryLog());

    ASSERT_TRUE(openTrayMenu());
    sh("xdotool key Up Return");
    const auto status = shell.waitForExit(kExitLimit);
    ASSERT_TRUE(status) << "the application did not quit\n" << shell.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const std::string log = readWholeFile(shell.deliveryLog());
    EXPECT_NE(log.find("clipboard: handed back before quit — the pre-dictation content is back items=1"),
              std::string::npos)
        << log;
}

TEST_F(ShellDesktopTest, WithAPolishServerThePolishedTextLandsAndTheRowKeepsItsRequest) {
    const std::string polished = "We need 25% more.";
    orvel::testsupport::StubChatServer server;
    server.script({polished});
    const fs::path speech = tonesFor(scratch_, kSpokenWords);
    // The whole dictation polished at once; sentences polished while streaming have tests of their own.
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})",
                       {"ORVEL_POLISH_SERVER_URL=http://127.0.0.1:" + std::to_string(server.port())});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->delivered, polished) << readWholeFile(shell.deliveryLog()) << shell.output();
    EXPECT_EQ(typed, polished);
    EXPECT_EQ(row->enhanced, polished);
    // The request that produced the text is on the row, and it carried the prepared text.
    EXPECT_NE(row->polishRequest.find(kPrepared), std::string::npos) << row->polishRequest;
    ASSERT_FALSE(server.requests().empty());
    EXPECT_NE(server.requests().front().find(kPrepared), std::string::npos) << server.requests().front();
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();
}

// A user's own transcription server hears Chinese: the application, started with the server
// backend, types what the server transcribed into the focused field, equal to the filed row.
TEST_F(ShellDesktopTest, WithATranscriptionServerAChineseDictationLands) {
    const std::string heard = "我们明天下午去公园散步";
    orvel::testsupport::StubTranscriptionServer server(heard, heard);
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url()});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->text, heard) << readWholeFile(shell.deliveryLog());
    EXPECT_NE(row->delivered.find("公园散步"), std::string::npos) << row->delivered;
    EXPECT_EQ(typed, row->delivered) << readWholeFile(shell.deliveryLog());
    ASSERT_FALSE(server.requests().empty());
    EXPECT_NE(server.requests().front().at("file"), "0");
}

// A user who speaks English and Portuguese dictates a Portuguese sentence through a transcription
// server: its "um" is the word "a", not the English filler, and reaches the field.
TEST_F(ShellDesktopTest, WithATranscriptionServerABilingualUsersPortugueseSentenceKeepsItsWords) {
    const std::string heard = "Comprei um presente para a Ana.";
    orvel::testsupport::StubTranscriptionServer server(heard, heard);
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "SpokenLanguages": "en,pt"})",
                       {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url()});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->delivered, heard) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(typed, heard) << readWholeFile(shell.deliveryLog());
}

// A transcription server that takes the recording and never answers (a listener that never accepts:
// the kernel takes the connection and the request waits in its queue). The dictation ends within the
// application's own wait for it, in a notice naming the setting, and the engine is never restarted.
// The engine is handed a short wait for the server; its own tests show the usual limit.
TEST_F(ShellDesktopTest, ASpeechServerThatNeverAnswersEndsTheDictationInANoticeNamingItsSetting) {
    const orvel::testsupport::SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string url = listener.url();
    const fs::path speech = tonesFor(scratch_, "hello world orvel dictation test");
    ShellProcess shell(
        scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})",
        {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + url, "ORVEL_SPEECH_SERVER_WAIT_S=3"});
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto released = std::chrono::steady_clock::now();
    // The dictation's problem, as the pill shows it and the log records it.
    EXPECT_TRUE(eventually(
        [&] {
            return shell.output().find(
                       "The transcription server set by ORVEL_SPEECH_SERVER_URL failed: speech server "
                       "ORVEL_SPEECH_SERVER_URL=" +
                       url) != std::string::npos;
        },
        kDeliveryLimit))
        << shell.output();
    EXPECT_LT(std::chrono::steady_clock::now() - released, 45s) << "longer than the application's own wait";
    EXPECT_EQ(::kill(*engine, 0), 0) << "the engine was restarted";
    EXPECT_EQ(shell.output().find("Forcing engine restart"), std::string::npos) << shell.output();
}

TEST_F(ShellDesktopTest, EscapeTwiceDuringARecordingDiscardsIt) {
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "toggle"})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    // A tap starts a toggle recording. The microphone hears silence (what is left unread in the pipe
    // is heard by the next recording, and silence changes no transcript); once the pill says the
    // recording listens, one pair of Escapes within the arm window discards it.
    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key + " keyup " + key);
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("pill stage: listening") != std::string::npos; }, 20s))
        << shell.output() << readWholeFile(shell.deliveryLog());
    const fs::path silence = scratch_ / "silence.raw";
    std::ofstream(silence, std::ios::binary) << std::string(16000, '\0');
    {
        PacedMicrophone microphone(silence);
        ASSERT_TRUE(microphone.playing()) << "no pipe microphone";
        microphone.waitUntilDone();
    }
    sh("xdotool key Escape sleep 0.3 key Escape");
    EXPECT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("discard: reason=escape") != std::string::npos; }, 10s))
        << shell.output() << readWholeFile(shell.deliveryLog());
    EXPECT_NE(shell.output().find("escape: second press, discarding"), std::string::npos) << shell.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(newestRow(shell.historyStore()).has_value()) << "a discarded recording was filed";
    EXPECT_TRUE(field.field().empty());

    // A click on the tray icon brings the main window forward, and Ctrl+Q there quits.
    ASSERT_TRUE(clickTrayIcon(1));
    EXPECT_TRUE(eventually([] { return sh("xdotool search --onlyvisible --name '^Orvel$' >/dev/null") == 0; }, 5s));
    EXPECT_TRUE(eventually([] { return sh("xdotool getactivewindow getwindowname | grep -qx Orvel") == 0; }, 5s));
    sh("xdotool key ctrl+q");
    const auto status = shell.waitForExit(kExitLimit);
    ASSERT_TRUE(status) << "Ctrl+Q did not quit\n" << shell.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(ShellDesktopTest, TerminationSignalsEndTheApplicationAndItsEngine) {
    // SIGHUP: the session's end (its terminal or login going away).
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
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
        EXPECT_TRUE(eventually([&] { return !orvel::testsupport::running(*engine); }, 10s))
            << "the engine outlived the application";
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
    const int fd = orvel::testsupport::connectLoopback(port);
    if (fd < 0) return std::nullopt;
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
    const int port = orvel::testsupport::freePort();
    ShellProcess shell(scratch_ / "home", R"({"ReplacementBridgePort": )" + std::to_string(port) + "}");

    std::string token;
    const auto end = std::chrono::steady_clock::now() + kEngineStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = readWholeFile(handOver);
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
        return httpExchange(port, "POST " + target + " HTTP/1.1\r\n" + host +
                                      "Content-Type: application/json\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body)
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

// Started outside a graphical session, the application says so in one line and exits non-zero,
// before it touches any of the user's data.
TEST(ShellWithoutDisplayTest, SaysSoInOneLineAndExitsNonZero) {
    const fs::path scratch = fs::temp_directory_path() / ("orvel-no-display-" + std::to_string(std::random_device{}()));
    for (const std::vector<std::string>& session : {std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY"},
                                                    std::vector<std::string>{"DISPLAY", "WAYLAND_DISPLAY=wayland-0"}}) {
        SCOPED_TRACE(session.back());
        const fs::path home = scratch / std::to_string(session.back().size());
        orvel::testsupport::DesktopProgram shell(ORVEL_SHELL_PROGRAM, home, session);
        const auto status = shell.waitForExit(kExitLimit);
        const std::string out = shell.log();
        ASSERT_TRUE(status) << out;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << out;
        EXPECT_EQ(out.rfind("Orvel needs an X display", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        // Nothing but its own output in the home: no data folder, settings or logs were made.
        std::vector<fs::path> made;
        for (const auto& entry : fs::recursive_directory_iterator(home)) made.push_back(entry.path().filename());
        EXPECT_EQ(made, std::vector<fs::path>{"program.log"});
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// --- Learning from a correction ----------------------------------------------------------------------

// Every row of a query, columns joined with "|".
std::vector<std::string> rows(const fs::path& store, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                    const auto* text = sqlite3_column_text(statement, i);
                    row += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string());
                }
                out.push_back(row);
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// xdotool's view of a window: "Position: X,Y (screen: 0)" and "Geometry: WxH".
std::optional<WindowGeometry> geometry(const std::string& select) {
    FILE* pipe = ::popen(("xdotool " + select + " getwindowgeometry 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    WindowGeometry g;
    const auto position = out.find("Position: ");
    const auto size = out.find("Geometry: ");
    if (position == std::string::npos || size == std::string::npos) return std::nullopt;
    if (std::sscanf(out.c_str() + position, "Position: %d,%d", &g.x, &g.y) != 2) return std::nullopt;
    if (std::sscanf(out.c_str() + size, "Geometry: %dx%d", &g.width, &g.height) != 2) return std::nullopt;
    return g;
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

class LearningDesktopTest : public ShellDesktopTest {
protected:
    static fs::path dataFolder(const fs::path& home) { return home / ".local/share/com.orvelapp.orvel"; }

    // Dictates "hello quick brown fox" into the field, then, as the user would, turns "quick brown"
    // into "Quickbrown", leaves it 2.5 s and clears the field.
    static void dictateAndCorrect(ShellProcess& shell, FieldWindow& field, const fs::path& scratch) {
        speakHoldingTheKey(tonesFor(scratch, "hello quick brown fox"));
        const auto [row, typed] = deliveredRow(shell, field);
        ASSERT_EQ(typed, "hello quick brown fox") << readWholeFile(shell.deliveryLog());
        ASSERT_TRUE(eventually(
            [&] { return readWholeFile(shell.deliveryLog()).find("final delivery:") != std::string::npos; }, 10s));
        std::string keys = "xdotool key --delay 40 End Left Left Left Left";
        for (int i = 0; i < 11; ++i) keys += " BackSpace";
        sh(keys);
        sh("xdotool type --delay 40 Quickbrown");
        ASSERT_TRUE(eventually([&] { return field.field() == "hello Quickbrown fox"; }, 10s)) << field.field();
        std::this_thread::sleep_for(2500ms);
        sh("xdotool key --delay 40 ctrl+a BackSpace");
        ASSERT_TRUE(eventually([&] { return field.field().empty(); }, 10s));
    }
};

TEST_F(LearningDesktopTest, ACorrectionIsWrittenWithABackupAndABannerBelowTheFieldWhoseUndoTakesItBack) {
    const fs::path home = scratch_ / "home";
    ShellProcess shell(home);
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    // The field's window high on the screen, so the banner has room under it.
    const std::string fieldSearch = "search --name '^(Orvel test field|orvel-field:.*)$'";
    sh("xdotool " + fieldSearch + " windowmove 200 150");
    std::optional<WindowGeometry> fieldFrame;
    ASSERT_TRUE(eventually(
        [&] {
            fieldFrame = geometry(fieldSearch);
            return fieldFrame && std::abs(fieldFrame->x - 200) < 40 && std::abs(fieldFrame->y - 150) < 80;
        },
        10s))
        << "the field's window did not move";
    const std::string fieldWindow = focusedWindow();

    dictateAndCorrect(shell, field, scratch_);
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("banner shown frame=") != std::string::npos; }, 20s))
        << readWholeFile(shell.deliveryLog()) << shell.output();
    const std::string log = readWholeFile(shell.deliveryLog());
    EXPECT_NE(log.find("learning: harvest in "), std::string::npos) << log;
    EXPECT_NE(log.find("banner presented"), std::string::npos) << log;
    EXPECT_NE(log.find("anchor=field visible=true"), std::string::npos) << log;

    const fs::path store = dataFolder(home) / "dictionary.store";
    EXPECT_EQ(rows(store, "SELECT original_text, replacement_text FROM word_replacement"),
              (std::vector<std::string>{"quick brown|Quickbrown"}));
    EXPECT_EQ(rows(store, "SELECT word FROM vocabulary_word"), (std::vector<std::string>{"Quickbrown"}));
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(dataFolder(home)))
        if (entry.path().filename().string().rfind("dictionary.backup-", 0) == 0 &&
            entry.path().extension() == ".store")
            backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(rows(backups[0], "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    const std::string gates = readWholeFile(dataFolder(home) / "learning-gates.jsonl");
    EXPECT_NE(gates.find(R"("from":"quick brown","to":"Quickbrown")"), std::string::npos) << gates;

    // The banner floats under the field's window and the field's window keeps the focus.
    std::this_thread::sleep_for(500ms);
    screenshot("learned-banner.png");
    const auto banner = geometry("search --name 'Orvel learned term'");
    ASSERT_TRUE(banner);
    EXPECT_GT(banner->y, fieldFrame->y) << "the banner's top is under the field";
    EXPECT_LT(banner->y, fieldFrame->y + fieldFrame->height + 60);
    EXPECT_LT(banner->x, fieldFrame->x + fieldFrame->width);
    EXPECT_GT(banner->x + banner->width, fieldFrame->x);
    EXPECT_EQ(focusedWindow(), fieldWindow);

    // Undo, at the right end of the card, takes back exactly what was written.
    sh("xdotool mousemove " + std::to_string(banner->x + banner->width - 44) + " " +
       std::to_string(banner->y + banner->height / 2) + " sleep 0.3 click 1");
    EXPECT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("learning: undo removed 1") != std::string::npos; }, 10s))
        << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(rows(store, "SELECT * FROM word_replacement").empty());
    EXPECT_TRUE(rows(store, "SELECT * FROM vocabulary_word").empty());
}

// The banner in the interface language, read through accessibility: its title and Undo hold no
// English word but the user's own.
TEST_F(LearningDesktopTest, TheBannerAndItsUndoSpeakTheInterfaceLanguage) {
    struct Case {
        const char* choice;
        const char* undo;
        const char* title;  // how the title begins
    };
    for (const Case& c : {Case{"de", "R\u00fcckg\u00e4ngig", "Zum W\u00f6rterbuch hinzugef\u00fcgt"},
                          Case{"zh-Hans", "\u64a4\u9500", "\u5df2\u6dfb\u52a0\u5230\u8bcd\u5178"}}) {
        SCOPED_TRACE(c.choice);
        const fs::path home = scratch_ / c.choice;
        ShellProcess shell(home, std::string(R"({"primaryRecordingShortcutMode": "hold", "AppLanguagePreference": ")") +
                                     c.choice + "\"}");
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        FieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        const std::string fieldSearch = "search --name '^(Orvel test field|orvel-field:.*)$'";
        sh("xdotool " + fieldSearch + " windowmove 200 150");
        ASSERT_TRUE(eventually(
            [&] {
                const auto frame = geometry(fieldSearch);
                return frame && std::abs(frame->x - 200) < 40 && std::abs(frame->y - 150) < 80;
            },
            10s))
            << "the field's window did not move";
        dictateAndCorrect(shell, field, scratch_);
        ASSERT_TRUE(eventually(
            [&] { return readWholeFile(shell.deliveryLog()).find("banner shown frame=") != std::string::npos; }, 20s))
            << readWholeFile(shell.deliveryLog()) << shell.output();
        orvel::testsupport::AccessibilityTree tree;
        ASSERT_TRUE(eventually([&] { return tree.named(shell.pid(), c.undo).has_value(); }, 10s));
        const auto titles = tree.find(shell.pid(), c.title);
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(orvel::testsupport::englishWordsIn(c.choice, titles[0].name, {"quick", "brown", "Quickbrown"}),
                  std::vector<std::string>{})
            << titles[0].name;
        EXPECT_FALSE(tree.named(shell.pid(), "Undo"));
        screenshot(std::string("learned-banner-") + c.choice + ".png");
    }
}

TEST_F(LearningDesktopTest, WhileAnotherProcessHoldsTheDictionaryTheCorrectionWaitsAndIsWrittenOnceItLetsGo) {
    const fs::path home = scratch_ / "home";
    fs::create_directories(dataFolder(home));
    const fs::path lock = dataFolder(home) / "com.orvelapp.orvel.lock";
    // The other holder: flock(1) keeps the lock while its child sleeps.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::setpgid(0, 0);
        ::execlp("flock", "flock", "-x", lock.c_str(), "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(holder, 0);
    // Held once a second taker fails.
    ASSERT_TRUE(eventually([&] { return fs::exists(lock) && sh("flock -n '" + lock.string() + "' true") != 0; }, 10s));

    ShellProcess shell(home);
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    dictateAndCorrect(shell, field, scratch_);

    const std::string deferral =
        "learning: kept for later -- Correction found — will be written once Orvel quits: quick brown → Quickbrown";
    ASSERT_TRUE(eventually([&] { return readWholeFile(shell.deliveryLog()).find(deferral) != std::string::npos; }, 20s))
        << readWholeFile(shell.deliveryLog());
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("banner shown frame=") != std::string::npos; }, 10s));
    screenshot("learned-banner-deferred.png");
    const fs::path store = dataFolder(home) / "dictionary.store";
    EXPECT_TRUE(rows(store, "SELECT * FROM word_replacement").empty());
    EXPECT_TRUE(rows(store, "SELECT * FROM vocabulary_word").empty());

    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(eventually(
        [&] {
            return rows(store, "SELECT original_text, replacement_text FROM word_replacement") ==
                   std::vector<std::string>{"quick brown|Quickbrown"};
        },
        20s))
        << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(rows(store, "SELECT word FROM vocabulary_word"), (std::vector<std::string>{"Quickbrown"}));
    ASSERT_TRUE(
        eventually([&] { return occurrences(readWholeFile(shell.deliveryLog()), "banner presented") == 2; }, 10s));
    const std::string log = readWholeFile(shell.deliveryLog());
    EXPECT_EQ(occurrences(log, "learning: kept for later -- "), 1u) << "the retry is silent";
    EXPECT_NE(log.find("learning: the dictionary's other holder is gone, writing the kept corrections"),
              std::string::npos);
}

// --- Streamed dictation -----------------------------------------------------------------------

// What the field showed while the microphone heard `speech`, every 250 ms, each change once. The
// recording key is held throughout (hold mode) or tapped at both ends (toggle mode). `during` runs
// once the field has changed `after` times. With `waitForText`, a recording whose speech has ended
// before the field changed `after` times stays on (up to that long) until it has: on a machine that
// decodes slower than real time the stream types later, and a release with nothing typed takes the
// whole-file road, which these tests do not look at.
struct Watched {
    std::vector<std::string> seen;
    std::chrono::steady_clock::time_point keyUp;
    std::string feed;  // how far the microphone's feed fell behind the speech (PacedMicrophone::describeLag)
};
Watched speakWatching(const fs::path& speech, FieldWindow& field, bool holding, std::function<void()> during = nullptr,
                      std::size_t after = 1, std::chrono::seconds waitForText = 0s) {
    Watched watched;
    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key + (holding ? "" : " keyup " + key));
    {
        PacedMicrophone microphone(speech);
        bool ran = false;
        std::optional<std::chrono::steady_clock::time_point> waitEnds;
        while (true) {
            const bool spoken = microphone.done();
            const std::string now = field.field();
            if (watched.seen.empty() || now != watched.seen.back()) watched.seen.push_back(now);
            if (during && !ran && watched.seen.size() > after) {
                ran = true;
                during();
            }
            if (spoken) {
                if (!waitEnds) waitEnds = std::chrono::steady_clock::now() + waitForText;
                if (watched.seen.size() > after || std::chrono::steady_clock::now() >= *waitEnds) break;
            }
            std::this_thread::sleep_for(250ms);
        }
        watched.feed = microphone.describeLag();
    }
    std::this_thread::sleep_for(300ms);
    watched.keyUp = std::chrono::steady_clock::now();
    sh(holding ? "xdotool keyup " + key : "xdotool keydown " + key + " keyup " + key);
    return watched;
}

// Three sentences spoken by flite with pauses between them: about 15 s of dictation.
fs::path threeSentences(const fs::path& folder) {
    const std::vector<std::string> sentences = {"please send a report to michael jackson before friday",
                                                "we need twenty five percent more time",
                                                "the meeting starts at nine in the morning"};
    std::string parts;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = folder / ("sentence" + std::to_string(i) + ".wav");
        if (!orvel::testsupport::fliteSpeech(sentences[i], wav.string())) return {};
        const fs::path padded = folder / ("padded" + std::to_string(i) + ".wav");
        sh("sox '" + wav.string() + "' '" + padded.string() + "' pad 0 2.2");
        parts += " '" + padded.string() + "'";
    }
    const fs::path joined = folder / "three.wav";
    const fs::path raw = folder / "three.raw";
    sh("sox" + parts + " '" + joined.string() + "'");
    sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.8 0");
    return raw;
}

fs::path longTones(const fs::path& folder) {
    const std::vector<std::string> sentences = {"hello world one two three", "the quick brown fox",
                                                "we need twenty five percent more"};
    std::string parts;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = folder / ("part" + std::to_string(i) + ".wav");
        sh(std::string("'") + ORVEL_ENGINE_TONES + "' '" + wav.string() + "' " + sentences[i]);
        parts += " '" + wav.string() + "'";
    }
    const fs::path joined = folder / "long.wav";
    const fs::path raw = folder / "long.raw";
    sh("sox" + parts + " '" + joined.string() + "'");
    // Pauses around and between the sentences make the dictation about 12 s long.
    sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.6 6");
    return raw;
}

// Whether `step`, a beginning of `whole`, ends where a sentence of `whole` ends.
bool endsASentence(const std::string& step, const std::string& whole) {
    const auto ender = [](char c) { return c == '.' || c == '?' || c == '!'; };
    if (step.empty() || whole.rfind(step, 0) != 0) return false;
    return ender(step.back()) || (whole.size() > step.size() && ender(whole[step.size()]));
}

std::vector<std::string> nonEmpty(const std::vector<std::string>& seen) {
    std::vector<std::string> out;
    for (const auto& text : seen)
        if (!text.empty()) out.push_back(text);
    return out;
}

class StreamedDesktopTest : public ShellDesktopTest {
protected:
    void SetUp() override {
        ShellDesktopTest::SetUp();
        if (IsSkipped()) return;
        if (!fs::exists("/usr/share/pocketsphinx/model/en-us"))
            GTEST_SKIP() << "the recogniser's model is not installed";
        speech_ = threeSentences(scratch_);
        ASSERT_TRUE(!speech_.empty() && fs::file_size(speech_) > 12 * 32000) << "flite or sox failed";
    }
    fs::path speech_;
};

// The default road: the user holds the recording key through three spoken sentences. The field
// grows sentence by sentence while the key is down (the recording is not cancelled by the pastes'
// own keys), the rest lands soon after the key-up, and the field ends equal to the filed row.
TEST_F(StreamedDesktopTest, AHeldDictationGrowsInTheFieldSentenceBySentenceAndEndsEqualToItsRow) {
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    const auto watched = speakWatching(
        speech_, field, true, [] { screenshot("streamed-while-held.png"); }, 2, 20s);
    const auto grown = nonEmpty(watched.seen);
    ASSERT_FALSE(grown.empty()) << "nothing was typed while the key was held\n"
                                << readWholeFile(shell.deliveryLog()) << shell.output();
    std::string last;
    std::optional<FiledRow> row;
    const bool landed = eventually(
        [&] {
            if (readWholeFile(shell.deliveryLog()).find("final delivery: streamed") == std::string::npos) return false;
            row = newestRow(shell.historyStore());
            return row && !row->delivered.empty() && (last = field.field()) == row->delivered;
        },
        10s);
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - watched.keyUp).count();
    screenshot("streamed-after-release.png");
    ASSERT_TRUE(landed) << "field: " << last << "\nrow: " << (row ? row->delivered : "(none)") << "\n"
                        << readWholeFile(shell.deliveryLog()) << shell.output();
    EXPECT_LE(took, 10.0);
    RecordProperty("releaseToFinalTextMs", static_cast<int>(took * 1000));
    // Before the first sentence has ended an opening chunk may be typed (cut where the words
    // stood); from then on each step ends where a sentence ends (its full stop may wait for the
    // next piece).
    std::size_t sentenceSteps = 0;
    for (std::size_t i = 0; i < grown.size(); ++i) {
        if (endsASentence(grown[i], last))
            ++sentenceSteps;
        else
            EXPECT_EQ(sentenceSteps, 0u) << "a step that ends mid-sentence: " << grown[i];
        if (i > 0) {
            EXPECT_EQ(grown[i].rfind(grown[i - 1], 0), 0u) << "the field did not only grow: " << grown[i];
        }
    }
    EXPECT_GE(sentenceSteps, 2u) << "the field did not grow by sentences twice while the key was held\n"
                                 << readWholeFile(shell.deliveryLog()) << shell.output();

    EXPECT_EQ(last.rfind(grown.back(), 0), 0u) << last;
    const std::string lower = [&] {
        std::string t = last;
        std::transform(t.begin(), t.end(), t.begin(), ::tolower);
        return t;
    }();
    EXPECT_LT(lower.find("report"), lower.find("25%")) << last;
    EXPECT_LT(lower.find("25%"), lower.find("morning")) << last;
    EXPECT_EQ(shell.output().find("cancelled"), std::string::npos) << shell.output();
    EXPECT_EQ(readWholeFile(shell.deliveryLog()).find("dictation cancelled"), std::string::npos);
    // The stream was ended, not dropped: the engine's "orvel-end:" line comes only when the end had
    // audio left to decode, the application's own line every time.
    EXPECT_NE(shell.output().find("Streaming stop complete:"), std::string::npos) << shell.output();
}

// The field window's X id: the window with the keyboard now.
std::string activeWindow() {
    FILE* pipe = ::popen("xdotool getactivewindow 2>/dev/null", "r");
    if (!pipe) return {};
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    std::string id = read ? std::string(buffer) : std::string();
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

// The user switches to another application while dictating, and back: what was said meanwhile
// waits and goes into the dictation's field once it is in front again, never into the other one.
// Released while away, the rest goes in when the user comes back.
TEST_F(StreamedDesktopTest, UnitsWaitWhileAnotherWindowIsInFrontAndLandOnReturn) {
    for (const bool releasedAway : {false, true}) {
        SCOPED_TRACE(releasedAway ? "released while away" : "back before the release");
        ShellProcess shell(scratch_ / (releasedAway ? "home-away" : "home-back"),
                           R"({"primaryRecordingShortcutMode": "hold"})", {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        FieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        const std::string fieldWindow = activeWindow();
        ASSERT_FALSE(fieldWindow.empty());

        std::unique_ptr<FieldWindow> other;
        std::string whileAway;
        const auto away = [&] {
            other = std::make_unique<FieldWindow>();
            other->line();  // "ready": it has the keyboard
            whileAway = field.field();
            if (!releasedAway) {
                std::this_thread::sleep_for(4s);
                screenshot("streamed-other-window.png");
                sh("xdotool windowactivate --sync " + fieldWindow);
            }
        };
        const auto watched = speakWatching(speech_, field, true, away, 1, 20s);
        ASSERT_TRUE(other) << "nothing was typed before the switch\n" << readWholeFile(shell.deliveryLog());
        if (releasedAway) {
            // The release has been handled: the rest waits for the user's return.
            EXPECT_TRUE(eventually(
                [&] { return readWholeFile(shell.deliveryLog()).find("return delivery: armed") != std::string::npos; },
                60s))
                << readWholeFile(shell.deliveryLog());
            EXPECT_EQ(field.field(), whileAway) << "typed while its window was away";
            // Only what is in the field counts as delivered: the row filed while away holds it.
            std::optional<FiledRow> filed;
            EXPECT_TRUE(eventually([&] { return (filed = newestRow(shell.historyStore())).has_value(); }, 10s));
            if (filed) {
                EXPECT_EQ(filed->delivered, field.field());
            }
            sh("xdotool windowactivate --sync " + fieldWindow);
        }
        std::string last;
        std::optional<FiledRow> row;
        const bool landed = eventually(
            [&] {
                row = newestRow(shell.historyStore());
                return row && !row->delivered.empty() && (last = field.field()).find("morning") != std::string::npos;
            },
            20s);
        ASSERT_TRUE(landed) << "field: " << last << "\nrow: " << (row ? row->delivered : "(none)") << "\n"
                            << readWholeFile(shell.deliveryLog()) << shell.output();
        EXPECT_EQ(other->field(), "") << "a unit went into the other window";
        EXPECT_EQ(last.rfind(whileAway, 0), 0u) << last;
        EXPECT_EQ(last.find("  "), std::string::npos) << last;
        const std::string log = readWholeFile(shell.deliveryLog());
        if (releasedAway) {
            // What the dictation typed is its row's delivered text; the rest came back with the user.
            EXPECT_NE(log.find("return delivery: pasting"), std::string::npos) << log;
            EXPECT_EQ(last.rfind(row->delivered, 0), 0u) << last << "\n" << row->delivered;
            // The rest goes on where the typed text stopped, inside a word if need be.
            EXPECT_NE(last.find("Please send a report"), std::string::npos) << last;
            EXPECT_EQ(last.back(), '.') << last;
        } else {
            EXPECT_EQ(last, row->delivered);
            EXPECT_EQ(log.find("return delivery: armed"), std::string::npos) << log;
        }
        other.reset();
    }
}

// About a minute of continuous dictation, sentence after sentence with short breaths between them,
// as raw 16 kHz PCM for the microphone and as a WAV file for the whole decode.
std::pair<fs::path, fs::path> aMinuteOfDictation(const fs::path& folder) {
    const std::vector<std::string> sentences = {
        "please send the quarterly report to the finance team before friday afternoon",
        "we need twenty five percent more time to finish the new design for the website",
        "the meeting with the marketing department starts at nine in the morning on monday",
        "remember to book a table for six people at the italian restaurant near the station",
        "our customers asked for a simpler way to pay their invoices online every month",
        "the printer on the second floor is broken again so please use the one downstairs",
        "i will call the hotel tomorrow and ask whether they still have two rooms free",
        "the new colleague from berlin joins the team next week and needs a laptop",
        "please water the plants in the office while i am away on holiday in june",
        "the train to london was late this morning because of the heavy snow",
        "we should write down every question the customers ask during the workshop",
        "thank you all for your patience and have a wonderful weekend with your families"};
    std::string parts;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = folder / ("minute" + std::to_string(i) + ".wav");
        if (!orvel::testsupport::fliteSpeech(sentences[i], wav.string())) return {};
        const fs::path padded = folder / ("minute-padded" + std::to_string(i) + ".wav");
        sh("sox '" + wav.string() + "' '" + padded.string() + "' pad 0 0.7");
        parts += " '" + padded.string() + "'";
    }
    const fs::path joined = folder / "minute.wav";
    const fs::path wav16 = folder / "minute16k.wav";
    const fs::path raw = folder / "minute.raw";
    sh("sox" + parts + " '" + joined.string() + "'");
    sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer '" + wav16.string() + "' pad 0.8 1.0");
    sh("sox '" + wav16.string() + "' -t raw '" + raw.string() + "'");
    return {raw, wav16};
}

// What the recogniser makes of the whole recording, decoded at once outside the application.
std::string wholeDecode(const fs::path& wav) {
    const std::string command =
        std::string("'") + ORVEL_DECODE_PROGRAM + "' --backend pocketsphinx '" + wav.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The engine dies while the user dictates, `killAt` seconds into the speech (or at the release, when
// none): the application starts it anew, and the field ends with the whole dictation, as the whole
// decode of the same recording has it, equal to its row, without a notice.
void engineKilledDuringALongDictation(const fs::path& scratch, std::optional<double> killAt) {
    const auto [speech, wav] = aMinuteOfDictation(scratch);
    ASSERT_FALSE(speech.empty()) << "flite or sox failed";
    ASSERT_GE(fs::file_size(speech), 50u * 32000u);
    const std::string whole = wholeDecode(wav);
    ASSERT_GE(orvel::testsupport::plainWords(whole).size(), 120u) << whole;

    ShellProcess shell(scratch / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    const std::string key = keyCode(XK_Alt_R);
    std::string typedAtKill;
    sh("xdotool keydown " + key);
    {
        PacedMicrophone microphone(speech);
        const auto start = std::chrono::steady_clock::now();
        while (!microphone.done()) {
            if (killAt && typedAtKill.empty() &&
                std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(*killAt)) {
                typedAtKill = field.field();
                ASSERT_FALSE(typedAtKill.empty()) << "nothing was typed before the engine was killed\n"
                                                  << readWholeFile(shell.deliveryLog());
                ASSERT_EQ(::kill(*engine, SIGKILL), 0);
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    std::this_thread::sleep_for(300ms);
    if (!killAt) {
        typedAtKill = field.field();
        ASSERT_FALSE(typedAtKill.empty()) << "nothing was typed by the release\n" << readWholeFile(shell.deliveryLog());
        ASSERT_EQ(::kill(*engine, SIGKILL), 0);
    }
    const std::string typedAtRelease = field.field();
    sh("xdotool keyup " + key);

    std::string last;
    std::optional<FiledRow> row;
    const bool landed = eventually(
        [&] {
            if (readWholeFile(shell.deliveryLog()).find("final delivery: streamed") == std::string::npos) return false;
            row = newestRow(shell.historyStore());
            return row && !row->delivered.empty() && (last = field.field()) == row->delivered;
        },
        kDeliveryLimit);
    screenshot(killAt ? "streamed-engine-killed-mid-dictation.png" : "streamed-engine-killed-at-release.png");
    ASSERT_TRUE(landed) << "field: " << last << "\nrow: " << (row ? row->delivered : "(none)") << "\n"
                        << readWholeFile(shell.deliveryLog()) << shell.output();
    const double errors = orvel::testsupport::wordErrorRate(whole, last);
    ::testing::Test::RecordProperty("wordsTypedWhenKilled",
                                    static_cast<int>(orvel::testsupport::plainWords(typedAtKill).size()));
    ::testing::Test::RecordProperty("wordsTypedByTheRelease",
                                    static_cast<int>(orvel::testsupport::plainWords(typedAtRelease).size()));
    ::testing::Test::RecordProperty("wordsInTheField", static_cast<int>(orvel::testsupport::plainWords(last).size()));
    ::testing::Test::RecordProperty("wordsOfTheWholeDecode",
                                    static_cast<int>(orvel::testsupport::plainWords(whole).size()));
    ::testing::Test::RecordProperty("wordErrorsAgainstTheWholeDecodePercent", static_cast<int>(errors * 100));
    EXPECT_EQ(last.rfind(typedAtKill, 0), 0u) << "the typed text was changed\n" << typedAtKill << "\n" << last;
    EXPECT_LE(errors, 0.2) << "field: " << last << "\nwhole decode: " << whole << "\n"
                           << readWholeFile(shell.deliveryLog());
    std::string lower = last;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    for (const char* word : {"holiday", "snow", "workshop", "weekend"})
        EXPECT_NE(lower.find(word), std::string::npos) << word << " missing: " << last;
    EXPECT_EQ(shell.output().find("didn't reach the cursor"), std::string::npos) << shell.output();
    // Killed while the key was held, the stream started again on the new engine and typing went on;
    // killed at the release, the rest came from the whole recording.
    const std::string log = readWholeFile(shell.deliveryLog());
    if (killAt) {
        EXPECT_GT(orvel::testsupport::plainWords(typedAtRelease).size(),
                  orvel::testsupport::plainWords(typedAtKill).size() + 20)
            << "typing did not go on while the key was held\n"
            << typedAtKill << "\n"
            << typedAtRelease << "\n"
            << log;
    }
    EXPECT_NE(log.find(killAt ? "stream: started again on the engine" : "— the rest comes from the whole recording"),
              std::string::npos)
        << log;
}

TEST_F(StreamedDesktopTest, TheEngineKilledMidDictationLeavesTheFieldWithTheWholeDictation) {
    engineKilledDuringALongDictation(scratch_, 25.0);
}

TEST_F(StreamedDesktopTest, TheEngineKilledAtTheReleaseLeavesTheFieldWithTheWholeDictation) {
    engineKilledDuringALongDictation(scratch_, std::nullopt);
}

// The toggled recording key, the default input mode and the tone recogniser: a long dictation grows
// in the field while it records and ends equal to its row.
TEST_F(ShellDesktopTest, ALongStreamedDictationGrowsInTheFieldWhileItRecords) {
    const fs::path speech = longTones(scratch_);
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 10 * 32000);
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "toggle"})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    const auto grown = nonEmpty(speakWatching(speech, field, false, nullptr, 1, 20s).seen);
    EXPECT_GE(grown.size(), 1u) << "nothing was typed while recording\n"
                                << readWholeFile(shell.deliveryLog()) << shell.output();
    for (std::size_t i = 1; i < grown.size(); ++i)
        EXPECT_EQ(grown[i].rfind(grown[i - 1], 0), 0u) << "the field did not only grow: " << grown[i];

    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("final delivery: streamed") != std::string::npos; }, 30s))
        << readWholeFile(shell.deliveryLog());
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_TRUE(eventually([&, delivered = row->delivered] { return field.field() == delivered; }, 10s))
        << field.field() << "\n"
        << row->delivered;
    EXPECT_EQ(row->delivered.rfind("hello world", 0), 0u) << row->delivered << "\n"
                                                          << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->delivered.substr(row->delivered.size() - 4), "more") << row->delivered;
    EXPECT_EQ(readWholeFile(shell.deliveryLog()).find("dictation cancelled"), std::string::npos);
}

TEST_F(ShellDesktopTest, WithTheWholeDictationModeNothingIsTypedBeforeTheEnd) {
    const fs::path speech = longTones(scratch_);
    ShellProcess shell(scratch_ / "home",
                       R"({"primaryRecordingShortcutMode": "toggle", "InputMode": "wholeDictation"})");
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const auto watched = speakWatching(speech, field, false);
    for (const auto& text : watched.seen) EXPECT_TRUE(text.empty()) << text;
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(typed, row->delivered);
    EXPECT_NE(readWholeFile(shell.deliveryLog()).find("final delivery: whole-file"), std::string::npos);
    // No stream was asked for, let alone ended.
    EXPECT_EQ(shell.output().find("Streaming start requested"), std::string::npos) << shell.output();
    EXPECT_EQ(readWholeFile(shell.engineLog()).find("orvel-end:"), std::string::npos)
        << readWholeFile(shell.engineLog());
}

// The user's transcription server stops answering in the middle of a streamed dictation (the first
// sentence is already in the field). The key-up ends within the application's own wait for a
// decode, in a notice naming the setting as on the whole-file road, without asking the dead server
// for a final decode or for the whole recording again; the engine is never restarted. The engine is
// handed a short wait for the server; its own tests show the usual limit.
TEST_F(StreamedDesktopTest, AStreamWhoseSpeechServerStopsAnsweringEndsInANoticeNamingItsSetting) {
    std::atomic<bool> hanging{false}, letGo{false};
    orvel::testsupport::StubTranscriptionServer server("Hello there.", "Hello there.");
    struct LetGo {
        std::atomic<bool>& flag;
        ~LetGo() { flag = true; }
    } letGoAtTheEnd{letGo};  // destroyed before the server, which then ends its waiting replies
    const fs::path speech = speech_;
    // Each window is heard as the sentences said so far, so the stream commits them one by one.
    server.answerWith([&server](httplib::Response& res) {
        static const std::vector<std::string> said = {"Hello there.", " We need more time.", " Please send the report.",
                                                      " The meeting starts at nine.", " Thank you all."};
        const std::size_t heard = std::min(said.size(), 1 + server.requests().size() / 3);
        std::string text;
        for (std::size_t i = 0; i < heard; ++i) text += said[i];
        res.set_content(nlohmann::json{{"text", text}}.dump(), "application/json");
    });
    ShellProcess shell(
        scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
        {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url(), "ORVEL_SPEECH_SERVER_WAIT_S=3"});
    const auto engine = shell.waitForEngine();
    ASSERT_TRUE(engine) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const auto watched = speakWatching(
        speech, field, true,
        [&] {
            hanging = true;
            server.answerWith([&letGo](httplib::Response& res) {
                while (!letGo) std::this_thread::sleep_for(50ms);
                res.status = 503;
            });
        },
        1, 20s);
    ASSERT_TRUE(hanging) << "nothing was typed before the server stopped answering (" << server.requests().size()
                         << " requests)\n"
                         << readWholeFile(shell.engineLog()) << shell.output();
    const std::string named =
        "The transcription server set by ORVEL_SPEECH_SERVER_URL failed: speech server "
        "ORVEL_SPEECH_SERVER_URL=" +
        server.url();
    EXPECT_TRUE(eventually([&] { return shell.output().find(named) != std::string::npos; }, kDeliveryLimit))
        << shell.output() << readWholeFile(shell.deliveryLog());
    EXPECT_LT(std::chrono::steady_clock::now() - watched.keyUp, 45s) << "longer than the application's own wait";
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("final delivery: streamed") != std::string::npos; }, 10s))
        << readWholeFile(shell.deliveryLog());
    const std::string log = readWholeFile(shell.deliveryLog());
    EXPECT_EQ(log.find("whole-recording transcription"), std::string::npos) << log;
    const auto row = newestRow(shell.historyStore());
    ASSERT_TRUE(row);
    EXPECT_NE(row->text.find("Hello there"), std::string::npos) << row->text;
    EXPECT_EQ(::kill(*engine, 0), 0) << "the engine was restarted";
    EXPECT_EQ(shell.output().find("Forcing engine restart"), std::string::npos) << shell.output();
}

// --- The streamed road as a new user meets it ----------------------------------------------------

std::vector<std::string> lowerWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

class StreamedRoadTest : public StreamedDesktopTest {
protected:
    // Starts the application with the recogniser and the field window, and dictates `speech` into
    // the field with the key held: the field's text once it equals the filed row's delivered text.
    // The key stays down after the speech until the stream has typed, up to `waitForText` (see
    // speakWatching).
    std::optional<std::string> dictated(const std::string& home, const std::string& backend, const fs::path& speech,
                                        const std::string& finalLine = "final delivery: streamed",
                                        std::chrono::seconds waitForText = 20s) {
        shell_ = std::make_unique<orvel::testsupport::ShellProgram>(
            scratch_ / home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})"),
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=" + backend});
        if (!shell_->waitForEngine(kEngineStartLimit)) return std::nullopt;
        field_ = std::make_unique<FieldWindow>();
        if (field_->line() != "ready") return std::nullopt;
        feed_ = speakWatching(speech, *field_, true, nullptr, 1, waitForText).feed;
        std::string last;
        std::optional<FiledRow> row;
        const bool landed = eventually(
            [&] {
                if (!shell_->deliveryLogHas(finalLine)) return false;
                row = newestRow(shell_->historyStore());
                return row && !row->delivered.empty() && (last = field_->field()) == row->delivered;
            },
            20s);
        if (!landed) return std::nullopt;
        return last;
    }
    std::string failure() {
        return feed_ + "\n" + (field_ ? field_->field() : std::string()) + "\n" +
               (shell_->deliveryLogText() + shell_->output()) + "\nengine:\n" + readWholeFile(shell_->engineLog());
    }
    std::unique_ptr<orvel::testsupport::ShellProgram> shell_;
    std::unique_ptr<FieldWindow> field_;
    std::string feed_;
};

// Speech without long pauses: the recogniser commits text that ends inside words and numbers, and
// each piece is typed while the key is held. No word of the speech reaches the field cut in two.
TEST_F(StreamedRoadTest, ContinuousSpeechLandsWithoutAWordCutInTwo) {
    const std::string spoken =
        "good morning everyone today we will meet the marketing team and we need twenty five "
        "percent more time for the presentation";
    const fs::path wav = scratch_ / "continuous.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(spoken, wav.string()));
    const fs::path raw = scratch_ / "continuous.raw";
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.8 1.5");
    const auto typed = dictated("home-continuous", "pocketsphinx", raw);
    screenshot("streamed-continuous-speech.png");
    ASSERT_TRUE(typed) << failure();
    RecordProperty("fieldText", *typed);
    // Without a unit that ended inside a word there was nothing to hold back, and the check below
    // would pass whatever the delivery does.
    ASSERT_TRUE(shell_->deliveryLogHas("planner: unit cut inside a word")) << "no unit ended inside a word\n"
                                                                           << failure();
    const auto spokenWords = lowerWords(spoken);
    const auto words = lowerWords(*typed);
    ASSERT_FALSE(words.empty());
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string joined = words[i] + words[i + 1];
        EXPECT_EQ(std::find(spokenWords.begin(), spokenWords.end(), joined), spokenWords.end())
            << "\"" << words[i] << " " << words[i + 1] << "\" is one spoken word cut in two: " << *typed;
    }
}

// The user says a sentence, pauses a second and says it again: the field has it twice.
TEST_F(StreamedRoadTest, ASentenceSaidTwiceIsTypedTwice) {
    const std::string sentence = "please send the invoice to the accounting office by the end of the week";
    const fs::path wav = scratch_ / "sentence.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(sentence, wav.string()));
    const fs::path paused = scratch_ / "sentence-paused.wav";
    sh("sox '" + wav.string() + "' '" + paused.string() + "' pad 0 1.0");
    const fs::path raw = scratch_ / "twice.raw";
    sh("sox '" + paused.string() + "' '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
       raw.string() + "' pad 0.8 1.5");
    const auto typed = dictated("home-twice", "pocketsphinx", raw);
    ASSERT_TRUE(typed) << failure();
    RecordProperty("fieldText", *typed);
    const double errors = orvel::testsupport::wordErrorRate(sentence + " " + sentence, *typed);
    EXPECT_LE(errors, 0.2) << *typed << "\n" << failure();
    EXPECT_FALSE(shell_->deliveryLogHas("dedup: re-emitted chunk skipped")) << failure();
}

// Seconds of the day of the delivery log line that holds `head`, the first at or after `from`.
std::optional<std::pair<double, std::size_t>> stampOf(const std::string& log, const std::string& head,
                                                      std::size_t from = 0) {
    const auto at = log.find(head, from);
    if (at == std::string::npos) return std::nullopt;
    const auto line = log.rfind('\n', at);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    int hours = 0, minutes = 0;
    double seconds = 0;
    if (std::sscanf(log.c_str() + start, "%*4d-%*2d-%*2dT%d:%d:%lfZ", &hours, &minutes, &seconds) != 3)
        return std::nullopt;
    return std::make_pair(hours * 3600.0 + minutes * 60.0 + seconds, at);
}

// A dictation of a few seconds without a pause, as most are: its words are heard as they are spoken,
// so the final text follows the key-up as quickly as after a long dictation (the stream's own log
// line times it) and no audio is decoded again, at a window or at the end.
TEST_F(StreamedRoadTest, AShortContinuousDictationEndsWithinHalfASecondOfTheRelease) {
    const std::string spoken =
        "please send the quarterly report to michael jackson before friday afternoon so we can "
        "review it together";
    const fs::path wav = scratch_ / "short-continuous.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(spoken, wav.string()));
    const fs::path raw = scratch_ / "short-continuous.raw";
    // The key goes up soon after the last word, before a pause would close the speech.
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.8 0.05");
    const double seconds = static_cast<double>(fs::file_size(raw)) / 32000.0 - 0.85;
    ASSERT_GE(seconds, 5.5);
    ASSERT_LE(seconds, 9.5);
    // Typed live or, on a machine too busy for the stream to have typed by the release, pasted whole
    // from the stream's final: either way the user's text follows the key-up at once.
    const auto typed = dictated("home-short-continuous", "pocketsphinx", raw, "final delivery: ", 3s);
    ASSERT_TRUE(typed) << failure();
    const bool live = shell_->deliveryLogHas("final delivery: streamed");
    double releaseToFinal = 0;
    if (live) {
        const std::string marker = "Streaming stop complete: seconds=";
        const std::string log = shell_->output() + readWholeFile(shell_->home() / ".local/state/orvel/logs/orvel.log");
        const auto at = log.find(marker);
        ASSERT_NE(at, std::string::npos) << log;
        releaseToFinal = std::atof(log.c_str() + at + marker.size());
    } else {
        const std::string log = shell_->deliveryLogText();
        const auto stopped = stampOf(log, "capture: stopped");
        ASSERT_TRUE(stopped) << log;
        const auto pasted = stampOf(log, "paste: focus", stopped->second);
        ASSERT_TRUE(pasted) << log;
        releaseToFinal = pasted->first - stopped->first;
    }
    RecordProperty("speechSeconds", static_cast<int>(seconds * 1000));
    RecordProperty("typedLive", live ? "yes" : "no");
    RecordProperty("releaseToFinalTextMs", static_cast<int>(releaseToFinal * 1000));
    RecordProperty("fieldText", *typed);
    EXPECT_LE(releaseToFinal, 0.5) << (live ? "typed live\n" : "pasted whole from the stream's final\n") << failure();
    const std::string engineLog = readWholeFile(shell_->engineLog());
    EXPECT_NE(engineLog.find(" open=0 final"), std::string::npos) << engineLog;
    EXPECT_EQ(engineLog.find("orvel-segments:"), std::string::npos) << engineLog;
    if (!live) {
        EXPECT_NE(engineLog.find("answered from its stream's final"), std::string::npos) << engineLog;
    }
    EXPECT_GE(lowerWords(*typed).size(), lowerWords(spoken).size() - 3) << *typed;
}

// Most dictations are a few words, said before the text-start delay: nothing is typed by the release
// and the recording takes the whole-file road, naming its stream. Its text is pasted within 0.3 s of
// the capture's stop, as quickly as a streamed dictation's rest, because the engine answers the
// recording from the final of the stream that has just heard it instead of decoding it again.
TEST_F(StreamedRoadTest, AShortDictationThatTypedNothingIsPastedWithinAFewTenthsOfTheCapturesStop) {
    const std::string spoken = "please call me back tomorrow morning";
    const fs::path wav = scratch_ / "short-phrase.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(spoken, wav.string()));
    const fs::path raw = scratch_ / "short-phrase.raw";
    // Half a second of silence after the last word; the key stays down up to 3 s longer (enough for a
    // stream running behind on a busy machine to have heard it all before the release).
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.8 0.5");
    const double seconds = static_cast<double>(fs::file_size(raw)) / 32000.0 - 1.3;
    ASSERT_GE(seconds, 1.5);
    ASSERT_LE(seconds, 3.0);
    const auto typed = dictated("home-short-phrase", "pocketsphinx", raw, "final delivery: whole-file", 3s);
    ASSERT_TRUE(typed) << failure();
    const std::string log = shell_->deliveryLogText();
    const auto stopped = stampOf(log, "capture: stopped");
    ASSERT_TRUE(stopped) << log;
    const auto pasted = stampOf(log, "paste: focus", stopped->second);
    ASSERT_TRUE(pasted) << log;
    const double stopToPaste = pasted->first - stopped->first;
    RecordProperty("speechSeconds", static_cast<int>(seconds * 1000));
    RecordProperty("captureStopToPasteMs", static_cast<int>(stopToPaste * 1000));
    RecordProperty("fieldText", *typed);
    // A microphone whose feed fell behind the speech says so here, beside the product's own figures.
    EXPECT_LE(stopToPaste, 0.3) << *typed << "\n" << feed_ << "\n" << log;
    EXPECT_GE(lowerWords(*typed).size(), lowerWords(spoken).size() - 1) << *typed;
    const std::string engineLog = readWholeFile(shell_->engineLog());
    EXPECT_NE(engineLog.find("answered from its stream's final"), std::string::npos) << feed_ << "\n" << engineLog;
    // The delivery log says how the road went: the stream ended beside the request, which named it
    // and was answered from its final.
    EXPECT_NE(log.find(" answered from its final"), std::string::npos) << log;
    EXPECT_TRUE(orvel::testsupport::eventually([&] {
        return shell_->deliveryLogText().find("whole-file road: the stream ended in ") != std::string::npos;
    })) << shell_->deliveryLogText();
}

// A word said again after the speaker's pause at a clause's end lands with the comma the pause means
// ('whatever you do, do not'), not cut to one copy.
TEST_F(StreamedRoadTest, AWordSaidAgainAfterAPauseLandsWithTheCommaThePauseMeans) {
    const fs::path first = scratch_ / "clause-1.wav";
    const fs::path second = scratch_ / "clause-2.wav";
    // flite's awb voice, the one the recogniser hears word for word here; its own quiet between the
    // halves is about a quarter of a second.
    ASSERT_TRUE(orvel::testsupport::fliteSpeech("whatever you do", first.string(), "awb"));
    ASSERT_TRUE(orvel::testsupport::fliteSpeech("do not press the red button", second.string(), "awb"));
    const fs::path raw = scratch_ / "clause.raw";
    sh("sox '" + first.string() + "' '" + second.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
       raw.string() + "' pad 0.8 0.5");
    const auto typed = dictated("home-clause-pause", "pocketsphinx", raw, "final delivery: ", 3s);
    ASSERT_TRUE(typed) << failure();
    EXPECT_EQ(*typed, "Whatever you do, do not press the red button.") << failure();
}

// Learning from the streamed road: the user corrects a word of a streamed dictation in the field;
// the rule is written to the dictionary and the banner offers Undo, which takes it back.
TEST_F(StreamedRoadTest, ACorrectionOfAStreamedDictationIsLearnedWithABannerAndUndo) {
    const auto typed = dictated("home-learning", "test-tones", longTones(scratch_));
    ASSERT_TRUE(typed) << failure();
    auto& shell = *shell_;
    auto& field = *field_;
    const auto at = typed->find("quick brown");
    ASSERT_NE(at, std::string::npos) << *typed;
    // As the user would: the caret after "quick brown", the two words taken out, one typed in.
    std::string keys = "xdotool key --delay 40 ctrl+End";
    for (std::size_t i = at + 11; i < typed->size(); ++i) keys += " Left";
    for (int i = 0; i < 11; ++i) keys += " BackSpace";
    sh(keys);
    sh("xdotool type --delay 40 Quickbrown");
    std::string corrected = *typed;
    corrected.replace(at, 11, "Quickbrown");
    ASSERT_TRUE(eventually([&] { return field.field() == corrected; }, 10s)) << field.field();
    std::this_thread::sleep_for(2500ms);
    sh("xdotool key --delay 40 ctrl+a BackSpace");

    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("banner shown frame="); }, 20s))
        << (shell.deliveryLogText() + shell.output());
    EXPECT_EQ(
        rows((shell.dataFolder() / "dictionary.store"), "SELECT original_text, replacement_text FROM word_replacement"),
        (std::vector<std::string>{"quick brown|Quickbrown"}));
    std::this_thread::sleep_for(500ms);
    screenshot("streamed-learned-banner.png");
    const auto banner = geometry("search --name 'Orvel learned term'");
    ASSERT_TRUE(banner);
    sh("xdotool mousemove " + std::to_string(banner->x + banner->width - 44) + " " +
       std::to_string(banner->y + banner->height / 2) + " sleep 0.3 click 1");
    EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("learning: undo removed 1"); }, 10s))
        << (shell.deliveryLogText() + shell.output());
    EXPECT_TRUE(rows((shell.dataFolder() / "dictionary.store"), "SELECT * FROM word_replacement").empty());
}

}  // namespace

// After a real dictation, the diagnostics report (as a bug report carries it, and as the full export)
// holds none of the dictated words, no home path and no login name, and every section.
TEST_F(ShellDesktopTest, DiagnosticsAfterADictationHoldNoneOfItsWords) {
    const fs::path speech = tonesFor(scratch_, kSpokenWords);
    const fs::path home = scratch_ / "home";
    ShellProcess shell(home);
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    speakHoldingTheKey(speech);
    const auto [row, typed] = deliveredRow(shell, field);
    ASSERT_TRUE(row) << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(row->text, kSpokenWords);

    const std::string run = "env -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_DOWNLOAD_DIR HOME='" +
                            home.string() + "' '" + ORVEL_DIAGNOSTICS_PROGRAM + "'";
    auto capture = [](const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    };
    const std::string bug = capture(run + " --bug");
    std::string exportedPath = capture(run + " --export");
    if (!exportedPath.empty() && exportedPath.back() == '\n') exportedPath.pop_back();
    EXPECT_EQ(exportedPath.rfind((home / "Downloads").string(), 0), 0u) << exportedPath;
    const std::string exported = readWholeFile(exportedPath);
    const char* login = std::getenv("USER");
    for (const std::string& report : {bug, exported}) {
        ASSERT_FALSE(report.empty());
        for (const char* section : {"=== Orvel diagnostics ===", "\nExported: ", "\nApp: ", "\nSystem: ",
                                    "\nOther copies of Orvel on this computer:", "\n--- Unified log (subsystems ",
                                    "\n--- orvel-engine.log ---\n", "\n--- Deliberately not included ---\n",
                                    "Send one only after looking at it and deciding to.\n"})
            EXPECT_NE(report.find(section), std::string::npos) << section;
        for (const char* word : {"twenty", "percent", "25%"}) EXPECT_EQ(report.find(word), std::string::npos) << word;
        EXPECT_EQ(report.find(home.string()), std::string::npos);
        EXPECT_EQ(report.find("/home/"), std::string::npos);
        if (login && std::string(login).size() > 2) {
            EXPECT_EQ(report.find(std::string(" ") + login + " "), std::string::npos);
        }
    }
    // The engine log of this run was read, not missing.
    EXPECT_EQ(bug.find("Not found at"), std::string::npos) << bug;
}

// Streamed sentences polished in place while the dictation goes on: three spoken sentences with
// pauses (the recogniser closes a sentence where the speaker paused), and a polish server behind the
// engine that answers each request with its words capitalised, so two capitalised words in a row in
// the field were swapped in after they were typed raw. The key is held throughout, as on the
// default road.
namespace {

fs::path spokenSentences(const fs::path& folder) {
    const std::vector<std::string> sentences = {"the weather is very nice today",
                                                "we need twenty five percent more time",
                                                "please send the report tomorrow morning"};
    std::string parts;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = folder / ("sentence" + std::to_string(i) + ".wav");
        if (!orvel::testsupport::fliteSpeech(sentences[i], wav.string())) return {};
        const fs::path paused = folder / ("paused" + std::to_string(i) + ".wav");
        sh("sox '" + wav.string() + "' '" + paused.string() + "' pad 0 1.5");
        parts += " '" + paused.string() + "'";
    }
    const fs::path joined = folder / "sentences.wav";
    const fs::path raw = folder / "sentences.raw";
    sh("sox" + parts + " '" + joined.string() + "'");
    // The pauses are lifted off digital zero, which the recorder would take for a capture dropout.
    sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() +
       "' pad 0.6 2 dcshift 0.0001");
    return raw;
}

// Two words in a row that both open with a capital ("I" aside): only the polish writes that here.
bool hasCapitalisedPair(const std::string& text) {
    std::istringstream words(text);
    std::string previous, word;
    auto capital = [](const std::string& w) { return w.size() > 1 && w[0] >= 'A' && w[0] <= 'Z'; };
    while (words >> word) {
        if (capital(previous) && capital(word)) return true;
        previous = word;
    }
    return false;
}

std::string capitalisedWords(const std::string& text) {
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i)
        if ((i == 0 || out[i - 1] == ' ') && out[i] >= 'a' && out[i] <= 'z')
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
    return out;
}

// The transcript of a polish request, as the polish prompt wraps it.
std::string transcriptOf(const std::string& body) {
    const auto request = nlohmann::json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("messages")) return {};
    std::string user;
    for (const auto& message : request["messages"])
        if (message.value("role", "") == "user") user = message.value("content", "");
    const std::string open = "<TRANSCRIPT>\n", close = "\n</TRANSCRIPT>";
    const auto from = user.rfind(open);
    const auto to = user.rfind(close);
    if (from == std::string::npos || to == std::string::npos || to < from + open.size()) return user;
    return user.substr(from + open.size(), to - from - open.size());
}

// The shell's environment for a streamed dictation on PocketSphinx polished by the stub server.
std::vector<std::string> streamedOnPocketSphinxPolishedBy(const orvel::testsupport::StubChatServer& server) {
    return {"ORVEL_SPEECH_BACKEND=pocketsphinx",
            "ORVEL_POLISH_SERVER_URL=http://127.0.0.1:" + std::to_string(server.port())};
}

}  // namespace

TEST_F(ShellDesktopTest, StreamedSentencesArePolishedInPlaceWhileDictatingAndTheRowEqualsTheField) {
    // The first answer waits until the test has seen the raw sentence in the field.
    std::atomic<bool> firstAnswerMayGo{false};
    orvel::testsupport::StubChatServer server;
    server.answerWith([&firstAnswerMayGo](const std::string& body) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!firstAnswerMayGo && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
        return capitalisedWords(transcriptOf(body));
    });
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "needs flite and sox";
    const fs::path speech = spokenSentences(scratch_);
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 10 * 32000);
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       streamedOnPocketSphinxPolishedBy(server));
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    // The key is held while the microphone hears the sentences; the field is read every 250 ms.
    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key);
    std::vector<std::string> seen;
    std::string rawSentence;
    bool shotInPlace = false;
    {
        PacedMicrophone microphone(speech);
        while (!microphone.done()) {
            const std::string now = field.field();
            if (seen.empty() || now != seen.back()) seen.push_back(now);
            if (!firstAnswerMayGo && !server.requests().empty() && !now.empty()) {
                rawSentence = now;  // a sentence is being polished: what stands in the field is raw
                firstAnswerMayGo = true;
            }
            if (!shotInPlace && hasCapitalisedPair(now)) {
                shotInPlace = true;
                screenshot("streamed-polished-in-place.png");
            }
            std::this_thread::sleep_for(250ms);
        }
    }
    std::this_thread::sleep_for(300ms);
    sh("xdotool keyup " + key);
    firstAnswerMayGo = true;
    screenshot("streamed-polished-at-release.png");

    // While recording, a sentence stood raw in the field and then capitalised in its place.
    const std::string log = readWholeFile(shell.deliveryLog());
    std::string snapshots;
    for (const auto& text : seen) snapshots += "  [" + text + "]\n";
    ASSERT_FALSE(rawSentence.empty()) << "no sentence was sent to the polish while recording\n"
                                      << snapshots << log << shell.output();
    EXPECT_FALSE(hasCapitalisedPair(rawSentence)) << rawSentence;
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), hasCapitalisedPair))
        << "no sentence was swapped while recording\n"
        << snapshots << log;
    EXPECT_NE(log.find("deliver: sentence chars="), std::string::npos) << log;

    // Once the remainder is polished too, the field and the filed row agree.
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("final delivery: streamed") != std::string::npos; }, 30s))
        << readWholeFile(shell.deliveryLog());
    std::optional<FiledRow> row;
    std::string typed;
    EXPECT_TRUE(eventually(
        [&] {
            row = newestRow(shell.historyStore());
            typed = field.field();
            return row && !typed.empty() && row->delivered == typed && typed == capitalisedWords(typed);
        },
        20s))
        << "row: " << (row ? row->delivered : "none") << "\nfield: " << typed << "\n"
        << readWholeFile(shell.deliveryLog());
    EXPECT_NE(typed.find("Weather"), std::string::npos) << typed;
    EXPECT_EQ(readWholeFile(shell.deliveryLog()).find("dictation cancelled"), std::string::npos);
    EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();
    screenshot("streamed-polished-final.png");
}

// A key pressed after the release keeps the finish-time polish from replacing the end: the polish
// server holds its answers after the release until the key is down, the end stays as typed with
// the user's key after it, and the row keeps what the dictation typed.
TEST_F(ShellDesktopTest, AKeyPressedAfterTheReleaseKeepsTheFinishPolishFromReplacingTheEnd) {
    std::atomic<bool> released{false}, mayAnswer{false};
    std::atomic<int> heldAfterRelease{0};
    orvel::testsupport::StubChatServer server;
    server.answerWith([&](const std::string& body) {
        if (released) ++heldAfterRelease;
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (released && !mayAnswer && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
        return capitalisedWords(transcriptOf(body));
    });
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "needs flite and sox";
    // Two sentences, the key let go right after the second: its end is still to come at the release.
    const std::vector<std::string> sentences = {"the weather is very nice today",
                                                "we need twenty five percent more time"};
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const fs::path wav = scratch_ / ("sentence" + std::to_string(i) + ".wav");
        ASSERT_TRUE(orvel::testsupport::fliteSpeech(sentences[i], wav.string()));
    }
    const fs::path first = scratch_ / "sentence0.wav", padded = scratch_ / "padded0.wav";
    sh("sox '" + first.string() + "' '" + padded.string() + "' pad 0 1.5");
    const fs::path raw = scratch_ / "two.raw";
    sh("sox '" + padded.string() + "' '" + (scratch_ / "sentence1.wav").string() +
       "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.6 0.2 dcshift 0.0001");
    ShellProcess shell(scratch_ / "home", R"({"primaryRecordingShortcutMode": "hold"})",
                       streamedOnPocketSphinxPolishedBy(server));
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    const std::string key = keyCode(XK_Alt_R);
    sh("xdotool keydown " + key);
    {
        PacedMicrophone microphone(raw);
        while (!microphone.done()) std::this_thread::sleep_for(100ms);
    }
    released = true;
    sh("xdotool keyup " + key);
    // The finish polish starts right after the landing of the last paste has been checked; the key
    // comes well inside its 3 s window.
    ASSERT_TRUE(eventually(
        [&] { return readWholeFile(shell.deliveryLog()).find("verify pass (chars=") != std::string::npos; }, 30s))
        << readWholeFile(shell.deliveryLog());
    ASSERT_TRUE(eventually([&] { return heldAfterRelease > 0; }, 10s)) << "no polish was asked for after the release\n"
                                                                       << readWholeFile(shell.deliveryLog());
    sh("xdotool type --delay 0 x");
    // The key has reached the desktop before the answer may come.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string now = field.field();
            return !now.empty() && now.back() == 'x';
        },
        10s))
        << field.field();
    const std::size_t pastesBeforeAnswer = occurrences(readWholeFile(shell.deliveryLog()), "paste: focus");
    mayAnswer = true;

    // The finish polish stands down, whichever it notices first: the key, or the field no longer
    // ending with the dictation. Either way nothing is re-pasted.
    std::string log;
    ASSERT_TRUE(eventually(
        [&] {
            log = readWholeFile(shell.deliveryLog());
            return log.find("finish polish abandoned: he pressed a key or clicked after the final delivery") !=
                       std::string::npos ||
                   log.find("finish polish refused: the field no longer ends with this dictation") != std::string::npos;
        },
        10s))
        << log;
    std::optional<FiledRow> row;
    std::string typed;
    ASSERT_TRUE(eventually(
        [&] {
            row = newestRow(shell.historyStore());
            typed = field.field();
            return row && !row->delivered.empty() && typed == row->delivered + "x";
        },
        10s))
        << "row: " << (row ? row->delivered : "none") << "\nfield: " << typed << "\n"
        << readWholeFile(shell.deliveryLog());
    // The end was not replaced: the second sentence stands as typed, his key after it, nothing pasted.
    EXPECT_NE(typed.find("need"), std::string::npos) << typed;
    EXPECT_EQ(occurrences(readWholeFile(shell.deliveryLog()), "paste: focus"), pastesBeforeAnswer)
        << readWholeFile(shell.deliveryLog());
    EXPECT_EQ(field.field(), typed);
    screenshot("streamed-finish-polish-abandoned.png");
}
