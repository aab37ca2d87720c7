// Into a native Wayland window typed by the compositor's keyboard, a word at a time: no chord and no
// clipboard; the field, where accessibility reads it, read back for the landing. Where another window
// took the keyboard before a word, typing stops and the rest waits on the clipboard, the notice saying
// how much was typed. A text the layout in front cannot type, or a long one into a window the desktop
// tells from no other, goes from the X11 clipboard by the keyboard's chord where that can land it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/internal/native_x11_clipboard_road.h"
#include "app/delivery/internal/paste_road_kit.h"

namespace orvel::delivery {

class NativeTypingRoad {
public:
    NativeTypingRoad(std::shared_ptr<PasteRoadKit> kit, std::shared_ptr<NativeX11ClipboardRoad> nativeX11Clipboard)
        : kit_(std::move(kit)), nativeX11Clipboard_(std::move(nativeX11Clipboard)) {}
    // `separated`: with the separator the field needs; `recorded`: the field watch hears it.
    void type(const ElementRef& field, const std::string& text, bool separated, bool recorded,
              std::function<void(PasteReport)> completion);

    // The text cut into words, each with the spaces after it, a line break starting a piece of its
    // own and a run without spaces cut every CursorTextPaster::kTypingWordCharacters characters;
    // joined, the pieces are the text.
    static std::vector<std::string> typingPieces(const std::string& text);

private:
    // Reads the field a look at a time until `verdict` finds the typed keys there; past the second
    // look only while what it reads still changes. `lastSeen`: the field before the keys.
    void lookForTypedKeys(std::function<std::optional<std::string>()> read,
                          std::function<PasteReport::Landing(const std::optional<std::string>&)> verdict,
                          std::function<void(PasteReport::Landing)> finish, std::optional<std::string> lastSeen,
                          int looks);
    // Types pieces[index] on, each after a look at the focus (`focus`: the window's token at the
    // start), and looks once more after the last; `allTyped` hears the last piece's answer, or the
    // first one not sent. Where the focus moved, the piece in flight counts as not typed: it is the
    // start of the rest on the clipboard. Into a password field (`secret`) a moved focus stops the
    // typing and leaves nothing on the clipboard.
    void typePieces(std::shared_ptr<const std::vector<std::string>> pieces, std::size_t index,
                    std::optional<std::string> focus, std::function<void(bool sent)> allTyped,
                    std::function<void(PasteReport)> completion, bool secret);

    std::shared_ptr<PasteRoadKit> kit_;
    std::shared_ptr<NativeX11ClipboardRoad> nativeX11Clipboard_;
};

}  // namespace orvel::delivery
