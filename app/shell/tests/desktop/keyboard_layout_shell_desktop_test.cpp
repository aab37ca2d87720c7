// The application under the keyboard layouts and input methods of users who write other languages,
// as they meet it: a dictation spoken with the recording key held lands in the focused field, and
// the clipboard the user had comes back, under a layout without Latin letters and with Dvorak active
// beside US; into a field where IBus's pinyin has a composition open, the dictation lands or stays
// on the clipboard and the notice says so.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "orvel_build_paths.h"
#include "testsupport/eventually.h"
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
class ShellWithInputMethod : public ShellDesktopScratch<::testing::Test> {};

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

TEST_F(ShellWithInputMethod, ADictationIntoAnOpenPinyinCompositionLandsOrStaysOnTheClipboardWithItsNotice) {
    testsupport::IBusDaemon ibus;
    ASSERT_GT(ibus.pid(), 0);
    ASSERT_TRUE(testsupport::eventually([&] { return ibus.pinyin(); }, 20s)) << "IBus never took libpinyin";
    const fs::path speech = testsupport::tonesFor(scratch_, "um we need twenty five percent more");
    testsupport::ShellProgram shell(scratch_ / "home",
                                    testsupport::ShellProgram::pastTheSetupGuide(
                                        R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
                                    {"ORVEL_SPEECH_BACKEND=test-tones"});
    ASSERT_TRUE(shell.waitForEngine()) << shell.output();
    const std::string earlier = "copied before dictating";
    ibus.exportTo(true);
    testsupport::QtFieldWindow field(earlier);
    ibus.exportTo(false);
    // Its composition lines may come before "ready".
    ASSERT_TRUE(testsupport::eventually([&] { return field.line(1s) == "ready"; }, 20s));
    // The user has typed "ni" and not chosen a character yet.
    ASSERT_EQ(testsupport::sh("xdotool type --delay 80 ni"), 0);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            const std::string line = field.line(1s);
            return line.rfind("preedit:", 0) == 0 && line.size() > 8;
        },
        10s))
        << "no composition opened";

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

}  // namespace
}  // namespace orvel::shell
