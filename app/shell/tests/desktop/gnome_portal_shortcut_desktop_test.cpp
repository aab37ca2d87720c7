// The recording chord GNOME 48 binds through its shortcuts portal, as a user meets it: the setup
// guide's recording shortcut step asks GNOME, whose "Add Keyboard Shortcuts" window the user answers
// with Add, and the step then names the chord; a later launch asks nothing, and the chord, pressed
// and released on the desktop's keyboard (mutter's RemoteDesktop), is the recording key over a
// native Qt field: held, it records from the press to the release and the words land; tapped, it
// starts a dictation the next tap ends, as the key does over X11; the re-paste chord, added in the
// same window and named by the step, pastes the last dictation again. With typing allowed too, the
// held chord dictates into Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/dictation/linux/gnome_custom_shortcut_binding.h"
#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/chromium_window.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/gnome_remote_desktop.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using orvel::testsupport::gnomeShellEval;
using orvel::testsupport::occurrences;
using namespace std::chrono_literals;

long focusedPid() {
    const std::string answer =
        gnomeShellEval("global.display.focus_window ? String(global.display.focus_window.get_pid()) : '0'");
    const auto at = answer.find("'\"");
    return at == std::string::npos ? 0 : std::atol(answer.c_str() + at + 2);
}

bool ready(orvel::testsupport::FieldWindow& field) {
    for (int attempt = 0; attempt < 30; ++attempt) {
        if (field.line(std::chrono::seconds(1)) == "ready") return true;
        orvel::testsupport::gnomeActivate(field.pid());  // mutter may leave a new window behind: the user clicks it
    }
    return false;
}

// Each chord pressed and released at once on the desktop's keyboard.
bool pressKeys(const std::string& chords) {
    return std::system(("/usr/bin/python3 " + std::string(ORVEL_GNOME_REMOTE_KEYS) + " " + chords).c_str()) == 0;
}

// The chord held down on the desktop's keyboard until `release()`.
class HeldChord {
public:
    HeldChord(const fs::path& scratch, const std::string& chord) : said_(scratch / "held.log") {
        keys_ = ::popen(("/usr/bin/python3 " + std::string(ORVEL_GNOME_REMOTE_KEYS) + " --hold " + chord + " >" +
                         said_.string() + " 2>&1")
                            .c_str(),
                        "w");
    }
    ~HeldChord() { release(); }
    bool held() const {
        return keys_ && eventually([&] { return orvel::testsupport::readWholeFile(said_).find("held") == 0; }, 10s);
    }
    // What the keys said: "held", "released", or why they were not sent.
    std::string said() const { return orvel::testsupport::readWholeFile(said_); }
    bool release() {
        if (!keys_) return false;
        std::fputs("\n", keys_);
        const bool sent = ::pclose(keys_) == 0;
        keys_ = nullptr;
        return sent && orvel::testsupport::readWholeFile(said_).find("released") != std::string::npos;
    }

private:
    fs::path said_;
    FILE* keys_ = nullptr;
};

class GnomePortalShortcutDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
        if (!session || std::string(session) != "gnome")
            GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=gnome scripts/test-desktop";
        // By the desktop this run started, not by asking its Shell: a GNOME 48 Shell still starting
        // under load answered no version in time, and the test skipped there.
        const char* debian = std::getenv("ORVEL_TEST_DESKTOP_DEBIAN");
        if (!debian || std::string(debian) != "13")
            GTEST_SKIP() << "needs GNOME 48's shortcuts portal (ORVEL_TEST_DESKTOP_DEBIAN=13): GNOME 43 has none";
        ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
        scratch_ = fs::temp_directory_path() / ("orvel-chord-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
        speech_ = orvel::testsupport::tonesFor(scratch_, "hello world test", "0.6", "1.0");
        // The Shell's overview, open, takes the desktop's shortcuts for itself: a session shows the
        // desktop. A Shell still starting up opens it yet, after a look that found it closed, and is
        // left to finish: closed during its start-up animation, it stays starting up for good.
        ASSERT_TRUE(eventually(
            [] {
                return gnomeShellEval(
                           "Main.layoutManager._startingUp ? false : Main.overview.visible ? "
                           "(Main.overview.hide(), false) : true")
                           .find("'true'") != std::string::npos;
            },
            60s))
            << gnomeShellEval("[Main.layoutManager._startingUp, Main.overview.visible]");
        // A user GNOME has kept no chord for yet, whatever an earlier test added.
        ASSERT_TRUE(orvel::testsupport::forgetGnomesShortcuts());
    }
    void TearDown() override {
        std::error_code ignored;
        if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
    }

    // Speaks at speaking pace between `start` and `stop`, then waits for the dictation's delivery.
    void dictate(orvel::testsupport::ShellProgram& shell, const std::function<void()>& start,
                 const std::function<void()>& stop) {
        const std::size_t delivered = occurrences(shell.deliveryLogText(), "final delivery:");
        const std::size_t listened = occurrences(shell.deliveryLogText(), "pill stage: listening");
        start();
        ASSERT_TRUE(
            eventually([&] { return occurrences(shell.deliveryLogText(), "pill stage: listening") > listened; }, 20s))
            << shell.deliveryLogText() << shell.output()
            << "the overview shown: " << gnomeShellEval("Main.overview.visible");
        {
            orvel::testsupport::PacedMicrophone microphone(speech_);
            ASSERT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        // Still listening: nothing but the key ends it.
        EXPECT_EQ(shell.deliveryLogText().rfind("pill stage: listening"), shell.deliveryLogText().rfind("pill stage: "))
            << shell.deliveryLogText();
        stop();
        ASSERT_TRUE(
            eventually([&] { return occurrences(shell.deliveryLogText(), "final delivery:") > delivered; }, 30s))
            << shell.deliveryLogText();
    }

    // The guide at its recording shortcut step, GNOME asking nothing until the user asks there.
    std::unique_ptr<orvel::testsupport::ShellProgram> startAtTheShortcutStep(const fs::path& home,
                                                                             const std::string& mode) {
        return std::make_unique<orvel::testsupport::ShellProgram>(
            home,
            R"({"shell.onboarding.hasLeftWelcome": true, "ScreenContextConsentGranted": true, )"
            R"("shell.onboarding.hasDecidedScreenRecording": true, "shell.onboarding.hasAnsweredUpdateConsent": true, )"
            R"("shell.updateConsentRevision": 2, "InputMode": "wholeDictation", "primaryRecordingShortcutMode": ")" +
                mode + R"("})",
            environment_);
    }
    // The step's Add the Shortcut pressed, GNOME's window answered with Add, and the step naming the
    // chord as GNOME shows it, read back (GNOME 48.0 answers the bind with a failure).
    static ::testing::AssertionResult addTheChordInTheGuide(orvel::testsupport::ShellProgram& shell,
                                                            orvel::testsupport::AccessibilityTree& tree) {
        std::optional<orvel::testsupport::Element> add;
        if (!eventually([&] { return (add = tree.named(shell.pid(), "Add the Shortcut")).has_value(); }, 60s))
            return ::testing::AssertionFailure() << "no Add the Shortcut\n" << shell.output();
        if (orvel::testsupport::addShortcutsWindowShown())
            return ::testing::AssertionFailure() << "GNOME asked before the user did";
        orvel::testsupport::click(*add);
        if (!orvel::testsupport::addInGnomesShortcutsWindow(tree))
            return ::testing::AssertionFailure() << "GNOME's window was not answered\n" << shell.output();
        if (!eventually(
                [&] {
                    return tree
                        .named(shell.pid(),
                               "Ctrl+Alt+D on GNOME · hold to talk · added once in GNOME's window, not asked again "
                               "· Ctrl+Alt+V pastes the last dictation again")
                        .has_value();
                },
                30s))
            return ::testing::AssertionFailure() << "the step never named the chord\n" << shell.output();
        return ::testing::AssertionSuccess();
    }

    fs::path scratch_;
    fs::path speech_;
    const std::vector<std::string> environment_ = {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"};
};

TEST_F(GnomePortalShortcutDesktopTest, TheGuideAddsTheChordInGnomesWindowAndALaterLaunchHoldsAndTapsItUnasked) {
    const fs::path home = scratch_ / "home";
    orvel::testsupport::AccessibilityTree tree;
    {
        const auto shell = startAtTheShortcutStep(home, "hybrid");
        EXPECT_TRUE(eventually([&] { return tree.named(shell->pid(), "Recording shortcut").has_value(); }, 60s));
        EXPECT_NE(shell->output().find("the recording chord waits for the setup guide"), std::string::npos)
            << shell->output();
        ASSERT_TRUE(addTheChordInTheGuide(*shell, tree));
        ASSERT_TRUE(eventually(
            [&] {
                return orvel::testsupport::readWholeFile(home / ".config/orvel/com.orvelapp.orvel.shell.json")
                           .find("\"shell.onboarding.hasBoundRecordingChordInTheDesktop\": true") != std::string::npos;
            },
            10s));
    }
    ASSERT_TRUE(eventually([] { return !orvel::testsupport::addShortcutsWindowShown(); }, 10s));

    // A later launch past the guide: the chord is bound again without a question.
    const fs::path settings = home / ".config/orvel/com.orvelapp.orvel.shell.json";
    const std::string kept = orvel::testsupport::readWholeFile(settings);
    std::ofstream(settings) << orvel::testsupport::ShellProgram::pastTheSetupGuide(kept);
    orvel::testsupport::ShellProgram shell(home, {}, environment_);
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s)) << shell.output();
    ASSERT_TRUE(eventually(
        [&] { return shell.output().find("recording key bound by the desktop: Ctrl+Alt+D") != std::string::npos; },
        30s))
        << shell.output();
    EXPECT_NE(shell.output().find("re-paste key bound as Ctrl+Alt+V"), std::string::npos) << shell.output();
    EXPECT_FALSE(orvel::testsupport::addShortcutsWindowShown()) << "GNOME asked again at a later launch";

    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    orvel::testsupport::QtFieldWindow field("", "field", "Hello.");
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(ready(field));
    ASSERT_TRUE(eventually([&] { return focusedPid() == field.pid(); }, 10s));

    // Held: recording from the press to the release, the desktop's repeats no second press.
    std::unique_ptr<HeldChord> chord;
    dictate(
        shell,
        [&] {
            chord = std::make_unique<HeldChord>(scratch_, "ctrl+alt+d");
            ASSERT_TRUE(chord->held()) << chord->said();
        },
        [&] { ASSERT_TRUE(chord->release()) << chord->said(); });
    std::string typed;
    EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "Hello. hello world test"; }, 30s))
        << typed << "\n"
        << shell.deliveryLogText();
    EXPECT_EQ(occurrences(shell.output(), "recording chord pressed"), 1u) << shell.output();
    EXPECT_EQ(occurrences(shell.output(), "recording chord released"), 1u) << shell.output();

    // Tapped: the first tap starts a dictation the second ends.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = shell.deliveryLogText();
            return log.rfind("pill stage: idle") > log.rfind("final delivery:");
        },
        30s));
    dictate(
        shell, [&] { ASSERT_TRUE(pressKeys("ctrl+alt+d")); }, [&] { ASSERT_TRUE(pressKeys("ctrl+alt+d")); });
    EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "Hello. hello world test hello world test"; }, 30s))
        << typed << "\n"
        << shell.deliveryLogText();

    // The re-paste chord, pressed as the user does: the last dictation lands again.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = shell.deliveryLogText();
            return log.rfind("pill stage: idle") > log.rfind("final delivery:");
        },
        30s));
    ASSERT_TRUE(pressKeys("ctrl+alt+v"));
    EXPECT_TRUE(eventually(
        [&] { return (typed = field.field()) == "Hello. hello world test hello world test hello world test"; }, 30s))
        << typed << "\n"
        << shell.deliveryLogText() << shell.output();
    // Its landing check done, the re-paste is logged: once, for one press.
    EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("re-paste: chars="); }, 10s)) << shell.deliveryLogText();
    EXPECT_EQ(occurrences(shell.deliveryLogText(), "command: paste-last"), 1u) << shell.deliveryLogText();
    EXPECT_EQ(occurrences(shell.output(), "re-paste chord pressed"), 1u) << shell.output();
}

TEST_F(GnomePortalShortcutDesktopTest, WithTypingAllowedTheHeldChordDictatesIntoChromium) {
    const fs::path home = scratch_ / "home";
    orvel::testsupport::AccessibilityTree tree;
    orvel::testsupport::closeRemoteDesktopDialogs();
    const auto shell = startAtTheShortcutStep(home, "hold");
    ASSERT_TRUE(eventually([&] { return shell->deliveryLogHas("pill stage: idle"); }, 60s)) << shell->output();
    ASSERT_TRUE(addTheChordInTheGuide(*shell, tree));
    std::optional<orvel::testsupport::Element> next;
    ASSERT_TRUE(eventually([&] { return (next = tree.named(shell->pid(), "Continue")).has_value(); }, 10s));
    orvel::testsupport::click(*next);
    ASSERT_TRUE(orvel::testsupport::allowTypingInTheGuide(*shell, tree));

    // The page's title follows the text area, which starts with a sentence and the caret after it.
    // The window is titled with the page's address until the page is loaded, and the address holds
    // the page's text: the page names itself ready in words its address does not hold, once its field
    // has the caret, or keys sent before land nowhere.
    const auto chromium = orvel::testsupport::startChromium(
        scratch_,
        "<title>Chromium</title><textarea id=t>Hello.</textarea><script>t.focus();t.setSelectionRange(6,6);"
        "t.oninput=()=>document.title='field:'+t.value;document.title=['field','ready'].join(' ')</script>");
    ASSERT_GT(chromium->group, 0);
    ASSERT_TRUE(eventually(
        [&] { return orvel::testsupport::gnomeFocusedTitle().find("'\"field ready\"'") != std::string::npos; }, 60s))
        << orvel::testsupport::gnomeFocusedTitle() << "\n"
        << orvel::testsupport::readWholeFile(scratch_ / "chromium.log");
    std::unique_ptr<HeldChord> chord;
    dictate(
        *shell,
        [&] {
            chord = std::make_unique<HeldChord>(scratch_, "ctrl+alt+d");
            ASSERT_TRUE(chord->held()) << chord->said();
        },
        [&] { ASSERT_TRUE(chord->release()) << chord->said(); });
    std::string title;
    EXPECT_TRUE(eventually(
        [&] {
            return (title = orvel::testsupport::gnomeFocusedTitle()).find("field:Hello. hello world test\"") !=
                   std::string::npos;
        },
        30s))
        << title << "\n"
        << shell->deliveryLogText() << shell->output();
}

}  // namespace
