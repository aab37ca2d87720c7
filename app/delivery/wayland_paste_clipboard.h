// The clipboard a native Wayland window pastes from, read and set without a window of this process
// (the compositor's data-control protocol). The keyboard roads paste over it and hand the user's
// text back after; none where the compositor offers no data-control.
#pragma once

#include <optional>
#include <string>

namespace orvel::delivery {

class WaylandPasteClipboard {
public:
    virtual ~WaylandPasteClipboard() = default;
    // The clipboard's text now; none when it holds no text or cannot be read.
    virtual std::optional<std::string> text() = 0;
    // Puts `text` on the clipboard; false when it could not be set.
    virtual bool setText(const std::string& text) = 0;
    // Empties it: the hand-back of a clipboard that held no text.
    virtual bool clear() = 0;
};

}  // namespace orvel::delivery
