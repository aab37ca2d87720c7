/*
 * Turns four session variables into answers about the desktop. The constructor takes them from a
 * map and splits the desktop list into names once; current fills such a map from the process's
 * environment. The queries then compare whole names without case, and an unset variable counts the
 * same as an empty one.
 */
#include "app/runtime/desktop_session.h"

#include <cstdlib>

namespace orvel::runtime {

namespace {

std::string valueOf(const std::map<std::string, std::string>& environment, const char* name) {
    const auto it = environment.find(name);
    return it == environment.end() ? std::string() : it->second;
}

// ASCII only, so the comparison does not depend on the locale.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

DesktopSession::DesktopSession(const std::map<std::string, std::string>& environment)
    : waylandDisplay_(valueOf(environment, "WAYLAND_DISPLAY")),
      currentDesktop_(valueOf(environment, "XDG_CURRENT_DESKTOP")),
      swaySocket_(valueOf(environment, "SWAYSOCK")),
      kdeSessionVersion_(std::atoi(valueOf(environment, "KDE_SESSION_VERSION").c_str())) {
    // "ubuntu:GNOME" yields "ubuntu" and "GNOME"; "::a" yields only "a". An empty list runs one
    // turn, adds nothing and ends with from at 1.
    for (std::size_t from = 0; from <= currentDesktop_.size();) {
        auto colon = currentDesktop_.find(':', from);
        if (colon == std::string::npos) colon = currentDesktop_.size();
        if (colon > from) names_.push_back(currentDesktop_.substr(from, colon - from));
        from = colon + 1;
    }
}

DesktopSession DesktopSession::current() {
    std::map<std::string, std::string> environment;
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "SWAYSOCK", "KDE_SESSION_VERSION"})
        if (const char* value = std::getenv(name)) environment.emplace(name, value);
    return DesktopSession(environment);
}

bool DesktopSession::sameDesktop(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowered(a[i]) != lowered(b[i])) return false;
    return true;
}

bool DesktopSession::named(std::string_view desktop) const {
    for (const auto& name : names_)
        if (sameDesktop(name, desktop)) return true;
    return false;
}

bool DesktopSession::wlroots() const {
    return sway() || named("wlroots") || named("Hyprland") || named("river") || named("Wayfire");
}

}  // namespace orvel::runtime
