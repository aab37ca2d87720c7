// The application under the keyboard layouts and input methods of users who write other languages,
// as they meet it: a dictation spoken with the recording key held lands in the focused field, and
// the clipboard the user had comes back, under a layout without Latin letters and with Dvorak active
// beside US; into a field where pinyin (IBus's or fcitx5's) has a composition open, the dictation,
// spoken with the recording key held while pinyin is on, lands or stays on the clipboard and the
// notice says so. A user of an AltGr keyboard whose key an older build chose is told once that it
// changed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <optional>
#include <string>

#include "orvel_build_paths.h"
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

private:
    std::optional<testsupport::IBusDaemon> ibus_;
    std::optional<testsupport::Fcitx5Daemon> fcitx5_;
};
class ShellAfterAnUpgrade : public ShellDesktopScratch<::testing::Test> {};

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
    const std::string earlier = "copied before dictating";
    exportInputMethod(true);
    testsupport::QtFieldWindow field(earlier);
    exportInputMethod(false);
    // Its composition lines may come before "ready".
    ASSERT_TRUE(testsupport::eventually([&] { return field.line(1s) == "ready"; }, 20s));
    ASSERT_TRUE(testsupport::eventually([&] { return pinyin(); }, 20s)) << "pinyin never came on";
    // The user has typed "ni" and not chosen a character yet.
    ASSERT_EQ(testsupport::sh("xdotool type --delay 80 ni"), 0);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            const std::string line = field.line(1s);
            return line.rfind("preedit:", 0) == 0 && line.size() > 8;
        },
        10s))
        << "no composition opened";

    // The recording key held with pinyin on.
    ASSERT_TRUE(testsupport::speakHoldingTheKey(speech));
    const std::string dictation = "we need 25% more";
    const std::string kept =
        "problem shown: Orvel couldn't see the text arrive in the field, so it stays on your clipboard";
    std::string typed, clipboard;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            typed = field.field();
            clipboard = field.clipboard();
            return typed.find(dictation) != std::string::npos ||
                   (clipboard == dictation && shell.output().find(kept) != std::string::npos);
        },
        90s))
        << "the field holds: " << typed << "\nthe clipboard holds: " << clipboard << "\n"
        << shell.output() << shell.deliveryLogText();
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

}  // namespace
}  // namespace orvel::shell
