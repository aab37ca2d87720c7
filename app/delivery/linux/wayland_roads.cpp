#include "app/delivery/linux/wayland_roads.h"

#include <cstdlib>

#include "app/delivery/linux/data_control_clipboard.h"
#include "app/delivery/linux/remote_desktop_portal_keyboard.h"

namespace orvel::delivery {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool waylandSession() { return !environment("WAYLAND_DISPLAY").empty(); }

// XDG_CURRENT_DESKTOP is a colon-separated list ("KDE", "ubuntu:GNOME").
bool desktopIs(const std::string& name) {
    const std::string desktops = ":" + environment("XDG_CURRENT_DESKTOP") + ":";
    return desktops.find(":" + name + ":") != std::string::npos;
}

}  // namespace

std::shared_ptr<WaylandKeyboard> sessionWaylandKeyboard(const std::filesystem::path& stateFolder,
                                                        std::function<void(const std::string&)> log) {
    if (!waylandSession()) return nullptr;
    if (desktopIs("KDE") || desktopIs("GNOME"))
        return std::make_shared<RemoteDesktopPortalKeyboard>(stateFolder, std::move(log));
    return nullptr;
}

std::shared_ptr<WaylandPasteClipboard> sessionWaylandClipboard() {
    // mutter offers no data-control: on GNOME only a window of this process could set the clipboard.
    if (!waylandSession() || desktopIs("GNOME") || !DataControlClipboard::offered()) return nullptr;
    return std::make_shared<DataControlClipboard>();
}

}  // namespace orvel::delivery
