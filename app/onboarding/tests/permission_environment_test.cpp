/*
 * Checks how the environment answers permission questions on a Linux desktop, mostly by replacing
 * its hooks with lambdas that record calls and return scripted results. The hooks are filled in
 * before the environment is constructed, but they capture locals by reference, so a test changes
 * what the environment sees by assigning a local. The launcher tests instead take the real launch
 * hook from desktopHooks() and start actual processes. Consent to screen reading needs no hook: it
 * lives in the settings store, and the last test works through that.
 */
#include "app/onboarding/permission_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/screenreading/screen_context_environment.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/app_support_location.h"

namespace orvel::onboarding {
namespace {

TEST(SystemPermissionEnvironmentTest, MicrophoneIsThereOnlyWithAnInputSource) {
    runtime::InMemorySettingsStore defaults;
    bool source = false;
    SystemPermissionEnvironment::Hooks hooks;
    // Captured by reference, so flipping source after construction shows that the status is asked
    // anew: it turns to authorized without a further request.
    hooks.hasInputSource = [&] { return source; };
    SystemPermissionEnvironment env(defaults, hooks);
    EXPECT_EQ(env.microphoneStatus(), MicrophonePermissionStatus::denied);
    env.requestMicrophone();  // nothing to grant: the status is only read again
    EXPECT_EQ(env.microphoneStatus(), MicrophonePermissionStatus::denied);
    source = true;
    EXPECT_EQ(env.microphoneStatus(), MicrophonePermissionStatus::authorized);
}

TEST(SystemPermissionEnvironmentTest, SoundSettingsStartsTheFirstInstalledProgramAsAnArgumentVector) {
    runtime::InMemorySettingsStore defaults;
    std::vector<std::vector<std::string>> launched;
    SystemPermissionEnvironment::Hooks hooks;
    // Order matters: the launch hook refuses the first entry and accepts pavucontrol, so the third
    // must stay untried, which gives two launches rather than three.
    hooks.soundSettings = {{"absent-settings"}, {"pavucontrol", "--tab=4"}, {"never-reached"}};
    hooks.launch = [&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return argv.front() == "pavucontrol";
    };
    SystemPermissionEnvironment env(defaults, hooks);
    env.openMicrophoneSettings();
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched.back(), (std::vector<std::string>{"pavucontrol", "--tab=4"}));
}

// Each desktop's own sound settings come first, then the common mixers; when none starts the user is
// told which package gives this desktop its settings.
TEST(SystemPermissionEnvironmentTest, SoundSettingsFollowTheDesktopAndNameWhatToInstallWhenNoneStarts) {
    using Argv = std::vector<std::string>;
    // desktop becomes the value of XDG_CURRENT_DESKTOP, first is the command expected at the head
    // of the list, and package is the one the install hint must name.
    struct Case {
        const char* desktop;
        Argv first;
        const char* package;
    };
    // A value may hold several names separated by colons. Both ubuntu:GNOME and Budgie:GNOME
    // contain GNOME, yet the second must yield Budgie's control center. An empty or unlisted name
    // such as openbox falls back to pavucontrol.
    const std::vector<Case> cases = {
        {"KDE", {"systemsettings", "kcm_pulseaudio"}, "plasma-pa"},
        {"X-Cinnamon", {"cinnamon-settings", "sound"}, "cinnamon"},
        {"MATE", {"mate-volume-control"}, "mate-media"},
        {"LXQt", {"pavucontrol-qt", "--tab=4"}, "pavucontrol-qt"},
        {"XFCE", {"pavucontrol", "--tab=4"}, "pavucontrol"},
        {"ubuntu:GNOME", {"gnome-control-center", "sound"}, "gnome-control-center"},
        {"Budgie:GNOME", {"budgie-control-center", "sound"}, "budgie-control-center"},
        {"", {"pavucontrol", "--tab=4"}, "pavucontrol"},
        {"openbox", {"pavucontrol", "--tab=4"}, "pavucontrol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        const runtime::DesktopSession session(std::map<std::string, std::string>{{"XDG_CURRENT_DESKTOP", c.desktop}});
        const auto programs = SystemPermissionEnvironment::soundSettingsFor(session);
        ASSERT_FALSE(programs.empty());
        EXPECT_EQ(programs.front(), c.first);
        // pavucontrol has to be somewhere in each list, so that KDE, for one, still has a
        // candidate when systemsettings does not start.
        EXPECT_NE(std::find(programs.begin(), programs.end(), Argv{"pavucontrol", "--tab=4"}), programs.end());
        // Another desktop's settings refuse to run here: only the named desktops' own are tried.
        const std::vector<std::pair<std::string, std::string>> ownDesktop = {
            {"gnome-control-center", "gnome"}, {"cinnamon-settings", "cinnamon"}, {"budgie-control-center", "budgie"},
            {"mate-volume-control", "mate"},   {"systemsettings", "kde"},         {"unity-control-center", "unity"}};
        std::string named = c.desktop;
        // Lowercased so that X-Cinnamon matches cinnamon. The lambda takes unsigned char because
        // std::tolower is undefined for negative values other than EOF.
        std::transform(named.begin(), named.end(), named.begin(), [](unsigned char ch) { return std::tolower(ch); });
        // Looks at the whole list, not just its head. For Budgie:GNOME both gnome-control-center
        // and budgie-control-center may appear; for KDE neither may.
        for (const auto& argv : programs)
            for (const auto& [tool, desktop] : ownDesktop) {
                if (argv.front() == tool) {
                    EXPECT_NE(named.find(desktop), std::string::npos) << tool;
                }
            }
        EXPECT_EQ(SystemPermissionEnvironment::soundSettingsPackageFor(session), std::string(c.package));

        runtime::InMemorySettingsStore defaults;
        SystemPermissionEnvironment::Hooks hooks;
        hooks.soundSettings = programs;
        hooks.soundSettingsPackage = SystemPermissionEnvironment::soundSettingsPackageFor(session);
        std::size_t tried = 0;
        // Refusing each launch drives openMicrophoneSettings() through the list to its fallback.
        // The user must then be told once, not once per failure.
        hooks.launch = [&](const Argv&) {
            ++tried;
            return false;
        };
        std::vector<std::string> told;
        hooks.tell = [&](const std::string& message) { told.push_back(message); };
        SystemPermissionEnvironment env(defaults, hooks);
        env.openMicrophoneSettings();
        EXPECT_EQ(tried, programs.size()) << "every candidate is tried";
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told.front().find(std::string("sudo apt install ") + c.package), std::string::npos) << told.front();
    }
}

// The desktop's launcher hands the program its arguments as they are, never as shell text.
TEST(SystemPermissionEnvironmentTest, TheDesktopLauncherStartsTheProgramWithItsArgumentsAsGiven) {
    namespace fs = std::filesystem;
    const fs::path folder = runtime::AppSupportLocation::containerURL() / "launcher";
    // Emptied first because the entries are counted at the end, and because a file left by an
    // earlier run would end the wait at once.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // A single file name that a shell would read as several commands: it would touch a file called
    // a, then run the other two touches. Passed on as one argument, it names just one file.
    const fs::path literal = folder / "a; touch injected $(touch substituted)";
    const auto launch = SystemPermissionEnvironment::desktopHooks().launch;
    EXPECT_FALSE(launch({"orvel-no-such-program"}));
    ASSERT_TRUE(launch({"touch", literal.string()}));
    // A true from launch also covers a program that is still running, so the file is awaited, for
    // ten seconds at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(literal) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(literal));
    // A shell would create the relative names in its working directory, so the current directory
    // is looked at as well as the folder.
    EXPECT_FALSE(fs::exists(folder / "injected") || fs::exists("injected"));
    EXPECT_FALSE(fs::exists("substituted"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A program that fails within a second did not start (the user then gets the hint); one that ends
// well or keeps running did.
TEST(SystemPermissionEnvironmentTest, AProgramThatFailsAtOnceCountsAsNotStarted) {
    const auto launch = SystemPermissionEnvironment::desktopHooks().launch;
    struct Case {
        std::vector<std::string> argv;
        bool started;
    };
    // The sleep must outlast the one-second watch for its row to test a program that keeps
    // running.
    const Case cases[] = {
        {{"sh", "-c", "echo 'only supported under GNOME and Unity' >&2; exit 1"}, false},
        {{"sh", "-c", "exit 0"}, true},
        {{"sleep", "3"}, true},
    };
    for (const auto& c : cases) {
        // The last argument tells the rows apart; the first is sh in two of them.
        SCOPED_TRACE(c.argv.back());
        EXPECT_EQ(launch(c.argv), c.started);
    }

    runtime::InMemorySettingsStore defaults;
    // Starts from the real hooks so that the candidates truly run; the list, the package and the
    // message are replaced. Both commands exit with a failure status, so neither counts as
    // started.
    SystemPermissionEnvironment::Hooks hooks = SystemPermissionEnvironment::desktopHooks();
    hooks.soundSettings = {{"sh", "-c", "exit 1"}, {"false"}};
    hooks.soundSettingsPackage = "pavucontrol";
    std::vector<std::string> told;
    hooks.tell = [&](const std::string& message) { told.push_back(message); };
    SystemPermissionEnvironment env(defaults, hooks);
    env.openMicrophoneSettings();
    ASSERT_EQ(told.size(), 1u) << "the hint shows when every candidate failed at once";
    EXPECT_NE(told.front().find("sudo apt install pavucontrol"), std::string::npos);
}

TEST(SystemPermissionEnvironmentTest, AccessibilityRequestTurnsTheSwitchOnAndIsReadAtEveryUse) {
    runtime::InMemorySettingsStore defaults;
    bool enabled = false;
    int enables = 0;
    SystemPermissionEnvironment::Hooks hooks;
    hooks.accessibilityEnabled = [&] { return enabled; };
    hooks.enableAccessibility = [&] {
        ++enables;
        enabled = true;
        return true;
    };
    SystemPermissionEnvironment env(defaults, hooks);
    EXPECT_FALSE(env.accessibilityTrusted());
    env.requestAccessibility();
    EXPECT_TRUE(env.accessibilityTrusted());
    enabled = false;  // switched off elsewhere: seen at once
    EXPECT_FALSE(env.accessibilityTrusted());
    env.reminderActions().openAccessibilitySettings();
    // One call from requestAccessibility() and one from the reminder's action; the reads in
    // between must not have called the hook.
    EXPECT_EQ(enables, 2);
}

TEST(SystemPermissionEnvironmentTest, ScreenReadingIsTheStoredConsentAndLaunchKeepsItsFirstValue) {
    runtime::InMemorySettingsStore defaults;
    SystemPermissionEnvironment env(defaults, {});
    EXPECT_FALSE(env.screenRecordingGranted());
    // hasStoredValue tells a missing key from a stored false, which boolOr cannot do when its
    // fallback is false.
    EXPECT_FALSE(defaults.hasStoredValue(orvel::preferences::SettingsKeys::kScreenContextConsentGranted.name))
        << "reading never grants";
    env.reminderActions().openScreenRecordingSettings();
    EXPECT_TRUE(defaults.boolOr(orvel::preferences::SettingsKeys::kScreenContextConsentGranted.name, false));
    EXPECT_TRUE(env.screenRecordingGranted());
    EXPECT_FALSE(env.screenRecordingGrantedAtLaunch());

    runtime::InMemorySettingsStore consented;
    consented.set(orvel::preferences::SettingsKeys::kScreenContextConsentGranted.name, true);
    // Consent has to be stored before this construction, which is when the launch value is taken.
    // The change that follows reaches the live reading alone, the reverse of the first half, where
    // consent came after construction.
    SystemPermissionEnvironment later(consented, {});
    consented.set(orvel::preferences::SettingsKeys::kScreenContextConsentGranted.name, false);
    EXPECT_TRUE(later.screenRecordingGrantedAtLaunch());
    EXPECT_FALSE(later.screenRecordingGranted());
}

}  // namespace
}  // namespace orvel::onboarding
