// The desktop session ending under the application, as at logout: the X server it runs on goes
// away. The application ends, every time, with status 0, and its engine with it (logged as on quit),
// instead of leaving the engine running without a parent, hanging or crashing. An application that
// is killed outright leaves no engine either, and the X server's end at any moment of the launch,
// from its first connection on, ends it the same way. A logout in the middle of a dictation keeps
// what was heard so far, and the next launch files it in History.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/xdg_paths.h"
#include "app/text/unicode_text.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/field_window.h"
#include "testsupport/flite_speech.h"
#include "testsupport/shell_program.h"
#include "testsupport/sqlite_file.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::eventually;
using orvel::testsupport::ShellProgram;

// An X server of the test's own, so the test can end it under the application.
class OwnXServer {
public:
    OwnXServer() {
        int numberPipe[2];
        if (::pipe(numberPipe) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(numberPipe[0]);
            const std::string fd = std::to_string(numberPipe[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(numberPipe[1]);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        pollfd entry{numberPipe[0], POLLIN, 0};
        char c;
        while (::poll(&entry, 1, 10000) > 0 && ::read(numberPipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(numberPipe[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~OwnXServer() { end(); }
    const std::string& display() const { return display_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Every thread with an X connection of its own (the recording keys' reader, the input watch) and Qt
// meet the server's end at once: each time, one of them ends the process, after the engine.
TEST(SessionEndDesktopTest, TheApplicationAndItsEngineEndEveryTimeTheXServerGoesAway) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-session-end-" + std::to_string(std::random_device{}()));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        OwnXServer x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ShellProgram shell(scratch / ("home-" + std::to_string(round)), ShellProgram::pastTheSetupGuide("{}"),
                           {"DISPLAY=" + x.display(), "ORVEL_SPEECH_BACKEND=test-tones"});
        // The engine is spawned after the launch sequence, which starts the keys and the input watch.
        const auto engine = shell.waitForEngine();
        ASSERT_TRUE(engine) << shell.output();

        x.end();
        const auto status = shell.waitForExit(10s);
        ASSERT_TRUE(status) << "the application outlived its X server\n" << shell.output();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended with wait status " << *status << "\n"
                                                                     << shell.output();
        EXPECT_TRUE(eventually([&] { return !orvel::testsupport::running(*engine); }, 5s))
            << "the engine outlived the application\n"
            << shell.output();
        EXPECT_NE(shell.output().find("Shutting down engine sidecar"), std::string::npos) << shell.output();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// The processes whose environment names `home` (the application and whatever it started).
std::vector<pid_t> processesOf(const fs::path& home) {
    std::vector<pid_t> found;
    const std::string wanted = "HOME=" + home.string();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0'))
            if (variable == wanted) found.push_back(std::stoi(name));
    }
    return found;
}

// Whether the application holds its first X connection: its main thread blocks the termination
// signals (a thread of their own takes them) right after opening it. The server's count of sockets
// rises earlier, at the accept: a server ended then, before it answered the handshake, leaves the
// application no display ever, and it says it cannot connect.
bool holdsItsFirstConnection(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// From the application's first X connection on, the server may go at any moment (a login launch
// meeting a logout): before the toolkit has its display, while it makes it, and while the
// application is being built, it ends with status 0 and leaves nothing running.
TEST(SessionEndDesktopTest, TheXServerEndedDuringTheLaunchEndsItWithStatusZero) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-launch-end-" + std::to_string(std::random_device{}()));
    sigset_t own;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &own), 0);
    ASSERT_FALSE(::sigismember(&own, SIGTERM)) << "the application would start with SIGTERM blocked already";
    const std::chrono::milliseconds moments[] = {0ms, 5ms, 20ms, 60ms, 200ms};
    for (const auto after : moments) {
        SCOPED_TRACE("ended " + std::to_string(after.count()) + " ms after the first connection");
        OwnXServer x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        const fs::path home = scratch / ("home-" + std::to_string(after.count()));
        ShellProgram shell(home, ShellProgram::pastTheSetupGuide("{}"),
                           {"DISPLAY=" + x.display(), "ORVEL_SPEECH_BACKEND=test-tones"});
        ASSERT_TRUE(eventually([&] { return holdsItsFirstConnection(shell.pid()) || shell.ended(); }, 20s, 1ms))
            << "the application never connected\n"
            << shell.output();
        std::this_thread::sleep_for(after);
        x.end();
        const auto status = shell.waitForExit(10s);
        ASSERT_TRUE(status) << "the application outlived its X server\n" << shell.output();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended with wait status " << *status << "\n"
                                                                     << shell.output();
        EXPECT_TRUE(eventually([&] { return processesOf(home).empty(); }, 5s))
            << "a process of the application outlived it\n"
            << shell.output();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// SIGKILL leaves the application no quit path at all: its engine ends with it all the same.
TEST(SessionEndDesktopTest, AKilledApplicationLeavesNoEngine) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-killed-" + std::to_string(std::random_device{}()));
    {
        ShellProgram shell(scratch / "home", ShellProgram::pastTheSetupGuide("{}"),
                           {"ORVEL_SPEECH_BACKEND=test-tones"});
        const auto engine = shell.waitForEngine();
        ASSERT_TRUE(engine) << shell.output();
        ASSERT_EQ(::kill(shell.pid(), SIGKILL), 0);
        EXPECT_TRUE(shell.waitForExit(5s));
        EXPECT_TRUE(eventually([&] { return !orvel::testsupport::running(*engine); }, 5s))
            << "the engine outlived its killed application";
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// The single-copy files of the application's runtime folder (its lock, running record and socket).
std::vector<std::string> singleCopyFiles(const fs::path& runtimeFolder) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(runtimeFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("orvel-", 0) == 0 &&
            (name.ends_with(".lock") || name.ends_with(".running") || name.ends_with(".sock")))
            found.push_back(name);
    }
    return found;
}

// A termination signal at rest ends the application cleanly: it leaves no single-copy file behind.
TEST(SessionEndDesktopTest, ATerminationSignalAtRestLeavesNoSingleCopyFile) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-tidy-end-" + std::to_string(std::random_device{}()));
    const fs::path runtimeFolder = scratch / "run";
    ASSERT_TRUE(orvel::runtime::Paths::ensurePrivateFolder(runtimeFolder));
    {
        ShellProgram shell(scratch / "home", ShellProgram::pastTheSetupGuide("{}"),
                           {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_RUNTIME_DIR=" + runtimeFolder.string()});
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        ASSERT_EQ(singleCopyFiles(runtimeFolder).size(), 3u) << shell.output();
        ASSERT_EQ(::kill(shell.pid(), SIGTERM), 0);
        const auto status = shell.waitForExit(15s);
        ASSERT_TRUE(status) << shell.output();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended with wait status " << *status;
        EXPECT_EQ(singleCopyFiles(runtimeFolder), std::vector<std::string>{});
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// How a logout ends the application: the session manager's SIGTERM, a hang-up of its session, or
// the X server going away.
enum class LogoutBy { terminationSignal, hangUp, xServerEnd };

class LogoutMidDictationDesktopTest : public ::testing::TestWithParam<LogoutBy> {};

// A dictation started by the desktop's key binding (a toggle, so no key is held), four seconds of
// speech heard, then the logout: the next launch files what was said.
TEST_P(LogoutMidDictationDesktopTest, WhatWasHeardIsFiledAtTheNextLaunch) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-logout-" + std::to_string(std::random_device{}()));
    const fs::path home = scratch / "home";
    fs::create_directories(scratch);
    // Fourteen words of 0.3 s: four seconds of speech.
    const std::string words = "hello world orvel dictation test the quick brown fox we need more hello world";
    const fs::path speech = orvel::testsupport::tonesFor(scratch, words, "0.6", "0.2");
    const std::string settings = ShellProgram::pastTheSetupGuide(R"({"InputMode": "wholeDictation"})");
    const fs::path unfinished = home / ".local/share/com.orvelapp.orvel/Recordings/Unfinished";
    const auto staged = [&] {
        std::error_code error;
        return fs::is_directory(unfinished, error) ? std::distance(fs::directory_iterator(unfinished, error), {}) : 0;
    };
    {
        std::optional<OwnXServer> x;
        std::vector<std::string> environment{"ORVEL_SPEECH_BACKEND=test-tones"};
        if (GetParam() == LogoutBy::xServerEnd) {
            x.emplace();
            ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
            environment.push_back("DISPLAY=" + x->display());
        }
        ShellProgram shell(home, settings, environment);
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "start"), 0)
            << orvel::testsupport::readWholeFile(home / "command.log");
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 20s))
            << shell.deliveryLogText();
        {
            orvel::testsupport::PacedMicrophone microphone(speech);
            ASSERT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        ASSERT_EQ(staged(), 0) << "staged before the logout";
        switch (GetParam()) {
            case LogoutBy::terminationSignal: ASSERT_EQ(::kill(shell.pid(), SIGTERM), 0); break;
            case LogoutBy::hangUp: ASSERT_EQ(::kill(shell.pid(), SIGHUP), 0); break;
            case LogoutBy::xServerEnd: x->end(); break;
        }
        const auto status = shell.waitForExit(15s);
        ASSERT_TRUE(status) << "the application outlived the logout\n" << shell.output();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended with wait status " << *status;
        EXPECT_EQ(staged(), 1) << shell.deliveryLogText();
        EXPECT_EQ(orvel::testsupport::historyRowCount(shell.historyStore()), 0);
    }
    {
        ShellProgram shell(home, settings, {"ORVEL_SPEECH_BACKEND=test-tones"});
        EXPECT_TRUE(eventually([&] { return orvel::testsupport::historyRowCount(shell.historyStore()) == 1; }, 90s))
            << shell.deliveryLogText() << shell.output();
        EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("history: recovered an unfinished dictation"); }, 20s))
            << shell.deliveryLogText();
        const std::string filed =
            orvel::testsupport::firstValueOnFile(shell.historyStore(), "SELECT ZTEXT FROM ZTRANSCRIPTION");
        EXPECT_NE(orvel::text::toLower(filed).find(words), std::string::npos) << filed;
        EXPECT_TRUE(eventually([&] { return staged() == 0; }, 20s));
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// The launch notice offers the end of the dictation; pressed (with the mouse, or reached with F6
// and Return), the clipboard holds what the field lacks: the end of what History holds, not all of it.
enum class Press { click, keys };
void pressCopyTheEnd(const ShellProgram& shell, orvel::testsupport::QtFieldWindow& elsewhere, const std::string& filed,
                     Press press) {
    orvel::testsupport::AccessibilityTree tree;
    std::optional<orvel::testsupport::Element> button;
    ASSERT_TRUE(eventually(
        [&] {
            button = tree.first(shell.pid(), "Copy the end of the dictation to the clipboard");
            return button && button->onScreen();
        },
        20s))
        << shell.output();
    if (press == Press::click)
        orvel::testsupport::sh("xdotool mousemove " + std::to_string(button->centreX()) + " " +
                               std::to_string(button->centreY()) + " click 1");
    else
        orvel::testsupport::sh("xdotool key F6 sleep 0.3 key Return");
    std::string copied;
    EXPECT_TRUE(eventually(
        [&] {
            copied = elsewhere.clipboard();
            return !copied.empty() && filed.ends_with(copied);
        },
        15s))
        << "filed: " << filed << "\ncopied: " << copied << "\n"
        << shell.output();
    EXPECT_LT(copied.size(), filed.size()) << copied;
    EXPECT_TRUE(shell.deliveryLogHas("notice: copied")) << shell.deliveryLogText();
    EXPECT_TRUE(eventually(
        [&] { return shell.output().find("The end of the dictation is in your clipboard") != std::string::npos; }, 10s))
        << shell.output();
}

// A streamed dictation the session's end cuts short while it types into a field, in hold mode: the
// speech, long enough that typing begins while the user still speaks and holds the key, and what
// the next launch, which files the whole of it, must say.
class SessionEndWhileTypingDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
        scratch_ = fs::temp_directory_path() / ("orvel-end-while-typing-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
        const fs::path wav = scratch_ / "speech.wav";
        ASSERT_TRUE(orvel::testsupport::fliteSpeech(
            "good morning everyone today we will meet the marketing team and we need twenty five percent more time "
            "for the presentation and then we will go to lunch",
            wav.string()));
        speech_ = scratch_ / "speech.raw";
        orvel::testsupport::sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
                               speech_.string() + "' pad 0.8 1.5");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    static std::string settings() {
        return ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})");
    }
    // The next launch files the dictation and says the end of it is in History, not in the field
    // (never only that it is in History); the text filed.
    static std::string expectTheEndSaidToBeInHistory(ShellProgram& shell) {
        EXPECT_TRUE(eventually([&] { return orvel::testsupport::historyRowCount(shell.historyStore()) == 1; }, 90s))
            << shell.deliveryLogText() << shell.output();
        EXPECT_TRUE(eventually(
            [&] { return shell.output().find("the end of it is in History, not in the field") != std::string::npos; },
            30s))
            << shell.output();
        EXPECT_EQ(shell.output().find("it is in History\n"), std::string::npos) << shell.output();
        return orvel::testsupport::firstValueOnFile(shell.historyStore(),
                                                    "SELECT COALESCE(ZENHANCEDTEXT, ZTEXT) FROM ZTRANSCRIPTION");
    }

    fs::path scratch_, speech_;
};

// The session manager's signal comes while the field is being typed into: the field keeps the
// start, and the next launch says the end is in History and offers to copy it.
TEST_F(SessionEndWhileTypingDesktopTest, ALogoutAfterTypingBeganLeavesTheEndInHistoryNotInTheField) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        const fs::path home = scratch_ / ("home-" + std::to_string(signal));
        std::string typed;
        {
            ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
            ASSERT_TRUE(shell.waitForEngine()) << shell.output();
            orvel::testsupport::QtFieldWindow field;
            ASSERT_EQ(field.line(), "ready");
            const std::string key = orvel::testsupport::recordingKey();
            orvel::testsupport::sh("xdotool keydown " + key);
            {
                orvel::testsupport::PacedMicrophone microphone(speech_);
                ASSERT_TRUE(microphone.playing());
                // Typing has begun while the user still speaks and holds the key: the logout comes now.
                const bool began = eventually([&] { return !field.field().empty(); }, 30s);
                const bool signalled = began && ::kill(shell.pid(), signal) == 0;
                const bool ended = signalled && shell.waitForExit(15s).has_value();
                orvel::testsupport::sh("xdotool keyup " + key);
                ASSERT_TRUE(began) << shell.deliveryLogText();
                ASSERT_TRUE(ended) << shell.output();
            }
            typed = field.field();
            EXPECT_TRUE(shell.deliveryLogHas("characters were typed before the end")) << shell.deliveryLogText();
            EXPECT_EQ(orvel::testsupport::historyRowCount(shell.historyStore()), 0);
        }
        ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
        orvel::testsupport::QtFieldWindow elsewhere;  // the user works on, and reads the clipboard here
        ASSERT_EQ(elsewhere.line(), "ready");
        const std::string filed = expectTheEndSaidToBeInHistory(shell);
        EXPECT_GT(filed.size(), typed.size()) << "filed: " << filed << "\ntyped: " << typed;
        pressCopyTheEnd(shell, elsewhere, filed, signal == SIGTERM ? Press::click : Press::keys);
    }
}

// Released after typing began, the tail still being typed when the logout comes: the recording
// staged at the release is filed at the next launch, which says the end is in History and not in
// the field, as a logout before the release does.
TEST_F(SessionEndWhileTypingDesktopTest, ALogoutWhileTheTailIsTypedLeavesTheEndInHistoryNotInTheField) {
    const fs::path home = scratch_ / "home";
    std::string typed;
    {
        ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        orvel::testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        const std::string key = orvel::testsupport::recordingKey();
        orvel::testsupport::sh("xdotool keydown " + key);
        {
            orvel::testsupport::PacedMicrophone microphone(speech_);
            ASSERT_TRUE(microphone.playing());
            const bool began = eventually([&] { return !field.field().empty(); }, 30s);
            orvel::testsupport::sh("xdotool keyup " + key);
            ASSERT_TRUE(began) << shell.deliveryLogText();
            // The release is taken (the recording staged, the tail on its way): the logout comes now.
            ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: transcribing"); }, 10s, 5ms))
                << shell.deliveryLogText();
            ASSERT_EQ(::kill(shell.pid(), SIGTERM), 0);
            ASSERT_TRUE(shell.waitForExit(15s).has_value()) << shell.output();
        }
        typed = field.field();
        ASSERT_FALSE(shell.deliveryLogHas("final delivery:")) << "the tail was typed before the logout came\n"
                                                              << shell.deliveryLogText();
        EXPECT_TRUE(shell.deliveryLogHas("ending while the tail was typed")) << shell.deliveryLogText();
        EXPECT_EQ(orvel::testsupport::historyRowCount(shell.historyStore()), 0);
    }
    ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    orvel::testsupport::QtFieldWindow elsewhere;
    ASSERT_EQ(elsewhere.line(), "ready");
    const std::string filed = expectTheEndSaidToBeInHistory(shell);
    EXPECT_GT(filed.size(), typed.size()) << "filed: " << filed << "\ntyped: " << typed;
    pressCopyTheEnd(shell, elsewhere, filed, Press::keys);
}

// The X server going away while a streamed dictation types into a field on it: the field goes
// with the server, and the next launch, on another display, says the end is in History and not in
// the field.
TEST_F(SessionEndWhileTypingDesktopTest, TheXServerEndingAfterTypingBeganLeavesTheEndInHistoryNotInTheField) {
    const fs::path home = scratch_ / "home";
    {
        OwnXServer x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=pocketsphinx", "DISPLAY=" + x.display()});
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        // The field is a window on that server: it starts with this process's display pointed there.
        const std::string ownDisplay = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        ::setenv("DISPLAY", x.display().c_str(), 1);
        std::optional<orvel::testsupport::QtFieldWindow> field;
        field.emplace();
        ::setenv("DISPLAY", ownDisplay.c_str(), 1);
        ASSERT_EQ(field->line(), "ready");
        const std::string xdotool = "DISPLAY=" + x.display() + " xdotool ";
        const std::string key = orvel::testsupport::recordingKey();
        orvel::testsupport::sh(xdotool + "keydown " + key);
        {
            orvel::testsupport::PacedMicrophone microphone(speech_);
            ASSERT_TRUE(microphone.playing());
            const bool began = eventually([&] { return !field->field().empty(); }, 30s);
            ASSERT_TRUE(began) << shell.deliveryLogText();
            x.end();
            ASSERT_TRUE(shell.waitForExit(15s).has_value()) << shell.output();
        }
        field.reset();
        EXPECT_TRUE(shell.deliveryLogHas("characters were typed before the end")) << shell.deliveryLogText();
        EXPECT_EQ(orvel::testsupport::historyRowCount(shell.historyStore()), 0);
    }
    ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    expectTheEndSaidToBeInHistory(shell);
}

INSTANTIATE_TEST_SUITE_P(Logouts, LogoutMidDictationDesktopTest,
                         ::testing::Values(LogoutBy::terminationSignal, LogoutBy::hangUp, LogoutBy::xServerEnd),
                         [](const auto& info) {
                             switch (info.param) {
                                 case LogoutBy::terminationSignal: return std::string("Sigterm");
                                 case LogoutBy::hangUp: return std::string("Sighup");
                                 case LogoutBy::xServerEnd: return std::string("XServerEnd");
                             }
                             return std::string();
                         });

}  // namespace
