// The recording key bound by the desktop's own shortcut portal, as a user meets it on KDE Plasma 6's
// Wayland: the launch binds the chord without a question, and the chord pressed on the desktop's
// keyboard (the remote desktop portal's keys, which KWin's shortcuts hear as a user's) records from
// its press to its release over a native Qt field and over Chromium, the desktop's repeats no second
// press; a tap starts a recording that the next tap ends, and a double tap starts and ends one too
// short to keep, as on X11; the re-paste chord bound beside it pastes the last dictation again; the
// chord still records after a relaunch. Settings → Shortcuts names the chords the desktop bound and
// how to get a lone modifier instead. On KWin 5.27, whose portal binds
// nothing, the launch says so.
#include <gtest/gtest.h>
// Before X11's macros, for the test files built together with this one.
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"

// Last: X11 defines macros that other headers use as names.
#include "app/shell/tests/desktop/wayland_fields.h"
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using orvel::testsupport::occurrences;
using namespace std::chrono_literals;

bool portalOffersShortcuts() {
    return commandOutput(
               "timeout 10 gdbus call --session --dest org.freedesktop.portal.Desktop "
               "--object-path /org/freedesktop/portal/desktop --method org.freedesktop.DBus.Properties.Get "
               "org.freedesktop.portal.GlobalShortcuts version 2>/dev/null")
               .find("uint32") != std::string::npos;
}

// How long a chord sent by the portal's keyboard may take to reach the application: once, as the
// first test of a Plasma 6 session with every phase of the suite starting, the second tap of a double
// tap came 10 s after it was sent (the press is logged in the handler of the desktop's own signal).
constexpr auto kChordReaches = 30s;

// Ctrl+Alt+D (or `last`, Ctrl+Alt+`last`) held on the desktop's keyboard: Ctrl, Alt and the key down
// in that order, up the other way. One keyboard session for all its presses, as one keyboard gives a
// double tap.
class RecordingChord {
public:
    explicit RecordingChord(const char* last = "0x64")
        : keys_({"/usr/bin/python3", ORVEL_PORTAL_KEY_SCRIPT, std::string("0xffe3+0xffe9+") + last}) {}
    bool pressed() { return keys_.line(30s) == "pressed"; }
    bool pressAgain() {
        keys_.send("press");
        return pressed();
    }
    bool release() {
        keys_.send("release");
        return keys_.line(10s) == "released";
    }

private:
    orvel::testsupport::FieldWindow keys_;
};

class DesktopShortcutDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
        if (!session || std::string(session) != "kwin")
            GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
        if (!portalOffersShortcuts()) GTEST_SKIP() << "this desktop's portal offers no GlobalShortcuts";
        ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
        scratch_ = fs::temp_directory_path() / ("orvel-chord-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        shell_.reset();
        std::error_code ignored;
        if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
    }
    static bool plasma6() {
        const char* debian = std::getenv("ORVEL_TEST_DESKTOP_DEBIAN");
        return debian && std::string(debian) == "13";
    }
    fs::path home() const { return scratch_ / "home"; }

    // The application past its setup guide in `mode`, up with the chord bound: false where the
    // desktop binds nothing (KWin 5.27, which the launch says).
    bool launchBound(const std::string& mode, const std::string& homeName = "home") {
        // One copy at a time: a second would hand its launch to the first.
        shell_.reset();
        shell_ = std::make_unique<orvel::testsupport::ShellProgram>(
            scratch_ / homeName,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": ")" + mode +
                                                                R"(", "InputMode": "wholeDictation"})"),
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        EXPECT_TRUE(eventually([&] { return shell_->deliveryLogHas("pill stage: idle"); }, 60s))
            << shell_->deliveryLogText() << shell_->output();
        // KWin 5.27's portal binds nothing for an application outside a sandbox (its list comes back
        // empty): the launch says so and leaves the keys to the older roads.
        if (!plasma6()) {
            EXPECT_TRUE(eventually(
                [&] { return shell_->output().find("the desktop bound no recording key") != std::string::npos; }, 30s))
                << shell_->output();
            return false;
        }
        // Bound at launch, with no question asked, as the chord the application proposed.
        EXPECT_TRUE(eventually(
            [&] {
                return shell_->output().find("recording key bound by the desktop: Ctrl+Alt+D") != std::string::npos;
            },
            30s))
            << shell_->output();
        EXPECT_NE(shell_->output().find("re-paste key bound as Ctrl+Alt+V"), std::string::npos) << shell_->output();
        return !::testing::Test::HasFailure();
    }

    fs::path scratch_;
    std::unique_ptr<orvel::testsupport::ShellProgram> shell_;
};

// One dictation held by the chord across the speech: listening from the press, still listening
// through the desktop's repeats, the words in the field after the release, one press and one release.
void heldDictation(orvel::testsupport::ShellProgram& shell, orvel::testsupport::NativeField& field,
                   const fs::path& speech, const std::string& landed) {
    const std::size_t logFrom = shell.deliveryLogText().size();
    const std::size_t outputFrom = shell.output().size();
    auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
    RecordingChord chord;
    ASSERT_TRUE(chord.pressed());
    ASSERT_TRUE(
        eventually([&] { return roundLog().find("pill stage: listening") != std::string::npos; }, kChordReaches))
        << roundLog() << shell.output();
    {
        orvel::testsupport::PacedMicrophone microphone(speech);
        ASSERT_TRUE(microphone.playing());
        microphone.waitUntilDone();
    }
    EXPECT_EQ(roundLog().find("pill stage: idle"), std::string::npos) << "ended before the release\n" << roundLog();
    ASSERT_TRUE(chord.release());
    std::string typed;
    EXPECT_TRUE(eventually([&] { return (typed = field.text()) == landed; }, 30s)) << typed << "\n" << roundLog();
    const std::string output = shell.output().substr(outputFrom);
    EXPECT_EQ(occurrences(output, "recording chord pressed"), 1u) << output;
    EXPECT_EQ(occurrences(output, "recording chord released"), 1u) << output;
    EXPECT_TRUE(eventually([&] { return roundLog().find("pill stage: idle") != std::string::npos; }, 30s));
}

TEST_F(DesktopShortcutDesktopTest, UnderKWinTheHeldChordRecordsFromPressToReleaseAndTapsWorkAsOnX11) {
    const fs::path speech = orvel::testsupport::tonesFor(scratch_, "hello world test", "0.6", "1.0");
    if (!launchBound("hybrid")) return;
    orvel::testsupport::ShellProgram& shell = *shell_;
    {
        SCOPED_TRACE("held over a native Qt field");
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        orvel::testsupport::FieldProgram field(
            std::make_unique<orvel::testsupport::QtFieldWindow>("", "field", "Hello."));
        ::unsetenv("QT_QPA_PLATFORM");
        ASSERT_TRUE(field.ready());
        ASSERT_TRUE(eventually([] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
        heldDictation(shell, field, speech, "Hello. hello world test");
        if (HasFatalFailure()) return;
    }
    SCOPED_TRACE("over Chromium");
    orvel::testsupport::ChromiumField field(scratch_ / "chromium", "");
    ASSERT_TRUE(field.ready());
    ASSERT_TRUE(eventually([] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
    {
        SCOPED_TRACE("held");
        heldDictation(shell, field, speech, "hello world test");
        if (HasFatalFailure()) return;
    }
    {
        // Two quick taps: the first starts a recording, the second ends it at once, too short to keep.
        SCOPED_TRACE("a double tap");
        const std::size_t logFrom = shell.deliveryLogText().size();
        const std::size_t outputFrom = shell.output().size();
        RecordingChord chord;
        ASSERT_TRUE(chord.pressed());
        ASSERT_TRUE(chord.release());
        ASSERT_TRUE(chord.pressAgain());
        ASSERT_TRUE(chord.release());
        EXPECT_TRUE(eventually(
            [&] { return shell.output().find("short press ignored", outputFrom) != std::string::npos; }, kChordReaches))
            << shell.output().substr(outputFrom) << shell.deliveryLogText().substr(logFrom);
        const std::string output = shell.output().substr(outputFrom);
        EXPECT_EQ(occurrences(output, "recording chord pressed"), 2u) << output;
        EXPECT_EQ(occurrences(output, "recording chord released"), 2u) << output;
        EXPECT_EQ(output.find("problem shown:"), std::string::npos) << output;
        EXPECT_EQ(shell.deliveryLogText().find("final delivery:", logFrom), std::string::npos);
        EXPECT_EQ(field.text(), "hello world test");
    }
    {
        // A tap starts a recording that goes on after the release; the next tap ends it.
        SCOPED_TRACE("a tap, then another");
        const std::size_t logFrom = shell.deliveryLogText().size();
        auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
        RecordingChord chord;
        ASSERT_TRUE(chord.pressed());
        ASSERT_TRUE(chord.release());
        ASSERT_TRUE(
            eventually([&] { return roundLog().find("pill stage: listening") != std::string::npos; }, kChordReaches))
            << roundLog() << shell.output();
        {
            orvel::testsupport::PacedMicrophone microphone(speech);
            ASSERT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        EXPECT_EQ(roundLog().find("pill stage: idle"), std::string::npos) << "ended by the release\n" << roundLog();
        ASSERT_TRUE(chord.pressAgain());
        ASSERT_TRUE(chord.release());
        std::string typed;
        EXPECT_TRUE(eventually([&] { return (typed = field.text()) == "hello world test hello world test"; }, 30s))
            << typed << "\n"
            << roundLog();
        ASSERT_TRUE(eventually([&] { return roundLog().find("pill stage: idle") != std::string::npos; }, 30s));
    }
    {
        // The re-paste chord: the last dictation lands again, once, at the chord's release.
        SCOPED_TRACE("the re-paste chord");
        const std::size_t logFrom = shell.deliveryLogText().size();
        const std::size_t outputFrom = shell.output().size();
        RecordingChord chord("0x76");
        ASSERT_TRUE(chord.pressed());
        ASSERT_TRUE(chord.release());
        std::string typed;
        EXPECT_TRUE(eventually(
            [&] { return (typed = field.text()) == "hello world test hello world test hello world test"; }, 30s))
            << typed << "\n"
            << shell.deliveryLogText().substr(logFrom) << shell.output().substr(outputFrom);
        // Its landing check done, the re-paste is logged: once, for one press.
        EXPECT_TRUE(eventually(
            [&] { return shell.deliveryLogText().find("re-paste: chars=", logFrom) != std::string::npos; }, 10s));
        EXPECT_EQ(occurrences(shell.deliveryLogText().substr(logFrom), "command: paste-last"), 1u);
        EXPECT_EQ(occurrences(shell.output().substr(outputFrom), "re-paste chord pressed"), 1u);
        EXPECT_EQ(shell.output().find("recording chord pressed", outputFrom), std::string::npos);
    }
    // Launched again in the same desktop session, the application takes up the shortcut the desktop
    // kept from the first launch: the chord records as before.
    SCOPED_TRACE("after a relaunch");
    ASSERT_TRUE(launchBound("hybrid", "home-again"));
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    orvel::testsupport::FieldProgram again(std::make_unique<orvel::testsupport::QtFieldWindow>("", "field", "Again."));
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(again.ready());
    ASSERT_TRUE(eventually([] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
    heldDictation(*shell_, again, speech, "Again. hello world test");
}

// Settings → Shortcuts names the chords the desktop bound, not the older road's key, and how to get a
// lone modifier key instead.
TEST_F(DesktopShortcutDesktopTest, UnderKWinSettingsShortcutsNamesTheBoundChordAndTheRoadToALoneModifier) {
    if (!launchBound("hold")) return;
    const pid_t pid = shell_->pid();
    {
        // A second launch shows the running application's main window.
        orvel::testsupport::DesktopProgram again(ORVEL_SHELL_PROGRAM, home(),
                                                 {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return again.ended(); }, 15s));
    }
    orvel::testsupport::AccessibilityTree tree;
    for (const char* place : {"Settings", "Shortcuts"}) {
        std::optional<orvel::testsupport::Element> found;
        ASSERT_TRUE(eventually([&] { return (found = tree.named(pid, place)).has_value(); }, 30s)) << place << "\n"
                                                                                                   << shell_->output();
        orvel::testsupport::click(*found);
    }
    std::optional<orvel::testsupport::Element> line;
    ASSERT_TRUE(eventually(
        [&] {
            return (line = tree.first(pid,
                                      "With a Wayland window in front, KDE Plasma gives Orvel Ctrl+Alt+D: hold it "
                                      "to talk"))
                .has_value();
        },
        20s))
        << (tree.first(pid, "With a Wayland window in front") ? tree.first(pid, "With a Wayland window in front")->name
                                                              : std::string("no line about the desktop's key"));
    EXPECT_NE(line->name.find("never a lone modifier key"), std::string::npos) << line->name;
    EXPECT_NE(line->name.find("Legacy X11 App Support"), std::string::npos) << line->name;
    EXPECT_NE(line->name.find("keyboard settings"), std::string::npos) << line->name;
    EXPECT_NE(line->name.find("Ctrl+Alt+V pastes the last dictation again."), std::string::npos) << line->name;
}

// A tap of the chord in hold mode, far under half a second, is too short to keep: the hint that says
// so names the chord the user pressed, as the desktop bound it, not the lone key stored for X11.
TEST_F(DesktopShortcutDesktopTest, UnderKWinTheTooShortHintNamesTheChordPressed) {
    if (!launchBound("hold")) return;
    orvel::testsupport::ShellProgram& shell = *shell_;
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    orvel::testsupport::FieldProgram field(std::make_unique<orvel::testsupport::QtFieldWindow>("", "field", ""));
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(field.ready());
    ASSERT_TRUE(eventually([] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
    const std::size_t logFrom = shell.deliveryLogText().size();
    const std::size_t outputFrom = shell.output().size();
    auto said = [&] { return shell.output().substr(outputFrom) + shell.deliveryLogText().substr(logFrom); };
    RecordingChord chord;
    ASSERT_TRUE(chord.pressed());
    ASSERT_TRUE(eventually([&] { return said().find("pill stage: listening") != std::string::npos; }, kChordReaches))
        << said();
    ASSERT_TRUE(chord.release());
    EXPECT_TRUE(eventually([&] { return said().find("that hold was under half a second") != std::string::npos; }, 15s))
        << said();
    EXPECT_NE(said().find("Hold Ctrl+Alt+D while you speak"), std::string::npos) << said();
    EXPECT_EQ(said().find("Hold Right Alt"), std::string::npos) << said();
    EXPECT_EQ(field.text(), "");
}

}  // namespace
