// The roads of this session's compositor to a native Wayland window: the keyboard its windows take
// keys from and the clipboard they read. Chosen once, by the compositor the session runs: wlroots
// types through a virtual keyboard, KDE Plasma and GNOME through the remote desktop portal;
// data-control (sway, KWin) gives the Wayland clipboard, the portal's session on GNOME 48. None
// outside a Wayland session.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/delivery/wayland_clipboard.h"
#include "app/delivery/wayland_keyboard.h"

namespace orvel::runtime {
class Executor;
}

namespace orvel::delivery {

class RemoteDesktopPortalKeyboard;

// The keyboard of this session's compositor; none outside a Wayland session or where the
// compositor offers no road for keys. `stateFolder`: the private folder a road keeps its consent
// in; `log`: its delivery-log lines.
std::shared_ptr<WaylandKeyboard> sessionWaylandKeyboard(runtime::Executor& mainExecutor,
                                                        const std::filesystem::path& stateFolder,
                                                        std::function<void(const std::string&)> log = {});

// The remote desktop portal's keyboard of this run, one for the keys and for the setup guide's ask
// (so the desktop asks once); none outside a KDE Plasma or GNOME Wayland session. The first call
// makes it, with its `stateFolder` and `log`.
std::shared_ptr<RemoteDesktopPortalKeyboard> sessionPortalKeyboard(const std::filesystem::path& stateFolder,
                                                                   std::function<void(const std::string&)> log = {});

// The Wayland clipboard through data-control (sway, KWin), else the remote desktop portal session's
// own (GNOME: available where the portal grants it); none outside a Wayland session. `stateFolder`
// and `log` as for the keyboard, whose session it shares.
std::shared_ptr<WaylandClipboard> sessionWaylandClipboard(const std::filesystem::path& stateFolder,
                                                          std::function<void(const std::string&)> log = {});

}  // namespace orvel::delivery
