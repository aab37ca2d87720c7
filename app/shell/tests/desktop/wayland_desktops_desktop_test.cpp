// Home on the Wayland desktops whose recording key the setup guide writes itself (KDE Plasma's
// Legacy X11 App Support): before the step Home names the key as not set up and is never "all
// ready"; the reminder opens the guide's step, its button writes the setting, and Home then names
// the key. Typing into the windows accessibility does not reach works from the start: KDE Plasma 5.27
// grants the portal's keys without a dialog. A second launch, the consents given, shows no step of
// the guide and says the roads work. The key named is the one the user chose (Right Shift), as the
// keyboard names it, and in German once the interface is German. Plasma 6 binds the recording chord
// through its shortcuts portal at the launch instead, asking nothing: Home names it from the start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/shell_program.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::eventually;
using orvel::testsupport::homeRow;
using namespace std::chrono_literals;

// One Wayland desktop whose guide writes the recording key: the test desktop's name for it, the
// desktop's own name, the application's home there, Home's text for the key once written (in
// English and in German), and whether it was written.
struct WritingDesktop {
    const char* session;
    const char* desktop;
    fs::path (*home)(const fs::path& scratch);
    const char* keyBound;
    const char* keyBoundInGerman;
    bool (*written)(const fs::path& home);
};

// KDE: the test's own home, so the setting goes to that home's kwinrc and the session's own KWin
// settings (the other tests' desktop) are never changed.
const WritingDesktop kKWin{
    "kwin",
    "KDE Plasma",
    [](const fs::path& scratch) { return scratch / "home"; },
    "Right Shift on KDE Plasma · hold to talk",
    "Umschalt rechts unter KDE Plasma · zum Sprechen halten",
    [](const fs::path& home) {
        return orvel::testsupport::readWholeFile(home / ".config/kwinrc").find("XwaylandEavesdrops=Modifiers") !=
               std::string::npos;
    }};

void homeNamesTheKeyOnceTheGuideWroteItAndALaterLaunchAsksNothing(const WritingDesktop& d) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != d.session)
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=" << d.session << " scripts/test-desktop";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-desktops-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path home = d.home(scratch);
    const std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"};
    orvel::testsupport::AccessibilityTree tree;
    const std::string keyRow = "Recording key over Wayland windows";
    const std::string typingRow = "Typing into Wayland windows";
    const std::string x11AllReady = "Microphone, Screen Reading and the engine are all ready";
    const char* debian = std::getenv("ORVEL_TEST_DESKTOP_DEBIAN");
    if (std::string(d.session) == "kwin" && debian && std::string(debian) == "13") {
        {
            orvel::testsupport::ShellProgram shell(
                home,
                orvel::testsupport::ShellProgram::pastTheSetupGuide(
                    R"({"primaryRecordingShortcut": "rightShift", "primaryRecordingShortcutMode": "hold", )"
                    R"("ScreenContextConsentGranted": true})"),
                environment);
            ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s)) << shell.output();
            orvel::testsupport::DesktopProgram again(ORVEL_SHELL_PROGRAM, home, environment);
            ASSERT_TRUE(eventually([&] { return again.ended(); }, 15s));
            std::string row;
            EXPECT_TRUE(eventually(
                [&] {
                    return (row = homeRow(tree, shell.pid(), keyRow))
                               .find("Ctrl+Alt+D on KDE Plasma · hold to talk · KDE Plasma asks nothing") !=
                           std::string::npos;
                },
                30s))
                << row << "\n"
                << shell.output();
            EXPECT_FALSE(tree.named(shell.pid(), "Set Up Recording Shortcut").has_value());
        }
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return;
    }
    {
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcut": "rightShift", "primaryRecordingShortcutMode": "hold", )"
                R"("ScreenContextConsentGranted": true})"),
            environment);
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        const auto showHome = [&] {
            orvel::testsupport::DesktopProgram again(ORVEL_SHELL_PROGRAM, home, environment);
            return eventually([&] { return again.ended(); }, 15s);
        };
        ASSERT_TRUE(showHome());
        std::string row;
        EXPECT_TRUE(eventually(
            [&] { return (row = homeRow(tree, shell.pid(), keyRow)).find("Not set up") != std::string::npos; }, 30s))
            << row << "\n"
            << shell.output();
        EXPECT_FALSE(tree.first(shell.pid(), x11AllReady).has_value());
        EXPECT_FALSE(tree.first(shell.pid(), "are all ready, in Wayland windows too").has_value());

        // The reminder opens the guide's step, whose button writes the desktop's setting.
        const auto setUp = tree.named(shell.pid(), "Set Up Recording Shortcut");
        ASSERT_TRUE(setUp.has_value());
        orvel::testsupport::click(*setUp);
        std::optional<orvel::testsupport::Element> add;
        ASSERT_TRUE(eventually([&] { return (add = tree.named(shell.pid(), "Add the Shortcut")).has_value(); }, 20s))
            << shell.output();
        orvel::testsupport::click(*add);
        std::optional<orvel::testsupport::Element> next;
        ASSERT_TRUE(eventually([&] { return (next = tree.named(shell.pid(), "Continue")).has_value(); }, 20s))
            << shell.output();
        EXPECT_TRUE(d.written(home));
        // The guide names the key the same way.
        EXPECT_TRUE(tree.first(shell.pid(), d.keyBound).has_value()) << d.keyBound;
        orvel::testsupport::click(*next);

        ASSERT_TRUE(showHome());
        EXPECT_TRUE(eventually(
            [&] { return (row = homeRow(tree, shell.pid(), keyRow)).find(d.keyBound) != std::string::npos; }, 30s))
            << row;

        // KDE Plasma grants the portal's keys at the first ones, without a dialog: Home never says
        // typing is not allowed, and reminds of nothing.
        EXPECT_TRUE(eventually(
            [&] { return (row = homeRow(tree, shell.pid(), typingRow)).find("Works") != std::string::npos; }, 30s))
            << row;
        EXPECT_FALSE(
            tree.first(shell.pid(), std::string(d.desktop) + " has not allowed Orvel to type yet").has_value());
        EXPECT_FALSE(tree.named(shell.pid(), "Turn On Typing").has_value());
    }

    // A second launch, everything already given: no step of the guide, and Home says the roads work.
    orvel::testsupport::ShellProgram relaunched(home, {}, environment);
    ASSERT_TRUE(eventually([&] { return relaunched.deliveryLogHas("pill stage: idle"); }, 60s)) << relaunched.output();
    {
        orvel::testsupport::DesktopProgram again(ORVEL_SHELL_PROGRAM, home, environment);
        ASSERT_TRUE(eventually([&] { return again.ended(); }, 15s));
    }
    std::string row;
    EXPECT_TRUE(eventually(
        [&] { return (row = homeRow(tree, relaunched.pid(), keyRow)).find(d.keyBound) != std::string::npos; }, 30s))
        << row;
    // Home fills its rows as the roads answer: the typing row may follow the key's under load.
    EXPECT_TRUE(eventually(
        [&] { return (row = homeRow(tree, relaunched.pid(), typingRow)).find("Works") != std::string::npos; }, 30s))
        << row;
    EXPECT_FALSE(tree.named(relaunched.pid(), "Turn On Typing").has_value());
    for (const char* step : {"Recording shortcut", "Allow typing", "Add the Shortcut", "Allow Typing"})
        EXPECT_FALSE(tree.named(relaunched.pid(), step).has_value()) << step;
    relaunched.stop();

    // In German: the key in the keyboard's German name.
    const fs::path settingsFile = home / ".config/orvel/com.orvelapp.orvel.shell.json";
    auto settings = nlohmann::json::parse(orvel::testsupport::readWholeFile(settingsFile));
    settings["AppLanguagePreference"] = "de";
    std::ofstream(settingsFile) << settings.dump();
    orvel::testsupport::ShellProgram german(home, {}, environment);
    ASSERT_TRUE(eventually([&] { return german.deliveryLogHas("pill stage: idle"); }, 60s)) << german.output();
    {
        orvel::testsupport::DesktopProgram again(ORVEL_SHELL_PROGRAM, home, environment);
        ASSERT_TRUE(eventually([&] { return again.ended(); }, 15s));
    }
    EXPECT_TRUE(eventually(
        [&] {
            return (row = homeRow(tree, german.pid(), "Aufnahmetaste über Wayland-Fenstern"))
                       .find(d.keyBoundInGerman) != std::string::npos;
        },
        30s))
        << row;
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

TEST(WaylandDesktopsDesktopTest, UnderKWinHomeNamesTheKeyOnceTheGuideWroteItAndALaterLaunchAsksNothing) {
    homeNamesTheKeyOnceTheGuideWroteItAndALaterLaunchAsksNothing(kKWin);
}

}  // namespace
