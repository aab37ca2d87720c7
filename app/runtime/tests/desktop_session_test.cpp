// Which desktop the session is, as every reader of it is told: a Wayland display only where one can
// be reached, and the desktop's names as whole names without case, from the list's own order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/runtime/desktop_session.h"

namespace orvel::runtime {
namespace {

// The session is built from a map instead of the process's own environment, so the cases do not
// depend on the desktop the tests run on.
TEST(DesktopSession, NamesTheDesktopAndItsWaylandDisplayAsTheSessionGivesThem) {
    struct Case {
        const char* what;
        // A variable left out of the map counts as unset.
        std::map<std::string, std::string> environment;
        bool wayland;
        std::vector<std::string> names;
        bool gnome, kde, sway, wlroots;
    };
    // The names are split at colons and empty parts dropped: ":Budgie::GNOME:" gives Budgie and
    // GNOME. They keep their spelling, while the match ignores case and needs the whole name, so
    // "kde" is KDE but "swayfx" is not sway. Only a display that is not empty makes the session
    // Wayland.
    const std::vector<Case> cases = {
        {"X11 GNOME",
         {{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
         false,
         {"ubuntu", "GNOME"},
         true,
         false,
         false,
         false},
        {"the session type alone is no display",
         {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
         false,
         {"KDE"},
         false,
         true,
         false,
         false},
        {"an empty display is none",
         {{"WAYLAND_DISPLAY", ""}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
         false,
         {"GNOME"},
         true,
         false,
         false,
         false},
        {"KDE in lower case",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "kde"}},
         true,
         {"kde"},
         false,
         true,
         false,
         false},
        {"sway by its socket",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway.sock"}},
         true,
         {},
         false,
         false,
         true,
         true},
        {"sway by name",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
         true,
         {"sway"},
         false,
         false,
         true,
         true},
        {"a kin of sway",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}},
         true,
         {"Hyprland"},
         false,
         false,
         false,
         true},
        {"a part of a name is not the name",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME-Flashback:swayfx"}},
         true,
         {"GNOME-Flashback", "swayfx"},
         false,
         false,
         false,
         false},
        {"empty names left out",
         {{"XDG_CURRENT_DESKTOP", ":Budgie::GNOME:"}},
         false,
         {"Budgie", "GNOME"},
         true,
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DesktopSession session(c.environment);
        EXPECT_EQ(session.wayland(), c.wayland);
        // Compares order and spelling as well, so lower-casing the stored names to ease matching
        // would fail here.
        EXPECT_EQ(session.desktopNames(), c.names);
        EXPECT_EQ(session.gnome(), c.gnome);
        EXPECT_EQ(session.kde(), c.kde);
        EXPECT_EQ(session.sway(), c.sway);
        // Wider than sway(): true for sway, found by name or by its socket with no names at all,
        // and also for Hyprland, for which sway() is false.
        EXPECT_EQ(session.wlroots(), c.wlroots);
    }
}

}  // namespace
}  // namespace orvel::runtime
