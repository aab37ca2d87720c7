// The clipboard a native Wayland window reads, where the compositor lets a client that has no
// window in front read and set it (wlr-data-control: sway, KWin). The X11 clipboard reaches only
// XWayland windows; this one is what a native window pastes from.
#pragma once

#include <optional>
#include <string>

namespace orvel::delivery {

class WaylandClipboard {
public:
    virtual ~WaylandClipboard() = default;
    // Whether the compositor lets this process read and set the clipboard now.
    virtual bool available() = 0;
    // The text on the clipboard; none when it holds no text or could not be read.
    virtual std::optional<std::string> readText() = 0;
    // Puts the text on the clipboard; false when it could not be set.
    virtual bool writeText(const std::string& text) = 0;
};

}  // namespace orvel::delivery
