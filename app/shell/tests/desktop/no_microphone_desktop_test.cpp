// The application on a sound server with no input source, as a user meets it: the setup guide's
// microphone step starts the desktop's own sound settings, says what to install when there are none,
// lets the user go on without a microphone or quit; the tray menu in the no-microphone state offers
// the sound settings; the indicator's bubble offers them to the keyboard too; and plugging a
// microphone in clears the problem without a key press.
// Screenshots of each state go to the build's screenshots folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "orvel_build_paths.h"
#include "testsupport/shell_program.h"
#include "testsupport/sound_server.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

void screenshot(const std::string& name) { screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "no-microphone-" + name + ".png"); }

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        ::pclose(pipe);
    }
    return text;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool holds(const Element& e) const {
        return e.centreX() >= x && e.centreX() < x + width && e.centreY() >= y && e.centreY() < y + height;
    }
};

// The visible window titled exactly `title`, where it is on screen.
std::optional<Rect> windowTitled(const std::string& title) {
    const std::string shell = output("w=$(xdotool search --onlyvisible --name '^" + title +
                                     "$' 2>/dev/null | head -1); [ -n \"$w\" ] && "
                                     "xdotool getwindowgeometry --shell $w");
    Rect rect;
    if (std::sscanf(shell.c_str() + std::min(shell.find("X="), shell.size()), "X=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d",
                    &rect.x, &rect.y, &rect.width, &rect.height) != 4)
        return std::nullopt;
    return rect;
}

class NoMicrophoneDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-no-microphone-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
        sound_ = std::make_unique<SoundServerWithoutAMicrophone>(scratch_ / "sound");
        ASSERT_TRUE(sound_->answers()) << "pulseaudio did not start";
    }
    void TearDown() override {
        sound_.reset();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // A program on PATH that notes its arguments, as a desktop's sound settings would start.
    fs::path fakeProgram(const std::string& name) {
        const fs::path folder = scratch_ / "bin";
        fs::create_directories(folder);
        std::ofstream(folder / name) << "#!/bin/sh\necho \"$0 $*\" >> '" << (scratch_ / "started").string() << "'\n";
        fs::permissions(folder / name, fs::perms::owner_all);
        return folder;
    }
    std::string started() const { return readWholeFile(scratch_ / "started"); }

    // The control named `name` inside the window titled `title`.
    std::optional<Element> inWindow(pid_t pid, const std::string& title, const std::string& name) {
        const auto window = windowTitled(title);
        if (!window) return std::nullopt;
        for (const auto& element : tree_.find(pid, name))
            if (element.name == name && element.onScreen() && window->holds(element)) return element;
        return std::nullopt;
    }
    bool clickInWindow(pid_t pid, const std::string& title, const std::string& name) {
        std::optional<Element> found;
        if (!eventually([&] { return (found = inWindow(pid, title, name)).has_value(); }, 20s)) return false;
        click(*found);
        return true;
    }
    // The first-run guide on its microphone step.
    bool onTheMicrophoneStep(ShellProgram& shell) {
        if (!clickInWindow(shell.pid(), "Set up Orvel", "Continue")) return false;
        return eventually([&] { return inWindow(shell.pid(), "Set up Orvel", "Open Sound Settings").has_value(); },
                          20s);
    }

    fs::path scratch_;
    std::unique_ptr<SoundServerWithoutAMicrophone> sound_;
    AccessibilityTree tree_;
};

// KDE's own sound settings start from the guide; then the user goes on without a microphone.
TEST_F(NoMicrophoneDesktopTest, TheGuideStartsTheDesktopsSoundSettingsAndGoesOnWithoutAMicrophone) {
    const fs::path bin = fakeProgram("systemsettings");
    fakeProgram("pavucontrol");
    ShellProgram shell(
        scratch_ / "home", {},
        {sound_->environment(), "XDG_CURRENT_DESKTOP=KDE", "PATH=" + bin.string() + ":" + std::getenv("PATH")});
    ASSERT_TRUE(onTheMicrophoneStep(shell)) << shell.output();
    screenshot("guide-step");

    ASSERT_TRUE(clickInWindow(shell.pid(), "Set up Orvel", "Open Sound Settings"));
    EXPECT_TRUE(eventually([&] { return !started().empty(); }, 10s)) << shell.output();
    EXPECT_NE(started().find("systemsettings kcm_pulseaudio"), std::string::npos) << started();
    EXPECT_EQ(started().find("pavucontrol"), std::string::npos) << "the desktop's own settings come first";

    ASSERT_TRUE(clickInWindow(shell.pid(), "Set up Orvel", "Continue Without a Microphone"));
    // On to the next step the user has yet to settle (accessibility is already on here).
    EXPECT_TRUE(eventually(
        [&] {
            return !inWindow(shell.pid(), "Set up Orvel", "Continue Without a Microphone") &&
                   (inWindow(shell.pid(), "Set up Orvel", "Accessibility") ||
                    inWindow(shell.pid(), "Set up Orvel", "Screen Context"));
        },
        20s))
        << "the guide went on to the next step";
    screenshot("guide-went-on");
    EXPECT_FALSE(shell.ended());
}

// No sound settings installed: the user is told what to install; and the guide lets a first run end.
TEST_F(NoMicrophoneDesktopTest, WithoutSoundSettingsTheUserIsToldWhatToInstallAndTheGuideCanQuit) {
    ShellProgram shell(scratch_ / "home", {}, {sound_->environment(), "XDG_CURRENT_DESKTOP=MATE"});
    ASSERT_TRUE(onTheMicrophoneStep(shell)) << shell.output();
    ASSERT_TRUE(clickInWindow(shell.pid(), "Set up Orvel", "Open Sound Settings"));
    std::optional<Element> message;
    ASSERT_TRUE(eventually(
        [&] { return (message = tree_.first(shell.pid(), "No sound settings were found")).has_value(); }, 10s))
        << shell.output();
    EXPECT_NE(message->name.find("sudo apt install mate-media"), std::string::npos) << message->name;
    screenshot("what-to-install");
    sh("xdotool key Return");  // the message's OK
    ASSERT_TRUE(eventually([&] { return !tree_.first(shell.pid(), "No sound settings were found"); }, 10s));

    ASSERT_TRUE(clickInWindow(shell.pid(), "Set up Orvel", "Quit Orvel"));
    const auto status = shell.waitForExit(30s);
    ASSERT_TRUE(status) << "the guide's Quit left the application running\n" << shell.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// Past the guide with no microphone: the tray menu offers the sound settings, and a microphone
// plugged in clears the problem by itself.
TEST_F(NoMicrophoneDesktopTest, TheTrayOffersSoundSettingsAndAPluggedInMicrophoneClearsTheProblem) {
    const fs::path bin = fakeProgram("pavucontrol");
    ShellProgram shell(
        scratch_ / "home", ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})"),
        {sound_->environment(), "XDG_CURRENT_DESKTOP=XFCE", "PATH=" + bin.string() + ":" + std::getenv("PATH")});
    ASSERT_TRUE(
        eventually([&] { return shell.deliveryLogText().find("pill stage: problem") != std::string::npos; }, 60s))
        << shell.deliveryLogText() << shell.output();

    // The menu in the problem state: the message, then its fix as the first item to choose.
    ASSERT_TRUE(openTrayMenu()) << "no tray host window";
    screenshot("tray-menu");
    sh("xdotool key Down Return");
    EXPECT_TRUE(eventually([&] { return started().find("pavucontrol --tab=4") != std::string::npos; }, 10s))
        << started() << shell.output();

    const std::size_t before = shell.deliveryLogText().rfind("pill stage: problem");
    ASSERT_TRUE(eventually([] { return visibleWindowTitled("Orvel recording indicator"); }, 10s))
        << "the indicator's bubble names the missing microphone";
    ASSERT_TRUE(sound_->plugIn());
    EXPECT_TRUE(
        eventually([&] { return shell.deliveryLogText().find("pill stage: idle", before) != std::string::npos; }, 20s))
        << shell.deliveryLogText();
    EXPECT_TRUE(eventually([] { return !visibleWindowTitled("Orvel recording indicator"); }, 10s))
        << "the bubble went with the problem";
    ASSERT_TRUE(openTrayMenu());
    screenshot("tray-menu-after-plug-in");
    sh("xdotool key Escape");
}

// The indicator's problem bubble from the keyboard alone: it takes no focus while it shows, F6 takes
// the focus onto its "Open Sound Settings", Space runs it, and Escape gives the focus back.
TEST_F(NoMicrophoneDesktopTest, TheBubblesSoundSettingsAreReachedByF6AndRunBySpace) {
    const fs::path bin = fakeProgram("pavucontrol");
    ShellProgram shell(
        scratch_ / "home", ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})"),
        {sound_->environment(), "XDG_CURRENT_DESKTOP=XFCE", "PATH=" + bin.string() + ":" + std::getenv("PATH")});
    ASSERT_TRUE(eventually([] { return visibleWindowTitled("Orvel recording indicator"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    ASSERT_TRUE(eventually([&] { return tree_.first(shell.pid(), "Open Sound Settings").has_value(); }, 20s));
    const auto focusedName = [&] {
        const auto focused = tree_.focused(shell.pid());
        return focused ? focused->name : std::string();
    };
    EXPECT_EQ(focusedName(), "") << "the bubble took the focus by itself";
    // The button's pixels on screen, as the X server holds them.
    const auto button = tree_.first(shell.pid(), "Open Sound Settings");
    ASSERT_TRUE(button && button->onScreen());
    const auto pixels = [&] {
        const fs::path file = scratch_ / "button.rgb";
        sh("import -window root -crop " + std::to_string(button->width) + "x" + std::to_string(button->height) + "+" +
           std::to_string(button->x) + "+" + std::to_string(button->y) + " -depth 8 'rgb:" + file.string() + "'");
        return readWholeFile(file);
    };
    std::string unfocused = pixels();
    ASSERT_TRUE(eventually([&] {
        const std::string again = pixels();
        const bool still = again == unfocused;
        unfocused = again;
        return still;
    })) << "the bubble never held still";

    sh("xdotool key F6");
    ASSERT_TRUE(eventually([&] { return focusedName() == "Open Sound Settings"; }, 10s))
        << "focused: " << focusedName() << "\n"
        << shell.output();
    // What a sighted keyboard user sees: the focus on the button changed not one pixel of it.
    EXPECT_TRUE(eventually([&] {
        const std::string focused = pixels();
        std::size_t changed = 0;
        for (std::size_t i = 0; i < std::min(focused.size(), unfocused.size()); ++i)
            if (focused[i] != unfocused[i]) ++changed;
        return changed >= 60;
    })) << "the focused button looks as before F6";
    screenshot("bubble-button-focused");
    sh("xdotool key space");
    EXPECT_TRUE(eventually([&] { return started().find("pavucontrol --tab=4") != std::string::npos; }, 10s))
        << started() << shell.output();

    sh("xdotool key Escape");
    EXPECT_TRUE(eventually([&] { return focusedName().empty(); }, 10s)) << "focused: " << focusedName();
    EXPECT_TRUE(visibleWindowTitled("Orvel recording indicator")) << "Escape hands the focus back, the bubble stays";
}

}  // namespace
}  // namespace orvel::shell
