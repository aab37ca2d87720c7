// Which desktop this process runs in, read from the session's environment in one place: delivery's
// roads, the setup guide and Home, the recording key's bindings and the desktop's settings programs
// all take their answer from here, so none offers a road another cannot reach.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::runtime {

class DesktopSession {
public:
    // From a session's environment (WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP, SWAYSOCK, KDE_SESSION_VERSION).
    explicit DesktopSession(const std::map<std::string, std::string>& environment);
    // This process's session, as its environment stands now.
    static DesktopSession current();

    // A Wayland display this process can reach: WAYLAND_DISPLAY is set. XDG_SESSION_TYPE alone (a
    // login manager's word, kept by an autostart that does not pass the display) leaves every
    // Wayland road without a display to talk to, so such a session is met as its X display.
    bool wayland() const { return !waylandDisplay_.empty(); }
    // XDG_CURRENT_DESKTOP as the session gives it, a list from the most specific name on ("ubuntu:GNOME").
    const std::string& currentDesktop() const { return currentDesktop_; }
    // Its names in order, as spelled there, empty names left out.
    const std::vector<std::string>& desktopNames() const { return names_; }
    // Whether the list names `desktop`, a whole name compared without case ("kde" is "KDE").
    bool named(std::string_view desktop) const;
    // The comparison `named` makes: two desktop names alike but for case.
    static bool sameDesktop(std::string_view a, std::string_view b);

    bool gnome() const { return named("GNOME"); }
    bool kde() const { return named("KDE"); }
    // sway, which hands SWAYSOCK to what it starts, or a session naming it.
    bool sway() const { return !swaySocket_.empty() || named("sway"); }
    // sway or a kin of it on wlroots, each offering the virtual keyboard and data-control.
    bool wlroots() const;
    // KDE Plasma's major version as its session names it (KDE_SESSION_VERSION), 0 where it names none.
    int kdeSessionVersion() const { return kdeSessionVersion_; }

private:
    std::string waylandDisplay_;
    std::string currentDesktop_;
    std::string swaySocket_;
    int kdeSessionVersion_ = 0;
    std::vector<std::string> names_;
};

}  // namespace orvel::runtime
