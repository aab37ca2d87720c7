// A dictation started and ended by a command, as a key the desktop binds to `OrvelShell --dictation
// ...` runs it: each command is a second launch of the application, which hands it to the running
// copy and ends. The recording shows the indicator, hears the pipe microphone at speaking pace and
// delivers into the field in front, as the recording key does; cancel discards. A launch with a
// command and no running copy starts the application, then runs the command. While a launch
// question is open a dictation asked for is refused with a notice and never run after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "orvel_build_paths.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using namespace std::chrono_literals;

std::optional<int> commandLaunch(const fs::path& home, const std::string& word) {
    return orvel::testsupport::dictationCommandLaunch(home, word);
}

bool pillShown() {
    return !commandOutput("xdotool search --onlyvisible --name 'Orvel recording indicator' 2>/dev/null").empty();
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class DictationCommandDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
        scratch_ = fs::temp_directory_path() / ("orvel-command-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
        speech_ = orvel::testsupport::tonesFor(scratch_, "hello world test", "0.6", "1.0");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    static std::string settings() {
        return orvel::testsupport::ShellProgram::pastTheSetupGuide(
            R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})");
    }
    // The microphone hears the speech at speaking pace, once the recording listens.
    void speak(orvel::testsupport::ShellProgram& shell, std::size_t listening) {
        ASSERT_TRUE(
            eventually([&] { return count(shell.deliveryLogText(), "pill stage: listening") == listening; }, 20s))
            << shell.deliveryLogText();
        EXPECT_TRUE(eventually(pillShown, 5s)) << "no indicator while recording";
        orvel::testsupport::PacedMicrophone microphone(speech_);
        ASSERT_TRUE(microphone.playing());
        microphone.waitUntilDone();
    }

    fs::path scratch_, speech_;
};

TEST_F(DictationCommandDesktopTest, CommandsFromAnotherProcessStartAndEndDictationsThatLandInTheField) {
    const fs::path home = scratch_ / "home";
    orvel::testsupport::ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::QtFieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const auto commands = [&] { return orvel::testsupport::readWholeFile(home / "command.log"); };

    // Hold to talk: the caller sends start at the press and stop at the release.
    ASSERT_EQ(commandLaunch(home, "start"), 0) << commands();
    speak(shell, 1);
    ASSERT_EQ(commandLaunch(home, "stop"), 0) << commands();
    std::string typed;
    ASSERT_TRUE(eventually([&] { return (typed = field.field()) == "hello world test"; }, 30s))
        << typed << "\n"
        << shell.deliveryLogText();

    // A toggle starts, the next ends; the second dictation is separated from the first.
    ASSERT_TRUE(eventually([&] { return count(shell.deliveryLogText(), "pill stage: idle") >= 2; }, 20s));
    ASSERT_EQ(commandLaunch(home, "toggle"), 0) << commands();
    speak(shell, 2);
    ASSERT_EQ(commandLaunch(home, "toggle"), 0) << commands();
    EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "hello world test hello world test"; }, 30s))
        << typed << "\n"
        << shell.deliveryLogText();

    // Cancel discards the recording: nothing more is typed.
    ASSERT_TRUE(eventually([&] { return count(shell.deliveryLogText(), "pill stage: idle") >= 3; }, 20s));
    ASSERT_EQ(commandLaunch(home, "start"), 0) << commands();
    ASSERT_TRUE(eventually([&] { return count(shell.deliveryLogText(), "pill stage: listening") == 3; }, 20s));
    ASSERT_EQ(commandLaunch(home, "cancel"), 0) << commands();
    EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("discard: reason=command"); }, 10s))
        << shell.deliveryLogText();
    EXPECT_TRUE(eventually([] { return !pillShown(); }, 10s));
    EXPECT_EQ(field.field(), "hello world test hello world test");
    // No command launch became a second copy, nor showed the main window.
    EXPECT_EQ(shell.output().find("reason=SecondLaunch"), std::string::npos) << shell.output();
    EXPECT_FALSE(shell.ended());
}

// A screen locker raised over the field during a dictation holds the keyboard: at the end no key
// goes out (the paste chord would reach the locker and the words its password entry), the user is
// told, and the text waits on the clipboard and in History for when the screen is back.
TEST_F(DictationCommandDesktopTest, WhileALockerHoldsTheKeyboardTheDictationSendsNoKey) {
    const fs::path home = scratch_ / "home";
    orvel::testsupport::ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::QtFieldWindow field("my own copy", "field");
    ASSERT_EQ(field.line(), "ready");
    const std::size_t problemsFrom = shell.output().size();
    ASSERT_EQ(commandLaunch(home, "start"), 0);
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 20s));
    orvel::testsupport::FieldWindow locker({ORVEL_TEST_KEYBOARD_GRABBER});
    ASSERT_EQ(locker.line(10s), "grabbed");
    speak(shell, 1);
    ASSERT_EQ(commandLaunch(home, "stop"), 0);
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("final delivery:"); }, 30s)) << shell.deliveryLogText();
    const std::string log = shell.deliveryLogText();
    EXPECT_NE(log.find("paste: not sent — another program holds the keyboard"), std::string::npos) << log;
    EXPECT_NE(log.find("posted=no landed=no"), std::string::npos) << log;
    EXPECT_TRUE(
        eventually([&] { return shell.output().find("problem shown:", problemsFrom) != std::string::npos; }, 10s))
        << shell.output();
    EXPECT_EQ(locker.pendingLine(), std::nullopt) << "the locker got a key";
    locker.stop();
    // The screen is back: the field has nothing, the clipboard the dictation.
    EXPECT_EQ(field.field(), "");
    EXPECT_TRUE(eventually([&] { return field.clipboard() == "hello world test"; }, 10s)) << field.clipboard();
}

// The session locked during a dictation, as the desktop's screensaver service says (a stand-in on
// the session bus: the test desktop runs no locker of its own): at the end no key goes out, even
// to the field still under the lock, the text waits on the clipboard and in History, and the user
// is told once the screen is back, not behind the lock where no one sees it.
TEST_F(DictationCommandDesktopTest, WhileTheSessionIsLockedNoKeyGoesOutAndTheUserIsToldOnceTheScreenIsBack) {
    const fs::path home = scratch_ / "home";
    orvel::testsupport::FieldWindow screensaver({ORVEL_TEST_SCREENSAVER});
    ASSERT_EQ(screensaver.line(10s), "ready") << "another screensaver service holds the name";
    orvel::testsupport::ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::QtFieldWindow field("my own copy", "field");
    ASSERT_EQ(field.line(), "ready");
    const std::size_t problemsFrom = shell.output().size();
    ASSERT_EQ(commandLaunch(home, "start"), 0);
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 20s));
    screensaver.send("lock");
    ASSERT_EQ(screensaver.line(10s), "locked");
    speak(shell, 1);
    ASSERT_EQ(commandLaunch(home, "stop"), 0);
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("final delivery:"); }, 30s)) << shell.deliveryLogText();
    const std::string log = shell.deliveryLogText();
    EXPECT_NE(log.find("paste: not sent — the session is locked"), std::string::npos) << log;
    EXPECT_NE(log.find("posted=no landed=no"), std::string::npos) << log;
    EXPECT_NE(log.find("history: row filed"), std::string::npos) << log;
    EXPECT_TRUE(eventually(
        [&] {
            return shell.output().find("problem held until the screen is back:", problemsFrom) != std::string::npos;
        },
        10s))
        << shell.output();
    EXPECT_EQ(shell.output().find("problem shown:", problemsFrom), std::string::npos) << "told behind the lock";
    EXPECT_EQ(field.field(), "");

    screensaver.send("unlock");
    ASSERT_EQ(screensaver.line(10s), "unlocked");
    EXPECT_TRUE(
        eventually([&] { return shell.output().find("problem shown:", problemsFrom) != std::string::npos; }, 10s))
        << shell.output();
    EXPECT_EQ(field.field(), "");
    EXPECT_TRUE(eventually([&] { return field.clipboard() == "hello world test"; }, 10s)) << field.clipboard();
}

// The command goes to the running copy before the launch builds the toolkit: a launch with no
// display of its own (which the toolkit would need) still hands it over.
TEST_F(DictationCommandDesktopTest, ACommandReachesTheRunningCopyBeforeTheToolkitIsBuilt) {
    const fs::path home = scratch_ / "home";
    orvel::testsupport::ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    const std::vector<std::string> noDisplay = {"DISPLAY", "WAYLAND_DISPLAY"};
    ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "start", noDisplay), 0)
        << orvel::testsupport::readWholeFile(home / "command.log");
    EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 20s))
        << shell.deliveryLogText();
    ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "cancel", noDisplay), 0);
    EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("discard: reason=command"); }, 10s))
        << shell.deliveryLogText();
    EXPECT_FALSE(shell.ended());
}

TEST_F(DictationCommandDesktopTest, ACommandWithNoRunningCopyStartsTheApplicationThenRunsIt) {
    const fs::path home = scratch_ / "home";
    orvel::testsupport::QtFieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    orvel::testsupport::ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=test-tones"},
                                           {"--dictation", "toggle"});
    speak(shell, 1);
    // The launch that started the application kept the user's field in front.
    const std::string focused = commandOutput("xdotool getwindowfocus getwindowname 2>/dev/null");
    EXPECT_EQ(focused.substr(0, focused.find('\n')), "Orvel test field") << "the launch took the focus";
    ASSERT_EQ(commandLaunch(home, "toggle"), 0) << orvel::testsupport::readWholeFile(home / "command.log");
    std::string typed;
    EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "hello world test"; }, 60s))
        << typed << "\n"
        << shell.deliveryLogText() << shell.output();
}

// At login the recordings question is what the user meets first. The recording key pressed and
// the desktop's key binding run meanwhile are each refused with the indicator's notice, and once the
// question is answered neither records: nothing is kept to run into whatever is then in front.
TEST_F(DictationCommandDesktopTest, ADictationAskedForDuringALaunchQuestionIsRefusedAndNeverRunLater) {
    const fs::path home = scratch_ / "home";
    const fs::path recordings = home / ".local/share/com.orvelapp.orvel/Recordings";
    fs::create_directories(recordings);
    std::ofstream(recordings / "kept.wav") << std::string(4096, '\0');
    orvel::testsupport::ShellProgram shell(home, settings(), {"ORVEL_SPEECH_BACKEND=test-tones"});
    orvel::testsupport::AccessibilityTree tree;
    std::optional<orvel::testsupport::Element> keepAll;
    ASSERT_TRUE(eventually([&] { return (keepAll = tree.named(shell.pid(), "Keep all of them")).has_value(); }, 60s))
        << "the backlog question\n"
        << shell.output();
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s)) << shell.deliveryLogText();
    const auto refusals = [&] {
        return count(shell.deliveryLogText(), "dictation refused: a launch question is open");
    };

    const std::string key = orvel::testsupport::recordingKey();
    orvel::testsupport::sh("xdotool keydown " + key);
    EXPECT_TRUE(eventually([&] { return refusals() == 1; }, 10s)) << shell.deliveryLogText();
    orvel::testsupport::sh("xdotool keyup " + key);
    EXPECT_TRUE(eventually([&] { return tree.named(shell.pid(), "Answer Orvel's question first").has_value(); }, 10s))
        << "the indicator's notice";
    EXPECT_TRUE(eventually(pillShown, 10s));
    ASSERT_EQ(commandLaunch(home, "start"), 0) << orvel::testsupport::readWholeFile(home / "command.log");
    EXPECT_TRUE(eventually([&] { return refusals() == 2; }, 10s)) << shell.deliveryLogText();

    orvel::testsupport::click(*keepAll);
    ASSERT_TRUE(eventually([&] { return !tree.named(shell.pid(), "Keep all of them").has_value(); }, 15s));
    // The notice lapses into the idle stage; by then a dictation kept for later would have started.
    const std::size_t answered = shell.deliveryLogText().size();
    ASSERT_TRUE(eventually(
        [&] { return shell.deliveryLogText().find("pill stage: idle", answered) != std::string::npos; }, 20s))
        << shell.deliveryLogText();
    EXPECT_EQ(count(shell.deliveryLogText(), "pill stage: listening"), 0u) << shell.deliveryLogText();
    EXPECT_EQ(refusals(), 2u);
}

}  // namespace
