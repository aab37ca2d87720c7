// The Wayland clipboard through data-control (wlr-data-control: sway, KWin), by Debian's wl-clipboard:
// wl-paste reads it, wl-copy sets it and stays behind to serve it until the clipboard changes hands.
// Each is run with an argument vector, never a shell; the text goes on a pipe, never an argument.
#pragma once

#include "app/delivery/wayland_paste_clipboard.h"

namespace orvel::delivery {

class DataControlClipboard final : public WaylandPasteClipboard {
public:
    std::optional<std::string> text() override;
    bool setText(const std::string& text) override;
    bool clear() override;
    // Whether this session has a Wayland display and wl-clipboard to reach it.
    static bool offered();
};

}  // namespace orvel::delivery
