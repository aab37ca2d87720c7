// The application under the keyboard layouts and input methods of users who write other languages,
// as they meet it: a dictation spoken with the recording key held lands in the focused field, and
// the clipboard the user had comes back, under a layout without Latin letters and with Dvorak active
// beside US; into a field where pinyin (IBus's or fcitx5's) has a composition open, the dictation,
// spoken with the recording key held while pinyin is on, lands or stays on the clipboard and the
// notice says so, whether it goes in whole at the end or is streamed while it is spoken. A user of an
// AltGr keyboard whose key an older build chose is told once that it changed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "app/text/unicode_text.h"
#include "orvel_build_paths.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/eventually.h"
#include "testsupport/fcitx5_daemon.h"
#include "testsupport/field_window.h"
#include "testsupport/ibus_daemon.h"
#include "testsupport/shell_program.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"
#include "testsupport/keyboard_layout.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ShellLayout {
    const char* name;
    const char* setxkbmap;
    int activeGroup;
};
void PrintTo(const ShellLayout& layout, std::ostream* out) { *out << layout.setxkbmap; }

template <class Base>
class ShellDesktopScratch : public Base {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-shell-layout-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    fs::path scratch_;
};

// Whether the application showed the notice that the dictation stays on the clipboard (alone, or
// after another notice of the same dictation).
bool keptOnTheClipboardShown(const std::string& output) {
    const std::string kept = "Orvel couldn't see the text arrive in the field, so it stays on your clipboard";
    for (auto at = output.find("problem shown: "); at != std::string::npos; at = output.find("problem shown: ", at + 1))
        if (output.substr(at, output.find('\n', at) - at).find(kept) != std::string::npos) return true;
    return false;
}

// Two runs of the tone recogniser's words with a pause between them long enough for the stream to
// type the first before the second is heard.
fs::path twoSentencesApart(const fs::path& folder, const std::string& first, const std::string& second) {
    const fs::path one = folder / "first.wav", two = folder / "second.wav", joined = folder / "two.wav";
    testsupport::sh(std::string("'") + ORVEL_ENGINE_TONES + "' '" + one.string() + "' " + first + " >/dev/null");
    testsupport::sh(std::string("'") + ORVEL_ENGINE_TONES + "' '" + two.string() + "' " + second + " >/dev/null");
    const fs::path padded = folder / "first-padded.wav";
    testsupport::sh("sox '" + one.string() + "' '" + padded.string() + "' pad 0 5");
    testsupport::sh("sox '" + padded.string() + "' '" + two.string() + "' '" + joined.string() + "'");
    const fs::path raw = folder / "two.raw";
    testsupport::sh("sox '" + joined.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() +
                    "' pad 0.6 1.5");
    return raw;
}

class ShellUnderLayout : public ShellDesktopScratch<::testing::TestWithParam<ShellLayout>> {};
// "IBus" or "Fcitx5": the daemon of the test's own, with pinyin.
class ShellWithInputMethod : public ShellDesktopScratch<::testing::TestWithParam<std::string>> {
protected:
    void startInputMethod() {
        if (GetParam() == "IBus")
            ibus_.emplace();
        else
            fcitx5_.emplace();
    }
    pid_t inputMethodPid() const { return ibus_ ? ibus_->pid() : fcitx5_->pid(); }
    void exportInputMethod(bool set) const { ibus_ ? ibus_->exportTo(set) : fcitx5_->exportTo(set); }
    bool pinyin() const { return ibus_ ? ibus_->pinyin() : fcitx5_->pinyin(); }
    bool latin() const { return ibus_ ? ibus_->latin() : fcitx5_->latin(); }

    // Turns pinyin on and types "ni" without choosing a character: a composition opens in the field.
    void openComposition(testsupport::FieldWindow& field) {
        EXPECT_TRUE(testsupport::eventually([&] { return pinyin(); }, 20s)) << "pinyin never came on";
        EXPECT_EQ(testsupport::sh("xdotool type --delay 80 ni"), 0);
        EXPECT_TRUE(testsupport::eventually([&] { return !field.composing().empty(); }, 10s))
            << "no composition opened";
    }

    // The field, started under the input method with the user's earlier copy on the clipboard, once
    // pinyin is on and the user has typed "ni" without choosing a character yet.
    std::unique_ptr<testsupport::QtFieldWindow> fieldWithAnOpenComposition(const std::string& earlier) {
        exportInputMethod(true);
        auto field = std::make_unique<testsupport::QtFieldWindow>(earlier);
        exportInputMethod(false);
        // Its composition lines may come before "ready".
        EXPECT_TRUE(testsupport::eventually([&] { return field->line(1s) == "ready"; }, 20s));
        EXPECT_TRUE(testsupport::eventually([&] { return pinyin(); }, 20s)) << "pinyin never came on";
        EXPECT_EQ(testsupport::sh("xdotool type --delay 80 ni"), 0);
        EXPECT_TRUE(testsupport::eventually(
            [&] {
                const std::string line = field->line(1s);
                return line.rfind("preedit:", 0) == 0 && line.size() > 8;
            },
            10s))
            << "no composition opened";
        return field;
    }

private:
    std::optional<testsupport::IBusDaemon> ibus_;
    std::optional<testsupport::Fcitx5Daemon> fcitx5_;
};
class ShellAfterAnUpgrade : public ShellDesktopScratch<::testing::Test> {};
class ShellUnderTwoLayouts : public ShellDesktopScratch<::testing::Test> {};

TEST_P(ShellUnderLayout, ADictationLandsAndTheUsersClipboardComesBack) {
    const ShellLayout& layout = GetParam();
    testsupport::KeyboardLayout keyboardLayout(layout.setxkbmap);
    ASSERT_TRUE(keyboardLayout.set()) << layout.setxkbmap;
    testsupport::X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.open());
    keyboard.lockGroup(layout.activeGroup);
    ASSERT_TRUE(testsupport::eventually([&] { return keyboard.group() == layout.activeGroup; }, 5s));

    const fs::path speech = testsupport::tonesFor(scratch_, "um we need twenty five percent more");
    testsupport::ShellProgram shell(scratch_ / "home",
                                    testsupport::ShellProgram::pastTheSetupGuide(
                                        R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
                                    {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    const std::string earlier = "copied before dictating";
    testsupport::QtFieldWindow field(earlier);
    ASSERT_EQ(field.line(), "ready");

    ASSERT_TRUE(testsupport::speakHoldingTheKey(speech));
    std::string typed;
    EXPECT_TRUE(testsupport::eventually([&] { return (typed = field.field()) == "we need 25% more"; }, 90s))
        << "the field holds: " << typed << "\n"
        << shell.deliveryLogText();
    // Asked only once the delivery is done: the window waits on the shell for the clipboard while the
    // shell waits on the window's accessibility, and each question stalled the landing check 2 s.
    EXPECT_TRUE(testsupport::eventually([&] { return shell.deliveryLogHas("final delivery: "); }, 30s))
        << shell.deliveryLogText();
    std::string clipboard;
    EXPECT_TRUE(testsupport::eventually([&] { return (clipboard = field.clipboard()) == earlier; }, 15s))
        << "the clipboard holds: " << clipboard << "\n"
        << shell.deliveryLogText();
    EXPECT_EQ(keyboard.group(), layout.activeGroup) << "the dictation switched the layout";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ShellUnderLayout,
                         ::testing::Values(ShellLayout{"RussianAlone", "-layout ru", 0},
                                           ShellLayout{"DvorakBesideUs", "-layout us,us -variant ,dvorak", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ShellWithInputMethod, ADictationIntoAnOpenPinyinCompositionLandsOrStaysOnTheClipboardWithItsNotice) {
    startInputMethod();
    ASSERT_GT(inputMethodPid(), 0);
    const fs::path speech = testsupport::tonesFor(scratch_, "um we need twenty five percent more");
    testsupport::ShellProgram shell(scratch_ / "home",
                                    testsupport::ShellProgram::pastTheSetupGuide(
                                        R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
                                    {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    const auto field = fieldWithAnOpenComposition("copied before dictating");
    ASSERT_FALSE(HasFailure());

    // The recording key held with pinyin on.
    ASSERT_TRUE(testsupport::speakHoldingTheKey(speech));
    const std::string dictation = "we need 25% more";
    // The clipboard asked for only once the delivery is done (see ShellUnderLayout above).
    std::string typed, clipboard;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            typed = field->field();
            if (!shell.deliveryLogHas("final delivery: ")) return false;
            clipboard = field->clipboard();
            return typed.find(dictation) != std::string::npos ||
                   (clipboard == dictation && keptOnTheClipboardShown(shell.output()));
        },
        90s))
        << "the field holds: " << typed << "\nthe clipboard holds: " << clipboard << "\n"
        << shell.output() << shell.deliveryLogText();
}

// Two sentences apart, streamed while they are spoken: what the composition swallowed is not counted
// as typed; the dictation is filed and stays on the clipboard, and the notice says so.
TEST_P(ShellWithInputMethod, AStreamedDictationIntoAnOpenPinyinCompositionLandsOrStaysOnTheClipboard) {
    startInputMethod();
    ASSERT_GT(inputMethodPid(), 0);
    const fs::path speech =
        twoSentencesApart(scratch_, "hello world one two three", "we need twenty five percent more");
    testsupport::ShellProgram shell(
        scratch_ / "home", testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})"),
        {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    const std::string earlier = "copied before dictating";
    const auto field = fieldWithAnOpenComposition(earlier);
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(testsupport::speakHoldingTheKey(speech));
    ASSERT_TRUE(testsupport::eventually([&] { return shell.deliveryLogHas("final delivery: "); }, 90s))
        << shell.output() << shell.deliveryLogText();
    EXPECT_TRUE(shell.deliveryLogHas("final delivery: streamed")) << "not the streamed road\n"
                                                                  << shell.deliveryLogText();
    const std::string end = "25% more";
    std::string typed, clipboard;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            typed = field->field();
            clipboard = field->clipboard();
            return typed.find(end) != std::string::npos ||
                   (clipboard.find("hello world") != std::string::npos && clipboard.find(end) != std::string::npos &&
                    keptOnTheClipboardShown(shell.output()));
        },
        30s))
        << "the field holds: " << typed << "\nthe clipboard holds: " << clipboard << "\n"
        << shell.output() << shell.deliveryLogText();
    // Once kept there, it stays: the earlier copy is not handed back over it.
    if (typed.find(end) == std::string::npos) {
        EXPECT_FALSE(testsupport::eventually([&] { return field->clipboard() == earlier; }, 8s))
            << shell.deliveryLogText();
    }
}

// The start of a streamed dictation (recorded by a tap, so the user's hands are free) lands; in the
// pause before the second sentence the user opens a composition. The chords that follow go into
// the composition (IBus) or past it (fcitx5): what lands counts as delivered and is watched, the
// composition stays open, and what did not land waits on the clipboard in place of the user's
// earlier copy, with the notice.
TEST_P(ShellWithInputMethod, ACompositionOpenedMidDictationKeepsWhatLandedAndLeavesTheRestOnTheClipboard) {
    startInputMethod();
    ASSERT_GT(inputMethodPid(), 0);
    const fs::path speech =
        twoSentencesApart(scratch_, "hello world one two three", "we need twenty five percent more");
    testsupport::ShellProgram shell(
        scratch_ / "home",
        testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "toggle"})"),
        {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    const std::string earlier = "copied before dictating";
    exportInputMethod(true);
    testsupport::QtFieldWindow field(earlier);
    exportInputMethod(false);
    ASSERT_TRUE(testsupport::eventually([&] { return field.line(1s) == "ready"; }, 20s));
    ASSERT_TRUE(testsupport::eventually([&] { return latin(); }, 20s)) << "the input method composes";

    const std::string key = testsupport::recordingKey();
    const auto tap = [&] { testsupport::sh("xdotool keydown " + key + " keyup " + key); };
    tap();
    ASSERT_TRUE(testsupport::eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 20s))
        << shell.deliveryLogText();
    {
        testsupport::PacedMicrophone microphone(speech);
        ASSERT_TRUE(microphone.playing());
        EXPECT_TRUE(testsupport::eventually([&] { return !field.field().empty(); }, 20s)) << shell.deliveryLogText();
        openComposition(field);
        microphone.waitUntilDone();
    }
    tap();
    ASSERT_TRUE(testsupport::eventually([&] { return shell.deliveryLogHas("final delivery: "); }, 90s))
        << shell.output() << shell.deliveryLogText();
    EXPECT_TRUE(shell.deliveryLogHas("final delivery: streamed")) << shell.deliveryLogText();
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            const std::string log = shell.deliveryLogText();
            return log.rfind("pill stage: idle") > log.rfind("final delivery:");
        },
        30s));

    EXPECT_FALSE(field.composing().empty()) << "the composition was closed";
    const std::string typed = field.field();
    const std::string clipboard = field.clipboard();
    const std::string end = "25% more";
    ASSERT_FALSE(text::trim(typed).empty());
    if (typed.find(end) == std::string::npos) {
        // Only what the field lacks, as the user's copy, with the notice.
        EXPECT_NE(clipboard.find(end), std::string::npos) << clipboard << "\n" << shell.deliveryLogText();
        EXPECT_EQ(clipboard.find(text::trim(typed)), std::string::npos) << typed << "\n" << clipboard;
        EXPECT_TRUE(keptOnTheClipboardShown(shell.output())) << shell.output();
        EXPECT_FALSE(testsupport::eventually([&] { return field.clipboard() == earlier; }, 5s))
            << shell.deliveryLogText();
    }
    // Counted and watched: what the field holds, not what never reached it.
    const std::string counted =
        "final delivery: streamed deliveredChars=" + std::to_string(text::graphemeCount(typed)) + " ";
    EXPECT_TRUE(shell.deliveryLogHas(counted)) << counted << "\n" << shell.deliveryLogText();
    const std::string watched = "for edits to " + std::to_string(text::graphemeCount(typed)) + " delivered characters";
    EXPECT_NE(shell.output().find(watched), std::string::npos) << watched << "\n" << shell.output();
}

INSTANTIATE_TEST_SUITE_P(InputMethods, ShellWithInputMethod, ::testing::Values("IBus", "Fcitx5"),
                         [](const auto& info) { return info.param; });

// The first launch after the upgrade, on a German keyboard (Right Alt is AltGr), for a user set up
// under an older build, which took Right Alt, who never chose a key: the notice names the key this
// build takes and where it is changed, once; the next launch says nothing of it, and the key records.
TEST_F(ShellAfterAnUpgrade, AnAltGrKeyboardsUserIsToldOnceTheRecordingKeyChanged) {
    testsupport::KeyboardLayout keyboardLayout("de");
    ASSERT_TRUE(keyboardLayout.set());
    const std::string told =
        "problem shown: Your dictation key is now Right Control: AltGr (Right Alt) types characters such as @ and € on "
        "this keyboard. You can change it in Settings → Shortcuts.";
    const std::string settings =
        testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})");
    const fs::path home = scratch_ / "home";
    {
        testsupport::ShellProgram shell(home, settings, {"ORVEL_SPEECH_BACKEND=test-tones"});
        EXPECT_TRUE(testsupport::eventually([&] { return shell.output().find(told) != std::string::npos; }, 60s))
            << shell.output();
        EXPECT_TRUE(testsupport::eventually(
            [] {
                return !testsupport::commandOutput(
                            "xdotool search --onlyvisible --name 'Orvel recording indicator' 2>/dev/null")
                            .empty();
            },
            10s))
            << "the indicator shows the notice";
    }
    // The delivery log goes on from the first launch: only what the second one wrote counts.
    const std::size_t before = testsupport::readWholeFile(home / ".local/state/orvel/logs/orvel-delivery.log").size();
    testsupport::ShellProgram shell(home, {}, {"ORVEL_SPEECH_BACKEND=test-tones"});
    const auto logged = [&](const std::string& line) {
        return shell.deliveryLogText().find(line, before) != std::string::npos;
    };
    ASSERT_TRUE(testsupport::eventually([&] { return logged("pill stage: idle"); }, 60s)) << shell.deliveryLogText();
    EXPECT_EQ(shell.output().find("Your dictation key is now"), std::string::npos) << "told again";
    testsupport::sh("xdotool keydown " + testsupport::keyCode(XK_Control_R));
    EXPECT_TRUE(testsupport::eventually([&] { return logged("pill stage: listening"); }, 20s))
        << shell.deliveryLogText();
    testsupport::sh("xdotool keyup " + testsupport::keyCode(XK_Control_R));
}

// US beside Korean, whose Right Alt is the Hangul key: a dictation started by a tap on Right Alt
// (the key US gives) while US is active, during which the user switches to Korean, ends with the
// next tap on Right Alt, and lands. Once it has ended the key is Korean's own again: Right Control
// records.
TEST_F(ShellUnderTwoLayouts, TheKeyThatStartedADictationEndsItAfterASwitchToALayoutWhereItIsAnother) {
    testsupport::KeyboardLayout keyboardLayout("-layout 'us,kr(ralt_hangul)'");
    ASSERT_TRUE(keyboardLayout.set());
    testsupport::X11Keyboard keyboard;
    ASSERT_TRUE(keyboard.open());
    keyboard.lockGroup(0);
    ASSERT_TRUE(testsupport::eventually([&] { return keyboard.group() == 0; }, 5s));
    const fs::path speech = testsupport::tonesFor(scratch_, "hello world test");
    testsupport::ShellProgram shell(scratch_ / "home",
                                    testsupport::ShellProgram::pastTheSetupGuide(
                                        R"({"primaryRecordingShortcutMode": "toggle", "InputMode": "wholeDictation"})"),
                                    {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    testsupport::QtFieldWindow field("copied before dictating");
    ASSERT_EQ(field.line(), "ready");
    const auto count = [&](const std::string& line) { return testsupport::occurrences(shell.deliveryLogText(), line); };
    const auto tap = [](KeySym key) {
        const std::string code = testsupport::keyCode(key);
        testsupport::sh("xdotool keydown " + code + " keyup " + code);
    };
    const std::string rightAlt = testsupport::keyCode(XK_Alt_R);

    tap(XK_Alt_R);
    ASSERT_TRUE(testsupport::eventually([&] { return count("pill stage: listening") == 1; }, 20s))
        << shell.deliveryLogText();
    {
        testsupport::PacedMicrophone microphone(speech);
        ASSERT_TRUE(microphone.playing());
        keyboard.lockGroup(1);
        ASSERT_TRUE(testsupport::eventually([&] { return keyboard.group() == 1; }, 5s));
        microphone.waitUntilDone();
    }
    // The same key, by where it sits: under Korean it gives Hangul.
    testsupport::sh("xdotool keydown " + rightAlt + " keyup " + rightAlt);
    EXPECT_TRUE(testsupport::eventually([&] { return count("final delivery:") == 1; }, 30s)) << shell.deliveryLogText();
    std::string typed;
    EXPECT_TRUE(testsupport::eventually([&] { return (typed = field.field()) == "hello world test"; }, 30s))
        << "the field holds: " << typed << "\n"
        << shell.deliveryLogText();
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            const std::string log = shell.deliveryLogText();
            return log.rfind("pill stage: idle") > log.rfind("final delivery:");
        },
        30s));

    tap(XK_Control_R);
    EXPECT_TRUE(testsupport::eventually([&] { return count("pill stage: listening") == 2; }, 20s))
        << shell.deliveryLogText();
    tap(XK_Control_R);
    EXPECT_EQ(keyboard.group(), 1) << "the dictation switched the layout";
}

}  // namespace
}  // namespace orvel::shell
