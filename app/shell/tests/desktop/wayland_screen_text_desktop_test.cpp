// Screen text of a native Wayland window that gives none through accessibility (foot), as a user
// meets it: with the desktop's screenshot allowed, a dictation started and ended by the command
// reads the words foot shows from the Screenshot portal's picture, they reach the bias prompt (the
// transcription server's "prompt"), and the picture the portal wrote is gone afterwards. Under sway
// the wlroots portal gives it without asking; under GNOME the setup guide's screen reading step asks,
// GNOME's dialog is answered as a user would, and a later launch's dictation asks nothing. (KDE
// Plasma's portal, under a headless KWin, answers every non-interactive screenshot with a refusal.)
// The dictating launches keep Orvel in the tray ("ShellIsMenuBarOnly"), as many users do: its main
// window's words would be on the screen too, and compete with foot's for the prompt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"
#include "testsupport/stub_transcription_server.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

// Named: the unity build puts other desktop tests' helpers of the same names beside these.
namespace wayland_screen_text {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using orvel::testsupport::gnomeShellEval;
using orvel::testsupport::occurrences;
using orvel::testsupport::swayFocusedName;
using namespace std::chrono_literals;

constexpr const char* kFootTitle = "orvel screen words";
// Words no accessibility gives (foot has none) and no dictionary holds, large enough to read from
// the whole screen, which foot fills: other words on screen would compete for the prompt. Below the
// top, where GNOME shows its notifications (the recogniser reads a banner beside them as one block).
constexpr const char* kShownWords = "\\n\\n\\n\\nGrafana\\nZanzibar\\n";

// The window in front named kFootTitle, as the session's compositor says; on GNOME the Shell is
// asked to activate it (mutter may leave a new window behind the one in front, as a click would not).
bool footInFront(const std::string& session, pid_t foot) {
    if (session == "sway") return swayFocusedName() == kFootTitle;
    if (gnomeShellEval("global.display.focus_window ? global.display.focus_window.get_title() : ''").find(kFootTitle) !=
        std::string::npos)
        return true;
    gnomeShellEval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() == " +
                   std::to_string(foot) + ").forEach(w => w.activate(global.get_current_time()))");
    return false;
}

// The pictures the session's Screenshot portal writes: grim's fixed file under sway, GNOME Shell's
// "Screenshot*.png" in its home.
std::vector<fs::path> portalPictures(const std::string& session) {
    std::vector<fs::path> found;
    if (session == "sway") {
        if (fs::exists("/tmp/out.png")) found.emplace_back("/tmp/out.png");
        return found;
    }
    std::error_code ignored;
    if (const char* home = std::getenv("ORVEL_TEST_DESKTOP_HOME"))
        for (const auto& entry : fs::directory_iterator(home, ignored))
            if (entry.path().filename().string().rfind("Screenshot", 0) == 0) found.push_back(entry.path());
    return found;
}

bool storedTrue(const fs::path& home, const std::string& key) {
    const auto settings = nlohmann::json::parse(
        orvel::testsupport::readWholeFile(home / ".config/orvel/com.orvelapp.orvel.shell.json"), nullptr, false);
    return !settings.is_discarded() && settings.value(key, false);
}

// Settings past the setup guide with screen reading and the portal's screenshot allowed; Orvel in
// the tray only, so that only foot's words are on the screen the screenshot reads.
std::string pastTheGuideWithScreenshotsAllowed() {
    return orvel::testsupport::ShellProgram::pastTheSetupGuide(
        R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation", )"
        R"("ScreenContextConsentGranted": true, "ScreenshotPortalConsentGranted": true, )"
        R"("ShellIsMenuBarOnly": true})");
}

class WaylandScreenTextDesktopTest : public ::testing::Test {
protected:
    void need(const std::string& wanted) {
        const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
        if (!session || std::string(session) != wanted)
            GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=" << wanted << " scripts/test-desktop";
        session_ = wanted;
        ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
        scratch_ = fs::temp_directory_path() / ("orvel-screen-text-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
        speech_ = orvel::testsupport::tonesFor(scratch_, "hello world test", "0.6", "1.0");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
        // The dictation was typed into foot by the virtual keyboard.
        if (session_ == "sway") orvel::testsupport::giveXWaylandTheUsualKeymap();
    }

    // The application with the transcription server as its recogniser, so its requests carry the
    // bias prompt; `settings` as ShellProgram's.
    std::unique_ptr<orvel::testsupport::ShellProgram> startShell(const fs::path& home, const std::string& settings) {
        auto shell = std::make_unique<orvel::testsupport::ShellProgram>(
            home, settings,
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server_.url(),
                                     "XDG_SESSION_TYPE=wayland"});
        EXPECT_TRUE(eventually([&] { return shell->deliveryLogHas("pill stage: idle"); }, 60s))
            << shell->deliveryLogText() << shell->output();
        return shell;
    }

    // foot in front showing the words in a large font, X11 seeing no window in front.
    std::unique_ptr<orvel::testsupport::FieldWindow> showWords() {
        auto foot = std::make_unique<orvel::testsupport::FieldWindow>(std::vector<std::string>{
            "foot", std::string("--title=") + kFootTitle, "--font=monospace:size=40", "--fullscreen", "sh", "-c",
            std::string("printf '") + kShownWords + "'; exec sleep 600"});
        EXPECT_TRUE(eventually([&] { return footInFront(session_, foot->pid()); }, 60s)) << swayFocusedName();
        EXPECT_TRUE(eventually([] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
        return foot;
    }

    // A dictation by the command at speaking pace; the prompt the server was sent with it.
    std::string dictate(orvel::testsupport::ShellProgram& shell, const fs::path& home) {
        const std::size_t requestsBefore = server_.requests().size();
        const std::size_t listenedBefore = occurrences(shell.deliveryLogText(), "pill stage: listening");
        EXPECT_EQ(orvel::testsupport::dictationCommandLaunch(home, "start"), 0);
        EXPECT_TRUE(eventually(
            [&] { return occurrences(shell.deliveryLogText(), "pill stage: listening") > listenedBefore; }, 20s))
            << shell.deliveryLogText();
        {
            orvel::testsupport::PacedMicrophone microphone(speech_);
            EXPECT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        EXPECT_EQ(orvel::testsupport::dictationCommandLaunch(home, "stop"), 0);
        EXPECT_TRUE(eventually([&] { return server_.requests().size() > requestsBefore; }, 30s))
            << shell.deliveryLogText() << shell.output();
        const auto requests = server_.requests();
        if (requests.size() <= requestsBefore) return {};
        const auto& fields = requests.back();
        const auto prompt = fields.find("prompt");
        return prompt == fields.end() ? std::string() : prompt->second;
    }

    void expectTheWordsInThePrompt(const std::string& prompt, orvel::testsupport::ShellProgram& shell) {
        EXPECT_NE(prompt.find("Grafana"), std::string::npos) << prompt << "\n" << shell.output();
        EXPECT_NE(prompt.find("Zanzibar"), std::string::npos) << prompt;
        EXPECT_EQ(shell.output().find("no screenshot from the desktop"), std::string::npos) << shell.output();
        // The picture of the user's screen is not left behind.
        EXPECT_EQ(portalPictures(session_), std::vector<fs::path>{});
    }

    std::string session_;
    fs::path scratch_;
    fs::path speech_;
    orvel::testsupport::StubTranscriptionServer server_{"hello world test", "hello world test"};
};

// sway's portal gives the screenshot without asking: the guide's ask passed, a dictation reads it.
TEST_F(WaylandScreenTextDesktopTest, UnderSwayTheWordsFootShowsReachTheBiasPromptFromTheScreenshot) {
    need("sway");
    if (IsSkipped() || HasFatalFailure()) return;
    std::error_code ignored;
    fs::remove("/tmp/out.png", ignored);  // grim's fixed name, from a run before this one
    const fs::path home = scratch_ / "home";
    auto shell = startShell(home, pastTheGuideWithScreenshotsAllowed());
    const auto foot = showWords();
    const std::string prompt = dictate(*shell, home);
    expectTheWordsInThePrompt(prompt, *shell);
}

// GNOME asks in a dialog the first time: the user allows screen reading in the setup guide, answers
// GNOME's dialog (the Allow button focused over accessibility, then Space, as a keyboard user would),
// and the guide says it is on. A later launch's dictation takes the screenshot without a dialog:
// GNOME keeps the answer in its permission store.
TEST_F(WaylandScreenTextDesktopTest, UnderGnomeTheGuidesAskShowsTheDialogOnceAndALaterLaunchsDictationReadsFoot) {
    need("gnome");
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& picture : portalPictures(session_)) fs::remove(picture);
    const fs::path home = scratch_ / "home";
    const pid_t gnomeShell = static_cast<pid_t>(std::atol(commandOutput("pgrep -x -o gnome-shell").c_str()));
    ASSERT_GT(gnomeShell, 0);
    orvel::testsupport::AccessibilityTree tree;
    constexpr const char* kDialogTitle = "Allow Applications to Take Screenshots?";
    {
        // Past the welcome and the other Wayland steps: the guide opens at screen reading.
        auto shell = startShell(
            home, R"({"shell.onboarding.hasLeftWelcome": true, "shell.onboarding.hasDecidedRecordingShortcut": true, )"
                  R"("shell.onboarding.hasDecidedTyping": true, "shell.onboarding.hasAnsweredUpdateConsent": true, )"
                  R"("shell.updateConsentRevision": 2, "primaryRecordingShortcutMode": "hold", )"
                  R"("InputMode": "wholeDictation"})");
        std::optional<orvel::testsupport::Element> allow;
        ASSERT_TRUE(eventually([&] { return (allow = tree.named(shell->pid(), "Allow Reading")).has_value(); }, 30s))
            << shell->output();
        EXPECT_TRUE(tree.named(shell->pid(),
                               "GNOME asks in a dialog, the first time, whether Orvel may take screenshots; after "
                               "that it asks nothing.")
                        .has_value());
        orvel::testsupport::click(*allow);
        // GNOME Shell's own dialog, drawn by the Shell.
        ASSERT_TRUE(eventually([&] { return tree.named(gnomeShell, kDialogTitle).has_value(); }, 20s))
            << shell->output();
        ASSERT_TRUE(eventually([&] { return tree.focus(gnomeShell, "Allow", "push button"); }, 10s));
        ASSERT_TRUE(std::system(("/usr/bin/python3 " + std::string(ORVEL_GNOME_REMOTE_KEYS) + " space").c_str()) == 0);
        ASSERT_TRUE(eventually([&] { return tree.named(shell->pid(), "Switched on").has_value(); }, 20s))
            << shell->output();
        EXPECT_TRUE(storedTrue(home, "ScreenshotPortalConsentGranted"));
        EXPECT_TRUE(eventually([&] { return portalPictures(session_).empty(); }, 5s))
            << "the guide's screenshot is left behind";
    }
    // A later launch, past the guide with the answer kept: no dialog, the words reach the prompt.
    auto shell = startShell(home, pastTheGuideWithScreenshotsAllowed());
    const auto foot = showWords();
    const std::string prompt = dictate(*shell, home);
    EXPECT_FALSE(tree.named(gnomeShell, kDialogTitle).has_value()) << "GNOME asked again";
    expectTheWordsInThePrompt(prompt, *shell);
}

}  // namespace wayland_screen_text
