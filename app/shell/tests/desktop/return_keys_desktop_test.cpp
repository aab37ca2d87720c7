// Return on a focused button, in the running application, as a keyboard user presses it: outside a
// dialog the toolkit gives Return only to a default button, so the setup guide's Skip, the
// microphone card's Later, Settings' Export Settings and the Dictionary's word chips ignored it while
// Space pressed them. Each is reached as a screen reader moves the focus and pressed with Return alone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/shell_program.h"
#include "testsupport/sound_server.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

// GNOME's and Xfce's toolkit theme press a focused button on Return themselves; KDE's, LXQt's and a
// bare window manager's leave the key to the application: the application runs with no desktop named.
constexpr const char* kNoToolkitTheme = "XDG_CURRENT_DESKTOP";

class ReturnKeysDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-return-keys-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    bool shows(pid_t pid, const std::string& name, const std::string& role = "") {
        return eventually([&] { return isShown(pid, name, role); }, 20s);
    }
    bool gone(pid_t pid, const std::string& name, const std::string& role = "") {
        return eventually([&] { return !isShown(pid, name, role); }, 20s);
    }
    bool isShown(pid_t pid, const std::string& name, const std::string& role) {
        for (const auto& element : tree_.find(pid, name))
            if (element.name == name && element.onScreen() && (role.empty() || element.role == role)) return true;
        return false;
    }
    std::string focusedName(pid_t pid) {
        const auto focus = tree_.focused(pid);
        return focus ? focus->name + " (" + focus->role + ")" : "nothing";
    }
    // The focus moved onto the button as a screen reader's review cursor moves it, then Return.
    bool returnOn(pid_t pid, const std::string& name) {
        if (!eventually([&] { return tree_.act(pid, name, "SetFocus"); }, 20s)) return false;
        if (!eventually([&] { return focusedName(pid) == name + " (push button)"; }, 10s)) return false;
        sh("xdotool key Return");
        return true;
    }
    bool press(pid_t pid, const std::string& name) {
        return tree_.act(pid, name, "Toggle") || tree_.act(pid, name, "Press");
    }

    fs::path scratch_;
    AccessibilityTree tree_;
};

// One button of the table: reached from where the application stands after the rows before it,
// pressed by Return, and what the press does.
struct ReturnPress {
    std::string button;
    std::function<void(pid_t)> reach;
    std::function<bool(pid_t)> pressed;
};

TEST_F(ReturnKeysDesktopTest, ReturnPressesTheFocusedButtonInTheMainWindowItsCardsSettingsAndTheDictionary) {
    // No microphone: the main window opens with its microphone card.
    SoundServerWithoutAMicrophone sound(scratch_ / "sound");
    ASSERT_TRUE(sound.answers()) << "pulseaudio did not start";
    ShellProgram shell(scratch_ / "home", ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": false})"),
                       {sound.environment(), kNoToolkitTheme});
    const pid_t pid = shell.pid();
    ASSERT_TRUE(shows(pid, "Orvel can't record right now")) << shell.output();

    const std::vector<ReturnPress> table = {
        {"Later", [](pid_t) {}, [&](pid_t p) { return gone(p, "Orvel can't record right now"); }},
        {"Export Settings",
         [&](pid_t p) {
             // A card a failed row left open is closed, so each row shows its own button.
             if (isShown(p, "Orvel can't record right now", "")) {
                 sh("xdotool key Escape");
                 ASSERT_TRUE(gone(p, "Orvel can't record right now"));
             }
             ASSERT_TRUE(shows(p, "Settings") && press(p, "Settings") && shows(p, "Shortcuts"));
             ASSERT_TRUE(press(p, "General") && shows(p, "Export Settings"));
         },
         [&](pid_t p) { return shows(p, "Export Settings", "dialog"); }},
        {"Delete Kubernetes",
         [&](pid_t p) {
             if (isShown(p, "Export Settings", "dialog")) {
                 sh("xdotool key Escape");
                 ASSERT_TRUE(gone(p, "Export Settings", "dialog"));
             }
             sh("xdotool key Escape");  // the Settings sheet
             ASSERT_TRUE(gone(p, "Shortcuts"));
             ASSERT_TRUE(press(p, "Dictionary") && press(p, "New Word"));
             ASSERT_TRUE(eventually([&] { return tree_.focused(p) && tree_.focused(p)->role == "text"; }));
             // Return in the field keeps its own meaning: it saves the word.
             sh("xdotool type --delay 20 Kubernetes");
             sh("xdotool key Return");
             ASSERT_TRUE(shows(p, "Delete Kubernetes")) << "the field's Return saved nothing";
         },
         [&](pid_t p) { return gone(p, "Delete Kubernetes"); }},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.button);
        row.reach(pid);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(returnOn(pid, row.button)) << "the focus rests on " << focusedName(pid);
        EXPECT_TRUE(row.pressed(pid)) << "Return did not press " << row.button << "\n" << shell.output();
    }
}

TEST_F(ReturnKeysDesktopTest, ReturnPressesTheSetupGuidesSkip) {
    ShellProgram shell(
        scratch_ / "home",
        R"({"shell.onboarding.hasLeftWelcome": true, "shell.onboarding.hasDecidedScreenRecording": true})",
        {"ORVEL_SPEECH_BACKEND=test-tones", kNoToolkitTheme});
    const pid_t pid = shell.pid();
    ASSERT_TRUE(shows(pid, "Try it now")) << shell.output();
    ASSERT_TRUE(returnOn(pid, "Skip")) << "the focus rests on " << focusedName(pid);
    EXPECT_TRUE(gone(pid, "Try it now")) << "Return did not press Skip\n" << shell.output();
}

}  // namespace
}  // namespace orvel::shell
