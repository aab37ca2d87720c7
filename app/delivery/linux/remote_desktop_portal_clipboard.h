// The clipboard of the remote desktop portal's session (org.freedesktop.portal.Clipboard), where the
// portal offers one beside the keys (GNOME 48): the desktop's one clipboard, which native Wayland and
// XWayland windows alike paste from, set and read by this process without a window of its own. It is
// asked for in the keyboard's own session before that starts, so the consent the user gave for typing
// (or the kept token that restores it) covers it: a relaunch asks nothing.
//
// What this process offers it serves itself: each paste is a SelectionTransfer answered by writing
// the bytes into the descriptor SelectionWrite hands back, on the default main context, which the
// application's event loop runs. What another program copied is read through SelectionRead, every
// type the desktop announced for it (SelectionOwnerChanged), so it can be offered again whole.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/wayland_clipboard.h"

namespace orvel::delivery {

class RemoteDesktopPortalKeyboard;

class RemoteDesktopPortalClipboard final : public WaylandClipboard {
public:
    // `keyboard`: the session it shares, which asks for the clipboard (shareClipboard); `log`: its
    // delivery-log lines.
    explicit RemoteDesktopPortalClipboard(std::shared_ptr<RemoteDesktopPortalKeyboard> keyboard,
                                          std::function<void(const std::string&)> log = {});
    ~RemoteDesktopPortalClipboard() override;

    // The keyboard's session is open with its clipboard granted.
    bool available() override;
    // The keys type what they can; only a text they cannot goes by this clipboard.
    bool carriesEveryText() const override { return false; }
    std::optional<std::string> readText() override;
    bool writeText(const std::string& text) override;
    // Every type the desktop announced for the copy, each read whole; none where one of them cannot
    // be (refused, unanswered, over the bound) or no announcement was seen for this session.
    std::optional<Copy> keep() override;
    // The copy's types offered together again, served from here until another copy replaces them.
    bool offerAgain(const Copy& copy) override;

    // More than this in all is not kept: a copy that large is left alone, never pasted over.
    static constexpr std::size_t kKeptBytesLimit = 16 * 1024 * 1024;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace orvel::delivery
