// The roads into native Wayland windows this session's compositor offers, chosen once for the run:
// KDE Plasma and GNOME type through the remote desktop portal; data-control (sway, KWin) gives the
// Wayland clipboard. None outside a Wayland session.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/delivery/wayland_keyboard.h"
#include "app/delivery/wayland_paste_clipboard.h"

namespace orvel::delivery {

// `stateFolder`: the private folder a road keeps its consent in. `log`: its delivery-log lines.
std::shared_ptr<WaylandKeyboard> sessionWaylandKeyboard(const std::filesystem::path& stateFolder,
                                                        std::function<void(const std::string&)> log = {});
std::shared_ptr<WaylandPasteClipboard> sessionWaylandClipboard();

}  // namespace orvel::delivery
