// The setup guide as a new user meets it: a fresh home shows the guide over the main window, with
// the session's accessibility switched off first. Walked with the keyboard (each page's main action
// holds the focus): Continue; the microphone step passes by itself (the pipe microphone); "Allow
// Access" switches accessibility on and moves on; "Later" leaves screen reading off; the speech
// model is there (the test recogniser), so the guide reaches the speech test, which is skipped;
// Continue stores the update answer; "Let's go" stores the finished setup, and a relaunch shows no
// guide. A screenshot per step goes to the build's screenshots folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int sh(const std::string& command) { return std::system(command.c_str()); }

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

void screenshot(const std::string& name) {
    fs::create_directories(ORVEL_SHELL_SCREENSHOT_DIR);
    sh(std::string("import -window root '") + ORVEL_SHELL_SCREENSHOT_DIR + "/onboarding-" + name + ".png'");
}

bool guideVisible() { return sh("xdotool search --onlyvisible --name '^Set up Orvel$' >/dev/null 2>&1") == 0; }

void setAccessibility(bool on) {
    sh(std::string("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                   "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:") +
       (on ? "true" : "false") + " >/dev/null 2>&1");
}

bool accessibilityOn() {
    const int rc = sh("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                      "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled 2>/dev/null "
                      "| grep -q 'boolean true'");
    return rc == 0;
}

// Presses a key in the guide's window, which holds the keyboard focus.
void press(const std::string& keys) {
    sh("w=$(xdotool search --onlyvisible --name '^Set up Orvel$' | head -1); [ -n \"$w\" ] && xdotool windowactivate --sync "
       "$w >/dev/null 2>&1; xdotool key --clearmodifiers " + keys);
}

class Shell {
public:
    explicit Shell(const fs::path& home) : home_(home) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<std::string> env;
            for (char** e = environ; *e; ++e) {
                const std::string entry = *e;
                if (entry.rfind("XCTestConfigurationFilePath=", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
                    entry.rfind("XDG_", 0) == 0 || entry.rfind("ORVEL_SPEECH_BACKEND=", 0) == 0)
                    continue;
                env.push_back(entry);
            }
            env.push_back("HOME=" + home_.string());
            env.push_back("ORVEL_SPEECH_BACKEND=test-tones");
            std::vector<char*> envp;
            for (auto& entry : env) envp.push_back(entry.data());
            envp.push_back(nullptr);
            const std::string out = (home_ / "shell.log").string();
            fs::create_directories(home_);
            std::freopen(out.c_str(), "a", stdout);
            std::freopen(out.c_str(), "a", stderr);
            char* argv[] = {const_cast<char*>(ORVEL_SHELL_PROGRAM), nullptr};
            ::execve(ORVEL_SHELL_PROGRAM, argv, envp.data());
            ::_exit(127);
        }
    }
    ~Shell() {
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(100ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string settings() const { return readFile(home_ / ".config/orvel/com.orvelapp.orvel.shell.json"); }
    bool stored(const std::string& key) const {
        const std::string text = settings();
        return text.find("\"" + key + "\": true") != std::string::npos;
    }
    std::string output() const { return readFile(home_ / "shell.log"); }

private:
    fs::path home_;
    pid_t pid_ = -1;
};

TEST(OnboardingDesktopTest, ANewUserWalksTheGuideAndARelaunchShowsNoGuide) {
    const fs::path scratch = fs::temp_directory_path() / ("orvel-onboarding-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path home = scratch / "home";
    setAccessibility(false);
    ASSERT_FALSE(accessibilityOn());
    {
        Shell shell(home);
        ASSERT_TRUE(waitFor(guideVisible, 60s)) << shell.output();
        std::this_thread::sleep_for(1s);
        screenshot("1-welcome");
        press("space");
        ASSERT_TRUE(waitFor([&] { return shell.stored("shell.onboarding.hasLeftWelcome"); }, 10s)) << shell.settings();
        // The pipe microphone is there, so the guide is already on the accessibility step.
        std::this_thread::sleep_for(1500ms);
        screenshot("2-accessibility");
        press("space");  // "Allow Access"
        ASSERT_TRUE(waitFor(accessibilityOn, 10s));
        EXPECT_TRUE(shell.stored("shell.hasPromptedForAccessibility"));
        std::this_thread::sleep_for(2500ms);  // the refreshes after the request move on
        screenshot("3-screen-context");
        press("Tab space");  // "Later", after "Allow Reading"
        ASSERT_TRUE(waitFor([&] { return shell.stored("shell.onboarding.hasDecidedScreenRecording"); }, 10s))
            << shell.settings();
        EXPECT_FALSE(shell.stored("ScreenContextConsentGranted")) << "Later leaves screen reading off";
        std::this_thread::sleep_for(1500ms);
        screenshot("4-speech-test");
        press("Tab space");  // "Skip", after "Start recording"
        ASSERT_TRUE(waitFor([&] { return shell.stored("shell.onboarding.hasFinishedSpeechTest"); }, 10s))
            << shell.settings();
        std::this_thread::sleep_for(1s);
        screenshot("5-updates");
        press("space");  // "Continue", the ticked box left as it is
        ASSERT_TRUE(waitFor([&] { return shell.stored("shell.hasCompletedOnboarding"); }, 10s)) << shell.settings();
        EXPECT_TRUE(shell.stored("shell.updateChecksAllowed"));
        EXPECT_TRUE(shell.stored("shell.onboarding.hasAnsweredUpdateConsent"));
        EXPECT_NE(shell.settings().find("\"shell.updateConsentRevision\""), std::string::npos);
        std::this_thread::sleep_for(1s);
        screenshot("6-finished");
        EXPECT_TRUE(guideVisible()) << "the guide stays until \"Let's go\"";
        press("space");  // "Let's go"
        EXPECT_TRUE(waitFor([] { return !guideVisible(); }, 10s));
    }
    {
        Shell again(home);
        std::this_thread::sleep_for(8s);
        EXPECT_FALSE(guideVisible()) << again.output();
    }
    setAccessibility(true);
    fs::remove_all(scratch);
}

}  // namespace
