// The recording key over a native Wayland window, as a user on sway sets it up: the lines the
// guide shows, added to sway's config and reloaded, are read back over sway's IPC as a hold-to-talk
// binding; Home names the key sway gave (and before, that it was not set up, never "all ready");
// a held key starts a dictation that its release ends, landing in a native Qt field; and the
// guide's re-paste key pastes it there again. The keyboard is a US and Russian one with the Russian
// layout active, where the D key types в: the lines bind the keys by their place.
//
// sway runs as another account here, so what its bindings run is a stand-in at a path with a
// blank in it (quoted as the guide quotes it) that writes the command word down; the test hands
// each word to the application as `OrvelShell --dictation WORD` would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/dictation/linux/sway_shortcut_binding.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "orvel_build_paths.h"
#include "testsupport/paced_microphone.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::dictation::SwayShortcutBinding;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using orvel::testsupport::homeRow;
using orvel::testsupport::readWholeFile;
using namespace std::chrono_literals;

// Lines added to the running sway's config and reloaded, as the user does; taken out again after.
class SwayConfigLines {
public:
    explicit SwayConfigLines(const std::vector<std::string>& lines) {
        const char* socket = std::getenv("SWAYSOCK");
        if (!socket) return;
        path_ = fs::path(socket).parent_path() / "config";
        original_ = readWholeFile(path_);
        std::ofstream out(path_, std::ios::app);
        for (const auto& line : lines) out << line << "\n";
        out.close();
        reloaded_ = commandOutput("swaymsg reload 2>&1").find("\"success\": true") != std::string::npos;
    }
    ~SwayConfigLines() {
        if (path_.empty()) return;
        std::ofstream(path_, std::ios::trunc) << original_;
        commandOutput("swaymsg reload >/dev/null 2>&1");
    }
    bool reloaded() const { return reloaded_; }

private:
    fs::path path_;
    std::string original_;
    bool reloaded_ = false;
};

// A keyboard on the headless seat for the test's length, as a user's desktop has one: a native
// window mapped while the seat has none is never the active frame once a keyboard comes.
class SeatKeyboard {
public:
    SeatKeyboard() {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execlp("wtype", "wtype", "-s", "600000", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~SeatKeyboard() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        // The virtual keyboards typed last.
        orvel::testsupport::giveXWaylandTheUsualKeymap();
    }
    bool ready() const {
        return pid_ > 0 &&
               eventually(
                   [] { return commandOutput("swaymsg -t get_inputs -r").find("\"keyboard\"") != std::string::npos; },
                   10s);
    }

private:
    pid_t pid_ = -1;
};

TEST(WaylandRoadsDesktopTest, UnderSwayTheGuidesLinesGiveHoldToTalkAndTheRePasteKeyOverANativeWindow) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "sway")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-roads-" + std::to_string(std::random_device{}()));
    const fs::path bin = scratch / "orvel bin";
    fs::create_directories(bin);
    // sway's account reads the stand-in and writes the words.
    ::chmod(scratch.c_str(), 0755);
    ::chmod(bin.c_str(), 0755);
    const fs::path words = scratch / "words";
    std::ofstream(words).close();
    ::chmod(words.c_str(), 0666);
    const fs::path standIn = bin / "OrvelShell";
    std::ofstream(standIn) << "#!/bin/sh\n[ \"$1\" = --dictation ] && echo \"$2\" >>'" << words.string() << "'\n";
    ::chmod(standIn.c_str(), 0755);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation", )"
                R"("ScreenContextConsentGranted": true})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        orvel::testsupport::AccessibilityTree tree;
        const auto showHome = [&] {
            orvel::testsupport::DesktopProgram again(ORVEL_SHELL_PROGRAM, home);
            return eventually([&] { return again.ended(); }, 15s);
        };

        // Before the lines: Home says the key is not set up, offers to set it up, and is not all ready.
        ASSERT_TRUE(showHome());
        std::string row;
        EXPECT_TRUE(eventually(
            [&] {
                return (row = homeRow(tree, shell.pid(), "Recording key over Wayland windows")).find("Not set up") !=
                       std::string::npos;
            },
            30s))
            << row << "\n"
            << shell.output();
        EXPECT_FALSE(tree.first(shell.pid(), "Microphone, Screen Reading and the engine are all ready").has_value());
        // The reminder opens the guide's own step: the lines for this very program, to copy.
        const auto setUp = tree.named(shell.pid(), "Set Up Recording Shortcut");
        ASSERT_TRUE(setUp.has_value());
        orvel::testsupport::click(*setUp);
        std::optional<orvel::testsupport::Element> shown;
        ASSERT_TRUE(eventually(
            [&] { return (shown = tree.first(shell.pid(), "Add these lines to your sway config")).has_value(); }, 20s))
            << shell.output();
        const std::string program = fs::canonical(ORVEL_SHELL_PROGRAM).string();
        EXPECT_NE(shown->name.find("\nbindsym --no-repeat --to-code Mod4+Mod1+d exec " + program +
                                   " --dictation start\nbindsym --release --to-code Mod4+Mod1+d exec " + program +
                                   " --dictation stop\nbindsym --no-repeat --to-code Mod4+Mod1+v exec " + program +
                                   " --dictation paste-last"),
                  std::string::npos)
            << shown->name;
        EXPECT_TRUE(tree.named(shell.pid(), "Copy the Lines").has_value());
        const auto later = tree.named(shell.pid(), "Later");
        ASSERT_TRUE(later.has_value());
        orvel::testsupport::click(*later);
        EXPECT_TRUE(eventually(
            [&] { return !tree.first(shell.pid(), "Add these lines to your sway config").has_value(); }, 20s));

        // The user adds the guide's lines and reloads sway: read back over its IPC as hold-to-talk.
        SwayShortcutBinding binding(standIn, SwayShortcutBinding::systemRunner());
        const auto lines = binding.bindingLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(lines[0].find("'" + standIn.string() + "'"), std::string::npos) << lines[0];
        std::vector<std::string> config = {"input * xkb_layout us,ru"};
        config.insert(config.end(), lines.begin(), lines.end());
        SwayConfigLines added(config);
        ASSERT_TRUE(added.reloaded());
        const auto state = binding.state();
        EXPECT_TRUE(state.bound);
        EXPECT_TRUE(state.holdToTalk);
        EXPECT_EQ(state.keyDescription, "Super+Alt+D");
        ASSERT_TRUE(showHome());
        EXPECT_TRUE(eventually(
            [&] {
                return (row = homeRow(tree, shell.pid(), "Recording key over Wayland windows"))
                           .find("Super+Alt+D on sway · hold to talk") != std::string::npos;
            },
            40s))
            << row;

        // A native Qt field in front; the key held through the speech, then let go.
        SeatKeyboard keyboard;
        ASSERT_TRUE(keyboard.ready());
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        orvel::testsupport::QtFieldWindow field("", "field", "Hello.");
        ::unsetenv("QT_QPA_PLATFORM");
        ASSERT_EQ(field.line(), "ready");
        ASSERT_TRUE(eventually([&] { return !orvel::testsupport::x11WindowInFront(); }, 10s))
            << "the native field is not in front";
        std::size_t relayed = 0;
        std::vector<std::string> heard;
        const auto relay = [&] {
            std::string line;
            std::ifstream in(words);
            std::vector<std::string> all;
            while (std::getline(in, line))
                if (!line.empty()) all.push_back(line);
            for (; relayed < all.size(); ++relayed) {
                heard.push_back(all[relayed]);
                EXPECT_EQ(orvel::testsupport::dictationCommandLaunch(home, all[relayed]), 0);
            }
            return heard.size();
        };
        // Super+Alt and the D key (evdev 32) held 9 s by a keyboard of that layout, Russian active.
        std::jthread key([] {
            commandOutput(std::string("/usr/bin/python3 ") + ORVEL_SEAT_KEYCODES +
                          " --layout us,ru --group 1 --mods mod4,mod1 --key 32 --hold 9");
        });
        ASSERT_TRUE(eventually([&] { return relay() >= 1; }, 10s)) << "the press ran nothing";
        EXPECT_EQ(heard[0], "start");
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 20s))
            << shell.deliveryLogText();
        {
            orvel::testsupport::PacedMicrophone microphone(speech);
            ASSERT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        relay();
        EXPECT_EQ(heard.size(), 1u) << "the recording ended before the key was let go";
        key.join();
        ASSERT_TRUE(eventually([&] { return relay() >= 2; }, 10s)) << "the release ran nothing";
        EXPECT_EQ(heard[1], "stop");
        std::string typed;
        EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "Hello. hello world test"; }, 30s))
            << typed << "\n"
            << shell.deliveryLogText();

        // The re-paste key, Super+Alt and the V key (evdev 47) tapped: the dictation once more.
        // Once the dictation is over: a re-paste while it finishes does nothing.
        ASSERT_TRUE(eventually(
            [&] {
                const std::string log = shell.deliveryLogText();
                const auto delivered = log.find("final delivery:");
                return delivered != std::string::npos && log.find("pill stage: idle", delivered) != std::string::npos;
            },
            20s));
        commandOutput(std::string("/usr/bin/python3 ") + ORVEL_SEAT_KEYCODES +
                      " --layout us,ru --group 1 --mods mod4,mod1 --key 47 --hold 0.1");
        ASSERT_TRUE(eventually([&] { return relay() >= 3; }, 10s)) << "the re-paste key ran nothing";
        EXPECT_EQ(heard[2], "paste-last");
        EXPECT_TRUE(
            eventually([&] { return (typed = field.field()) == "Hello. hello world test hello world test"; }, 30s))
            << typed << "\n"
            << shell.deliveryLogText();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// An older guide's lines bind the key by the letter it types: on this US and Russian keyboard, with
// Russian active, the key does nothing. At the next launch the user is told so once, with the
// guide's lines that replace them; a later launch says nothing of it.
TEST(WaylandRoadsDesktopTest, UnderSwayAnOlderGuidesBindingByTheLetterIsNamedOnceWithTheNewLines) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "sway")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-roads-" + std::to_string(std::random_device{}()));
    const fs::path home = scratch / "home";
    fs::create_directories(scratch);
    SwayConfigLines added({"input * xkb_layout us,ru",
                           "bindsym --no-repeat Mod4+Mod1+d exec OrvelShell --dictation start",
                           "bindsym --release Mod4+Mod1+d exec OrvelShell --dictation stop"});
    ASSERT_TRUE(added.reloaded());
    const std::string told =
        "problem shown: Your sway binding for Orvel (Super+Alt+D) goes by the letters the keys type";
    const std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"};
    {
        orvel::testsupport::ShellProgram shell(
            home, orvel::testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})"),
            environment);
        EXPECT_TRUE(eventually([&] { return shell.output().find(told) != std::string::npos; }, 60s)) << shell.output();
        const std::string program = fs::canonical(ORVEL_SHELL_PROGRAM).string();
        EXPECT_NE(shell.output().find("bindsym --no-repeat --to-code Mod4+Mod1+d exec " + program +
                                      " --dictation start\nbindsym --release --to-code Mod4+Mod1+d exec " + program +
                                      " --dictation stop"),
                  std::string::npos)
            << shell.output();
    }
    const std::size_t logFrom = readWholeFile(home / ".local/state/orvel/logs/orvel-delivery.log").size();
    orvel::testsupport::ShellProgram again(home, {}, environment);
    ASSERT_TRUE(
        eventually([&] { return again.deliveryLogText().find("pill stage: idle", logFrom) != std::string::npos; }, 60s))
        << again.output();
    // The binding is read back as the launch starts, well before the idle stage.
    EXPECT_EQ(again.output().find("Your sway binding for Orvel"), std::string::npos) << "told again";
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
