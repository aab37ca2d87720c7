// The Wayland clipboard through the compositor's data-control protocol (wlr-data-control: sway,
// KWin), read and set by wl-clipboard's wl-paste and wl-copy: the clipboard a native window pastes
// from, which this X11 client cannot reach through XWayland.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/delivery/wayland_clipboard.h"

namespace orvel::delivery {

class DataControlClipboard final : public WaylandClipboard {
public:
    DataControlClipboard(std::string copyProgram = "wl-copy", std::string pasteProgram = "wl-paste");
    bool available() override;
    std::optional<std::string> readText() override;
    // An empty text empties the clipboard: wl-copy --clear leaves, on KWin, a selection still offered
    // that never answers, so every later paste into any window hangs on it.
    bool writeText(const std::string& text) override;
    std::optional<Copy> keep() override;
    // The copy offered again through wl-copy, then read back through wl-paste.
    bool offerAgain(const Copy& copy) override;

    // More than this is not kept: a copy that large is left alone, never pasted over.
    static constexpr std::size_t kKeptBytesLimit = 16 * 1024 * 1024;

private:
    // One offered type's bytes; none when the offer is withdrawn, unanswered or over the bound.
    std::optional<std::string> bytesOf(const std::string& type);
    std::string copy_;
    std::string paste_;
};

}  // namespace orvel::delivery
