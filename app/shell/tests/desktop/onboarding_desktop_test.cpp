// The setup guide as a new user meets it: a fresh home shows the guide over the main window, with
// the session's accessibility switched off first. Walked with the keyboard (each page's main action
// holds the focus): Continue; the microphone step passes by itself (the pipe microphone); "Allow
// Access" switches accessibility on and moves on; "Later" leaves screen reading off; the speech
// recogniser is installed, so the guide reaches the speech test: "Start recording", a sentence in
// flite's voice into the pipe microphone, "Stop", and the page says "Arrived"; Continue stores the
// update answer; "Let's go" stores the finished setup and, on a desktop whose menu does not list
// Orvel, the same run offers to add it there; a relaunch shows no guide and no offer. The models
// step downloads from a hub on loopback: a slow download shows its progress and the time left, then
// the guide moves on; a hub that answers 404 gives "Download failed" with "Try Again". A speech test
// whose text lands where there is no text field shows the failure page with its reason. A screenshot
// per step goes to the build's screenshots folder.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/accessibility_tree.h"
#include "testsupport/field_window.h"
#include "testsupport/flite_speech.h"
#include "testsupport/loopback.h"
#include "orvel_build_paths.h"
#include "testsupport/paced_microphone.h"
#include "testsupport/shell_program.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using orvel::testsupport::eventually;
using orvel::testsupport::readWholeFile;
using orvel::testsupport::sh;

void screenshot(const std::string& name) {
    orvel::testsupport::screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, "onboarding-" + name + ".png");
}

bool guideVisible() { return sh("xdotool search --onlyvisible --name '^Set up Orvel$' >/dev/null 2>&1") == 0; }

void setAccessibility(bool on) {
    sh(std::string("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                   "org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:") +
       (on ? "true" : "false") + " >/dev/null 2>&1");
}

bool accessibilityOn() {
    const int rc =
        sh("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
           "org.freedesktop.DBus.Properties.Get string:org.a11y.Status string:IsEnabled 2>/dev/null "
           "| grep -q 'boolean true'");
    return rc == 0;
}

// Presses a key in the guide's window, which holds the keyboard focus.
void press(const std::string& keys) {
    sh("w=$(xdotool search --onlyvisible --name '^Set up Orvel$' | head -1); [ -n \"$w\" ] && xdotool windowactivate "
       "--sync "
       "$w >/dev/null 2>&1; xdotool key --clearmodifiers " +
       keys);
}

// The application in a home of its own; `environment` replaces the test recogniser's default.
class Shell : public orvel::testsupport::ShellProgram {
public:
    explicit Shell(const fs::path& home, std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND=test-tones"})
        : ShellProgram(home, {}, environment) {}
    std::string settings() const { return readWholeFile(home() / ".config/orvel/com.orvelapp.orvel.shell.json"); }
    bool stored(const std::string& key) const {
        const std::string text = settings();
        return text.find("\"" + key + "\": true") != std::string::npos;
    }
    std::string deliveryLog() const { return deliveryLogText(); }

    // Whether the guide shows a text (an accessible name) that starts with `prefix`, or holds `part`.
    bool shows(const std::string& prefix) { return tree_.first(pid(), prefix).has_value(); }
    std::optional<std::string> textHolding(const std::string& part) {
        for (const auto& element : tree_.find(pid(), ""))
            if (element.name.find(part) != std::string::npos && element.width > 0) return element.name;
        return std::nullopt;
    }
    bool showsTextHolding(const std::string& part) { return textHolding(part).has_value(); }
    std::optional<orvel::testsupport::Element> named(const std::string& name) { return tree_.named(pid(), name); }
    std::string focused() {
        const auto focus = tree_.focused(pid());
        return focus ? focus->name + " (" + focus->role + ")" : "";
    }
    // Whether the page the guide last put up, its main action focused, is `step`: the guide logs
    // each page, which is all there is to go by while accessibility is off.
    bool onPage(const std::string& step) const {
        const std::string text = output();
        const std::string marker = "setup guide page shown: ";
        const auto at = text.rfind(marker);
        return at != std::string::npos && text.compare(at + marker.size(), step.size() + 2, step + " (") == 0;
    }

private:
    orvel::testsupport::AccessibilityTree tree_;
};

TEST(OnboardingDesktopTest, ANewUserWalksTheGuideAndARelaunchShowsNoGuide) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-onboarding-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path home = scratch / "home";
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "flite and sox are needed for speech";
    fs::create_directories(scratch);
    const fs::path sentence = scratch / "sentence.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech("the weather is nice today", sentence.string()));
    setAccessibility(false);
    ASSERT_FALSE(accessibilityOn());
    // The system's own data folders, without the test desktop's entry for Orvel: a bundle unpacked
    // into a folder of the user's, not yet in the applications menu.
    const std::string menuWithoutOrvel = "XDG_DATA_DIRS=/usr/local/share:/usr/share";
    const fs::path menuEntry = home / ".local/share/applications/com.orvelapp.orvel.desktop";
    {
        // The installed recogniser hears the spoken sentence.
        Shell shell(home, {menuWithoutOrvel});
        ASSERT_TRUE(eventually(guideVisible, 60s)) << shell.output();
        // The guide stays in front of the main window, which comes up after it, and has the keyboard.
        EXPECT_TRUE(eventually(
            [] { return sh("xdotool getwindowfocus getwindowname 2>/dev/null | grep -qx 'Set up Orvel'") == 0; }, 5s));
        ASSERT_TRUE(eventually([&] { return shell.onPage("welcome"); }, 20s)) << shell.output();
        screenshot("1-welcome");
        press("space");
        ASSERT_TRUE(eventually([&] { return shell.stored("shell.onboarding.hasLeftWelcome"); }, 10s))
            << shell.settings();
        // The pipe microphone is there, so the guide goes on to the accessibility step by itself.
        ASSERT_TRUE(eventually([&] { return shell.onPage("accessibility"); }, 20s)) << shell.output();
        screenshot("2-accessibility");
        press("space");  // "Allow Access"
        ASSERT_TRUE(eventually(accessibilityOn, 10s));
        EXPECT_TRUE(shell.stored("shell.hasPromptedForAccessibility"));
        // The refreshes after the request move on.
        ASSERT_TRUE(eventually([&] { return shell.onPage("screenRecording"); }, 20s)) << shell.output();
        screenshot("3-screen-context");
        press("Tab space");  // "Later", after "Allow Reading"
        ASSERT_TRUE(eventually([&] { return shell.stored("shell.onboarding.hasDecidedScreenRecording"); }, 10s))
            << shell.settings();
        EXPECT_FALSE(shell.stored("ScreenContextConsentGranted")) << "Later leaves screen reading off";
        ASSERT_TRUE(eventually([&] { return shell.shows("Try it now"); }, 10s)) << shell.output();
        screenshot("4-speech-test");
        // The recogniser is ready before the user speaks.
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLog().find("lifecycle: spawn healthy") != std::string::npos; }, 120s))
            << shell.deliveryLog();
        press("space");  // "Start recording"
        ASSERT_TRUE(eventually([&] { return shell.shows("Recording in progress"); }, 10s)) << shell.deliveryLog();
        {
            orvel::testsupport::PacedMicrophone microphone(sentence);
            ASSERT_TRUE(microphone.playing()) << "no pipe microphone";
            microphone.waitUntilDone();
        }
        std::this_thread::sleep_for(1s);
        screenshot("4b-recording");
        press("space");  // "Stop"
        // The focus is on the guide's own Stop button: the text has nowhere to go, and the guide says so.
        ASSERT_TRUE(eventually([&] { return shell.shows("Try Again"); }, 120s))
            << shell.deliveryLog() << shell.output();
        EXPECT_TRUE(shell.showsTextHolding("No text field to put it in")) << shell.deliveryLog();
        EXPECT_FALSE(shell.shows("Arrived"));
        screenshot("4c-no-field");
        {
            // The user tries it as the guide means: the recording key held over another program's field.
            orvel::testsupport::QtFieldWindow field("", "field");
            ASSERT_EQ(field.line(), "ready");
            ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(sentence));
            ASSERT_TRUE(eventually([&] { return shell.shows("Arrived"); }, 120s))
                << shell.deliveryLog() << shell.output();
            EXPECT_TRUE(eventually([&] { return !field.field().empty(); }, 10s)) << shell.deliveryLog();
        }
        EXPECT_TRUE(shell.shows("The text is where your cursor was."));
        // Back in the guide, its Continue focused.
        sh("xdotool search --name '^Set up Orvel$' windowactivate --sync >/dev/null 2>&1");
        ASSERT_TRUE(eventually([&] { return shell.focused() == "Continue (push button)"; }, 10s)) << shell.focused();
        screenshot("4d-arrived");
        press("space");  // "Continue"
        ASSERT_TRUE(eventually([&] { return shell.stored("shell.onboarding.hasFinishedSpeechTest"); }, 10s))
            << shell.settings();
        ASSERT_TRUE(eventually([&] { return shell.onPage("updateConsent"); }, 20s)) << shell.output();
        screenshot("5-updates");
        // The box starts ticked, except in a build without a signing key, which offers no automatic
        // updates, says why, and answers no.
        const bool keyless = shell.shows("This copy of Orvel has no key to check updates with");
        press("space");  // "Continue", the box left as it is
        ASSERT_TRUE(eventually([&] { return shell.stored("shell.hasCompletedOnboarding"); }, 10s)) << shell.settings();
        EXPECT_EQ(shell.stored("shell.updateChecksAllowed"), !keyless) << shell.settings();
        EXPECT_TRUE(shell.stored("shell.onboarding.hasAnsweredUpdateConsent"));
        EXPECT_NE(shell.settings().find("\"shell.updateConsentRevision\""), std::string::npos);
        ASSERT_TRUE(eventually([&] { return shell.onPage("finished"); }, 20s)) << shell.output();
        screenshot("6-finished");
        EXPECT_TRUE(guideVisible()) << "the guide stays until \"Let's go\"";
        press("space");  // "Let's go"
        EXPECT_TRUE(eventually([] { return !guideVisible(); }, 10s));
        // Finished, the guide hands over to the offer a launch makes past it, in this same run.
        std::optional<orvel::testsupport::Element> add;
        ASSERT_TRUE(eventually([&] { return (add = shell.named("Add to Menu")).has_value(); }, 20s)) << shell.output();
        screenshot("7-applications-menu");
        orvel::testsupport::click(*add);
        ASSERT_TRUE(eventually([&] { return fs::exists(menuEntry); }, 10s)) << shell.output();
        EXPECT_EQ(sh("desktop-file-validate '" + menuEntry.string() + "'"), 0) << readWholeFile(menuEntry);
    }
    {
        // The guide would come with the main window, which the launch sets up before it starts the
        // engine: once the engine is healthy, none came, and no page of it was ever built. Nor is
        // the menu offered again.
        Shell again(home, {"ORVEL_SPEECH_BACKEND=test-tones", menuWithoutOrvel});
        ASSERT_TRUE(
            eventually([&] { return again.output().find("Engine sidecar healthy") != std::string::npos; }, 120s))
            << again.output();
        EXPECT_FALSE(guideVisible()) << again.output();
        EXPECT_EQ(again.output().find("setup guide page shown: "), std::string::npos) << again.output();
        EXPECT_FALSE(again.named("Add to Menu").has_value());
    }
    setAccessibility(true);
    fs::remove_all(scratch);
}

// What a keyboard user met: Space on "Stop" put up the transcribing page, whose one control (Skip)
// took no focus, so the focus went with the page before and Space did nothing. A speech server that
// never answers keeps the page up; Skip holds the focus there, and Space on it goes on.
TEST(OnboardingDesktopTest, WhileTheSpeechTestTranscribesItsSkipButtonHoldsTheFocus) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "flite and sox are needed for speech";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-onboarding-skip-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path home = scratch / "home";
    fs::create_directories(home / ".config/orvel");
    std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json")
        << R"({"shell.onboarding.hasLeftWelcome": true, "shell.onboarding.hasDecidedScreenRecording": true})";
    const fs::path sentence = scratch / "sentence.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech("the weather is nice today", sentence.string()));
    setAccessibility(true);
    const orvel::testsupport::SilentListener listener;
    ASSERT_NE(listener.port(), 0);
    {
        Shell shell(home, {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + listener.url(),
                           "ORVEL_SPEECH_SERVER_WAIT_S=120"});
        ASSERT_TRUE(eventually([&] { return shell.shows("Try it now"); }, 60s)) << shell.output();
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLog().find("lifecycle: spawn healthy") != std::string::npos; }, 120s))
            << shell.deliveryLog();
        ASSERT_TRUE(eventually([&] { return shell.focused() == "Start recording (push button)"; }, 10s))
            << shell.focused();
        press("space");  // "Start recording"
        ASSERT_TRUE(eventually([&] { return shell.shows("Recording in progress"); }, 10s)) << shell.deliveryLog();
        {
            orvel::testsupport::PacedMicrophone microphone(sentence);
            ASSERT_TRUE(microphone.playing()) << "no pipe microphone";
            microphone.waitUntilDone();
        }
        press("space");  // "Stop"
        ASSERT_TRUE(eventually([&] { return shell.showsTextHolding("Transcribing"); }, 20s)) << shell.output();
        EXPECT_TRUE(eventually([&] { return shell.focused() == "Skip (push button)"; }, 10s))
            << "the focus rests on \"" << shell.focused() << "\"";
        screenshot("transcribing");
        press("space");  // "Skip"
        EXPECT_TRUE(eventually([&] { return shell.onPage("updateConsent"); }, 20s)) << shell.output();
    }
    fs::remove_all(scratch);
}

// What the guide said of a dictation whose text never reached the cursor: "Arrived". The user tries
// it with the recording key in a window whose focus is on a button, not a text field: the guide shows
// the failure page with the indicator's reason and Try Again, which records again.
// "Try it now" into a password field: the words went in and the indicator said so, but the guide
// stayed on its first page, since it judged arrival by a changed last text and a password field's
// words leave none. It says where they went and that nothing of them was kept, without the words.
TEST(OnboardingDesktopTest, TryItNowIntoAPasswordFieldSaysTheWordsWentInAndNothingWasKept) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-onboarding-password-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path home = scratch / "home";
    fs::create_directories(home / ".config/orvel");
    std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json")
        << R"({"shell.onboarding.hasLeftWelcome": true, "shell.onboarding.hasDecidedScreenRecording": true,)"
           R"( "primaryRecordingShortcutMode": "hold"})";
    setAccessibility(true);
    {
        Shell shell(home);
        ASSERT_TRUE(eventually([&] { return shell.shows("Try it now"); }, 60s)) << shell.output();
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLog().find("lifecycle: spawn healthy") != std::string::npos; }, 120s))
            << shell.deliveryLog();
        orvel::testsupport::QtFieldWindow password("", "password");
        ASSERT_EQ(password.line(), "ready");
        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(orvel::testsupport::tonesFor(scratch, "hello world test")));
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLog().find("into a password field") != std::string::npos; }, 60s))
            << shell.deliveryLog();
        EXPECT_TRUE(eventually([&] { return shell.shows("Arrived"); }, 20s)) << shell.output();
        EXPECT_TRUE(shell.shows("The words went into a password field. Orvel kept nothing of them."));
        EXPECT_FALSE(shell.showsTextHolding("hello")) << "the guide shows the secret";
        EXPECT_EQ(password.field(), "hello world test") << "the words went in";
        screenshot("4e-password-field");
        press("Return");  // "Continue", the page's main action
        EXPECT_TRUE(eventually([&] { return shell.onPage("updateConsent"); }, 20s)) << shell.output();
    }
    fs::remove_all(scratch);
}

TEST(OnboardingDesktopTest, ADictationThatDidNotReachTheCursorShowsTheFailurePageAndTryAgain) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-onboarding-failed-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path home = scratch / "home";
    fs::create_directories(home / ".config/orvel");
    std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json")
        << R"({"shell.onboarding.hasLeftWelcome": true, "shell.onboarding.hasDecidedScreenRecording": true,)"
           R"( "primaryRecordingShortcutMode": "hold"})";
    setAccessibility(true);
    {
        Shell shell(home);
        ASSERT_TRUE(eventually([&] { return shell.shows("Try it now"); }, 60s)) << shell.output();
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLog().find("lifecycle: spawn healthy") != std::string::npos; }, 120s))
            << shell.deliveryLog();
        orvel::testsupport::QtFieldWindow buttonInFront("", "button");
        ASSERT_EQ(buttonInFront.line(), "ready");
        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(orvel::testsupport::tonesFor(scratch, "hello world test")));
        const std::string reason = "No text field to put it in";
        ASSERT_TRUE(eventually([&] { return shell.shows("Try Again"); }, 60s)) << shell.deliveryLog() << shell.output();
        EXPECT_TRUE(shell.showsTextHolding(reason)) << shell.deliveryLog();
        EXPECT_FALSE(shell.shows("Arrived"));
        EXPECT_EQ(buttonInFront.field(), "") << "the window in front took the text after all";
        screenshot("4d-failed");
        press("space");  // "Try Again", the page's main action
        EXPECT_TRUE(eventually([&] { return shell.shows("Recording in progress"); }, 10s)) << shell.focused();
        press("space");  // "Stop"
    }
    fs::remove_all(scratch);
}

// A keyboard user tries it with the guide's own buttons: Start recording, speak, Stop. The focus is on
// Stop, Orvel's own button, and the text has nowhere to go: no chord goes out, the guide shows the
// failure page (it said "Arrived"), and the text waits on the clipboard.
TEST(OnboardingDesktopTest, ADictationStoppedByTheGuidesOwnButtonShowsTheFailurePage) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-onboarding-own-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path home = scratch / "home";
    fs::create_directories(home / ".config/orvel");
    std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json")
        << R"({"shell.onboarding.hasLeftWelcome": true, "shell.onboarding.hasDecidedScreenRecording": true})";
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test");
    setAccessibility(true);
    {
        Shell shell(home);
        ASSERT_TRUE(eventually([&] { return shell.shows("Try it now"); }, 60s)) << shell.output();
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLog().find("lifecycle: spawn healthy") != std::string::npos; }, 120s))
            << shell.deliveryLog();
        ASSERT_TRUE(eventually([&] { return shell.focused() == "Start recording (push button)"; }, 10s))
            << shell.focused();
        press("space");  // "Start recording"
        ASSERT_TRUE(eventually([&] { return shell.shows("Recording in progress"); }, 10s)) << shell.deliveryLog();
        {
            orvel::testsupport::PacedMicrophone microphone(speech);
            ASSERT_TRUE(microphone.playing()) << "no pipe microphone";
            microphone.waitUntilDone();
        }
        press("space");  // "Stop"
        ASSERT_TRUE(eventually([&] { return shell.shows("Try Again"); }, 60s)) << shell.deliveryLog() << shell.output();
        EXPECT_TRUE(shell.showsTextHolding("No text field to put it in")) << shell.deliveryLog();
        EXPECT_FALSE(shell.shows("Arrived"));
        EXPECT_EQ(shell.deliveryLog().find("landed=unknown"), std::string::npos) << shell.deliveryLog();
        EXPECT_NE(shell.deliveryLog().find("paste: not sent — Orvel's own window is in front"), std::string::npos)
            << shell.deliveryLog();
        // The user goes to a field of another program: the dictation is there to paste.
        orvel::testsupport::QtFieldWindow field("", "field");
        ASSERT_EQ(field.line(), "ready");
        EXPECT_TRUE(eventually([&] { return field.clipboard() == "hello world test"; }, 10s)) << field.clipboard();
    }
    fs::remove_all(scratch);
}

// A model hub on loopback serving one repository of one file, `rate` bytes a second; or answering
// 404 to everything.
class LoopbackHub {
public:
    LoopbackHub() {
        server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            res.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LoopbackHub() {
        server_.stop();
        thread_.join();
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() const { return requests_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> requests_{0};
};

// A home that has passed the permission steps, with PocketSphinx's model looked for in an empty
// folder: the guide stops on the models step and says which package to install.
class ModelsStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        setAccessibility(true);
        scratch_ = fs::temp_directory_path() / ("orvel-models-step-" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(recogniserFolder());
        fs::create_directories(home() / ".config/orvel");
        std::ofstream(home() / ".config/orvel/com.orvelapp.orvel.shell.json")
            << R"({"shell.onboarding.hasLeftWelcome": true, "shell.onboarding.hasDecidedScreenRecording": true})";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }
    fs::path home() const { return scratch_ / "home"; }
    fs::path recogniserFolder() const { return scratch_ / "pocketsphinx-model"; }
    std::vector<std::string> environment() const {
        return {"HF_ENDPOINT=" + hub_.endpoint(), "ORVEL_SPEECH_BACKEND=pocketsphinx",
                "ORVEL_RECOGNISER_FOLDER=" + recogniserFolder().string()};
    }
    // What the package pocketsphinx-en-us puts in the model folder.
    void installRecogniser() const {
        fs::create_directories(recogniserFolder() / "en-us/en-us");
        std::ofstream(recogniserFolder() / "en-us/en-us.lm.bin") << "lm";
        std::ofstream(recogniserFolder() / "en-us/cmudict-en-us.dict") << "dict";
    }
    bool shows(orvel::testsupport::DesktopProgram& shell, const std::string& prefix) {
        return tree_.first(shell.pid(), prefix).has_value();
    }
    std::optional<orvel::testsupport::Element> waitFor(orvel::testsupport::DesktopProgram& shell,
                                                       const std::string& name, std::chrono::seconds limit = 20s) {
        std::optional<orvel::testsupport::Element> found;
        eventually([&] { return (found = tree_.named(shell.pid(), name)).has_value(); }, limit);
        return found;
    }

    fs::path scratch_;
    LoopbackHub hub_;
    orvel::testsupport::AccessibilityTree tree_;
};

TEST_F(ModelsStepTest, AMissingModelNamesItsPackageAndCheckAgainFindsItInstalled) {
    orvel::testsupport::DesktopProgram shell(ORVEL_SHELL_PROGRAM, home(), environment());
    ASSERT_TRUE(waitFor(shell, "Install the speech recogniser", 60s)) << shell.log();
    std::optional<std::string> hint;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& element : tree_.find(shell.pid(), "Orvel hears you through PocketSphinx"))
                if (element.onScreen()) hint = element.name;
            return hint.has_value();
        },
        10s));
    EXPECT_NE(hint->find("pocketsphinx-en-us"), std::string::npos) << *hint;
    std::this_thread::sleep_for(500ms);
    screenshot("models-1-missing");
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(shows(shell, "Install the speech recogniser")) << "nothing counts the model present by itself";

    installRecogniser();
    // The step looks again every second; Check Again does it at once.
    if (auto checkAgain = tree_.named(shell.pid(), "Check Again")) orvel::testsupport::click(*checkAgain);
    // As long a wait as for the guide's first page: on a busy machine the window and its
    // accessibility tree answer slowly.
    EXPECT_TRUE(waitFor(shell, "Try it now", 60s)) << "the guide moves on to the speech test\n" << shell.log();
    screenshot("models-2-installed");
    EXPECT_EQ(hub_.requests(), 0) << "no model is downloaded";
}

TEST_F(ModelsStepTest, TheUserCanGoOnWithoutTheModel) {
    orvel::testsupport::DesktopProgram shell(ORVEL_SHELL_PROGRAM, home(), environment());
    auto without = waitFor(shell, "Continue Without It", 60s);
    ASSERT_TRUE(without) << shell.log();
    orvel::testsupport::click(*without);
    EXPECT_TRUE(waitFor(shell, "Try it now"));
    screenshot("models-3-went-on");
    EXPECT_EQ(hub_.requests(), 0);
}

}  // namespace
