// Which Wayland steps the root gives the guide, Home and Settings, from the session's environment:
// none on X11; sway's lines on sway; GNOME 43-47's custom shortcut; the command bound by hand
// elsewhere, with GNOME's and KDE's typing permission where they ask one; and the roads, and Home's
// reminders over them, as the permissions stand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/onboarding/tests/fake_permission_environment.h"
#include "app/delivery/linux/wayland_roads.h"
#include "app/runtime/app_support_location.h"
#include "app/shell/wiring/wire_onboarding.h"

namespace orvel::shell {
namespace {

// A GNOME desktop whose shortcut settings hold nothing yet.
class EmptyKeybindings final : public dictation::GnomeKeybindingSettings {
public:
    bool available() override { return true; }
    std::vector<std::string> customPaths() override { return {}; }
    CustomShortcut customShortcut(const std::string&) override { return {}; }
    bool writeCustomShortcut(const std::string&, const CustomShortcut&, const std::vector<std::string>&) override {
        return false;
    }
    std::vector<std::string> takenKeys() override { return {}; }
};

// The desktop as its portal shows it: GNOME 48's offers GlobalShortcuts with the host registry;
// Debian 12's, under GNOME 43, GlobalShortcuts from KDE's back-end and no registry.
WaylandSetup::GnomeProbe gnomeShell(std::optional<int> major) {
    const runtime::portal::ShortcutsOffer offer{major ? 1u : 0u, major && *major >= 48};
    return {[offer] { return offer; }, [] { return std::make_shared<EmptyKeybindings>(); }};
}

TEST(WaylandSetupWiringTest, TheSessionChoosesTheStepsAndTheRoadsFollowThePermissions) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        bool wayland;
        std::string desktop;
        bool readsBack;
        bool typingStep;
        std::optional<int> gnomeShell = std::nullopt;
        bool bindsTheCommand = true;  // else the X11 key watch hears the key (KDE's Legacy X11 App Support)
    };
    const std::vector<Case> cases = {
        {"X11", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false, "", true, false},
        // An autostart that kept the login's session type but not the display: delivery reaches
        // the windows through the X display only, so the steps are X11's.
        {"Wayland named, no Wayland display",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":0"}},
         false,
         "",
         true,
         false},
        {"sway",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}},
         true,
         "sway",
         true,
         false},
        {"sway named by the desktop",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         true,
         "sway",
         true,
         false},
        {"GNOME 43: the custom shortcut, read back",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         true,
         "GNOME",
         true,
         true,
         43},
        {"GNOME 48: bound by hand",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         true,
         "GNOME",
         false,
         true,
         48},
        {"KDE Plasma",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", "/nonexistent-orvel"}},
         true,
         "KDE Plasma",
         true,
         true,
         std::nullopt,
         false},
        {"an unknown desktop", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, "your desktop", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runtime::InMemorySettingsStore defaults;
        const auto setup =
            WaylandSetup::forSession(c.environment, "/opt/orvel/OrvelShell",
                                     runtime::AppSupportLocation::containerURL(), defaults, gnomeShell(c.gnomeShell));
        ASSERT_EQ(setup.has_value(), c.wayland);
        if (!setup) continue;
        EXPECT_EQ(setup->desktop, c.desktop);
        EXPECT_EQ(setup->shortcutReadsBack, c.readsBack);
        EXPECT_EQ(setup->typing.has_value(), c.typingStep);
        // The program as the binding runs it (GNOME's quoted for its shell-style split).
        const auto instructions = setup->shortcut->instructions();
        EXPECT_EQ(instructions.find("/opt/orvel/OrvelShell --dictation") != std::string::npos ||
                      instructions.find("'/opt/orvel/OrvelShell' --dictation") != std::string::npos,
                  c.bindsTheCommand)
            << instructions;
        if (!c.bindsTheCommand) {
            EXPECT_TRUE(setup->shortcut->canWrite());
            EXPECT_FALSE(setup->shortcut->state().bound) << "no kwinrc: KWin's default hands XWayland no keys";
            EXPECT_TRUE(setup->shortcut->state().holdToTalk);
        }
        if (!c.readsBack) {
            // Bound by hand: counts once the user said so.
            EXPECT_FALSE(setup->shortcut->state().bound);
            defaults.set("shell.onboarding.hasBoundRecordingShortcutByHand", true);
            EXPECT_TRUE(setup->shortcut->state().bound);
        }
    }

    runtime::InMemorySettingsStore defaults;
    auto setup = WaylandSetup::forSession({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                                          "/opt/orvel/OrvelShell", runtime::AppSupportLocation::containerURL(),
                                          defaults, gnomeShell(43));
    ASSERT_TRUE(setup);
    onboarding::FakePermissionEnvironment permissions;
    permissions.accessibility = false;
    permissions.screenRecording = true;
    auto roads = setup->roads(permissions);
    EXPECT_FALSE(roads.typing) << "no accessibility and no typing permission yet: the clipboard only";
    EXPECT_TRUE(roads.typingAsksTheDesktop);
    EXPECT_FALSE(roads.screenReading) << "the window's text comes through accessibility";
    EXPECT_FALSE(roads.recordingKey.bound);
    permissions.accessibility = true;
    roads = setup->roads(permissions);
    EXPECT_FALSE(roads.typing) << "accessibility reaches GTK, Qt and LibreOffice windows only";
    EXPECT_TRUE(roads.screenReading);
}

// The process's environment as a Wayland session's (a variable without a value unset), put back
// when the test ends.
class SessionVariables {
public:
    explicit SessionVariables(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ~SessionVariables() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The guide and Home offer a Wayland desktop's steps exactly where delivery has that desktop's roads
// to its windows, from the process's own environment as the live wiring reads it. A session that
// names itself Wayland without handing over its display (an autostart that keeps only
// XDG_SESSION_TYPE) has no Wayland road, so its steps are X11's too.
TEST(WaylandSetupWiringTest, TheStepsOfferedAreTheRoadsDeliveryHas) {
    using Environment = std::map<std::string, std::optional<std::string>>;
    struct Case {
        const char* what;
        Environment environment;
        bool roads;
    };
    const std::vector<Case> cases = {
        {"KDE with its display", {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, true},
        {"KDE named Wayland, its display not passed",
         {{"WAYLAND_DISPLAY", std::nullopt}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         false},
        {"sway with its display", {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}}, true},
        {"sway named Wayland, its display not passed",
         {{"WAYLAND_DISPLAY", std::nullopt}, {"SWAYSOCK", "/run/sway.sock"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Environment environment = {{"XDG_SESSION_TYPE", "wayland"},
                                   {"XDG_CURRENT_DESKTOP", std::nullopt},
                                   {"SWAYSOCK", std::nullopt},
                                   {"XDG_CONFIG_HOME", "/nonexistent-orvel"}};
        for (const auto& [name, value] : c.environment) environment[name] = value;
        const SessionVariables session(environment);
        runtime::InMemorySettingsStore defaults;
        const auto setup =
            WaylandSetup::forSession(runtime::currentEnvironment(), "/opt/orvel/OrvelShell",
                                     runtime::AppSupportLocation::containerURL(), defaults, gnomeShell(43));
        // Both desktops' Wayland clipboard is data-control's.
        EXPECT_EQ(delivery::sessionWaylandClipboard({}) != nullptr, c.roads);
        EXPECT_EQ(setup.has_value(), c.roads);
    }
}

// What Home says of typing into native windows, from the session's permissions as the live wiring
// reads them: the desktop's consent is what an earlier run kept in the data folder (no portal is
// asked), accessibility is the session's switch. Where the desktop asks, accessibility alone
// reaches GTK, Qt and LibreOffice windows, and the typing reminder names the windows left to the
// clipboard and opens the guide's "Allow typing"; with accessibility off it keeps its own words.
TEST(WaylandSetupWiringTest, HomeRemindsOfTypingUntilTheDesktopAllowedItWhateverAccessibilityReaches) {
    struct Case {
        const char* what;
        bool asks;  // GNOME, else sway
        bool accessibility;
        bool consentKept;
        bool typing;
        std::vector<std::string> reminders;
        const char* typingDetail = "";  // a piece of the typing reminder's text
        bool opensTypingStep = false;   // else the accessibility settings
    };
    const char* partial = "Chromium, terminals and other windows get them on the clipboard";
    const char* nothing = "Orvel can't type into Wayland windows yet";
    const std::vector<Case> cases = {
        {"GNOME, accessibility on, typing allowed", true, true, true, true, {}},
        {"GNOME, accessibility on, typing never allowed", true, true, false, false, {"typing"}, partial, true},
        {"GNOME, accessibility off, typing allowed", true, false, true, true, {"accessibility"}},
        {"GNOME, accessibility off, typing never allowed", true, false, false, false, {"typing"}, nothing, true},
        {"sway, accessibility on", false, true, false, true, {}},
        {"sway, accessibility on, a consent file of no use there", false, true, true, true, {}},
        {"sway, accessibility off", false, false, false, false, {"typing"}, nothing, false},
        {"sway, accessibility off, a consent file of no use there",
         false,
         false,
         true,
         false,
         {"typing"},
         nothing,
         false},
    };
    const SessionVariables session({{"WAYLAND_DISPLAY", "wayland-orvel-test"}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
    const auto consent = runtime::AppSupportLocation::containerURL() / "remote-desktop-portal-consent";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        std::filesystem::remove(consent, ignored);
        if (c.consentKept) std::ofstream(consent) << "allowed\n";
        runtime::InMemorySettingsStore defaults;
        const std::map<std::string, std::string> environment =
            c.asks
                ? std::map<std::string, std::string>{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}
                : std::map<std::string, std::string>{{"WAYLAND_DISPLAY", "wayland-0"}, {"SWAYSOCK", "/run/sway.sock"}};
        const auto setup =
            WaylandSetup::forSession(environment, "/opt/orvel/OrvelShell", runtime::AppSupportLocation::containerURL(),
                                     defaults, gnomeShell(43));
        ASSERT_TRUE(setup);
        onboarding::FakePermissionEnvironment permissions;
        permissions.accessibility = c.accessibility;
        permissions.screenRecording = true;
        const auto roads = setup->roads(permissions);
        EXPECT_EQ(roads.typing, c.typing);
        EXPECT_EQ(roads.typingAsksTheDesktop, c.asks);

        // The recording key aside (its own reminder), as Home lists them.
        std::vector<std::string> identifiers;
        std::optional<mainwindow::HomeReminder> typingReminder;
        for (const auto& reminder : mainwindow::HomeReminder::current(
                 mainwindow::MicrophonePermissionStatus::authorized, c.accessibility, true, roads)) {
            if (reminder.kind == mainwindow::HomeReminder::Kind::recordingShortcut) continue;
            identifiers.push_back(reminder.identifier());
            if (reminder.kind == mainwindow::HomeReminder::Kind::typing) typingReminder = reminder;
        }
        EXPECT_EQ(identifiers, c.reminders);
        if (!typingReminder) continue;
        EXPECT_NE(typingReminder->detail().find(c.typingDetail), std::string::npos) << typingReminder->detail();
        // Home's button, as the root wires it: the guide's step where the desktop asks.
        int typingSteps = 0, accessibilitySettings = 0;
        mainwindow::HomeReminderActions actions;
        actions.openAccessibilitySettings = [&] { ++accessibilitySettings; };
        if (setup->typing) actions.openTypingSetup = [&] { ++typingSteps; };
        actions.turnOn(*typingReminder);
        EXPECT_EQ(typingSteps, c.opensTypingStep ? 1 : 0);
        EXPECT_EQ(accessibilitySettings, c.opensTypingStep ? 0 : 1);
    }
    std::error_code ignored;
    std::filesystem::remove(consent, ignored);
}

}  // namespace
}  // namespace orvel::shell
