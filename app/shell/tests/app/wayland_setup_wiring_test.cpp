// Which Wayland steps the root gives the guide, Home and Settings, from the session's environment:
// none on X11; sway's lines on sway; GNOME 43-47's custom shortcut; the command bound by hand
// elsewhere, with GNOME's and KDE's typing permission where they ask one; and the roads as the
// permissions stand.
#include <gtest/gtest.h>

#include "app/onboarding/tests/fake_permission_environment.h"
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

WaylandSetup::GnomeProbe gnomeShell(std::optional<int> major) {
    return {[major] { return major; }, [] { return std::make_shared<EmptyKeybindings>(); }};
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
        {"sway", {{"XDG_SESSION_TYPE", "wayland"}, {"SWAYSOCK", "/run/sway.sock"}}, true, "sway", true, false},
        {"sway named by the desktop",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         true,
         "sway",
         true,
         false},
        {"GNOME 43: the custom shortcut, read back",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         true,
         "GNOME",
         true,
         true,
         43},
        {"GNOME 48: bound by hand",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         true,
         "GNOME",
         false,
         true,
         48},
        {"KDE Plasma",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_CONFIG_HOME", "/nonexistent-orvel"}},
         true,
         "KDE Plasma",
         true,
         true,
         std::nullopt,
         false},
        {"an unknown desktop", {{"XDG_SESSION_TYPE", "wayland"}}, true, "your desktop", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runtime::InMemorySettingsStore defaults;
        const auto setup =
            WaylandSetup::forSession(c.environment, "/opt/orvel/OrvelShell", defaults, gnomeShell(c.gnomeShell));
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
    auto setup = WaylandSetup::forSession({{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
                                          "/opt/orvel/OrvelShell", defaults, gnomeShell(43));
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
    EXPECT_TRUE(roads.typing);
    EXPECT_TRUE(roads.screenReading);
}

}  // namespace
}  // namespace orvel::shell
