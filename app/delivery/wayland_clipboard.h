// The clipboard a native Wayland window reads, where the compositor lets a client that has no
// window in front read and set it (wlr-data-control: sway, KWin; the remote desktop session's own
// clipboard: GNOME 48). The X11 clipboard reaches only XWayland windows; this one is what a native
// window pastes from.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::delivery {

class WaylandClipboard {
public:
    // What the user copied, kept to be offered again as it was: one type's bytes (a picture, rich
    // text, plain text), with the plain-text forms offered beside it where it is text.
    struct Copy {
        std::string type;  // empty: the clipboard held nothing
        std::string bytes;
        // The copy's other types, each with its bytes, where the clipboard can offer them together
        // again (an image with its other formats, rich text with its plain text); data-control keeps one.
        std::vector<std::pair<std::string, std::string>> alongside;
        bool operator==(const Copy&) const = default;
    };

    virtual ~WaylandClipboard() = default;
    // Whether the compositor lets this process read and set the clipboard now.
    virtual bool available() = 0;
    // Whether every dictation into a native window goes by this clipboard and the paste chord, or
    // only one the keys cannot type (a clipboard beside keys that type the rest).
    virtual bool carriesEveryText() const { return true; }
    // The text on the clipboard; none when it holds no text or could not be read.
    virtual std::optional<std::string> readText() = 0;
    // Puts the text on the clipboard; false when it could not be set.
    virtual bool writeText(const std::string& text) = 0;
    // The clipboard's whole offer, kept; none when it cannot be kept whole (types that differ from
    // one another, more bytes than a bound, an offer withdrawn while read, a list of types that
    // could not be read): pasting over it would lose what the user copied.
    virtual std::optional<Copy> keep() = 0;
    // Offers a kept copy again; true only once the clipboard is seen offering it, byte for byte.
    virtual bool offerAgain(const Copy& copy) = 0;
};

}  // namespace orvel::delivery
