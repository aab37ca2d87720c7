// Into a native Wayland window's field whose text the compositor's keys cannot type, where the
// compositor shares the X11 clipboard with its windows (GNOME): the X11 road's paste, every type of
// the user's copy saved, with the keyboard's paste chord; the user's copy handed back after the
// restore delay once the field shows the text or cannot be read, the dictation left there for the
// user when the field is seen without it or the chord could not be sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/internal/paste_road_kit.h"

namespace orvel::delivery {

class NativeX11ClipboardRoad {
public:
    explicit NativeX11ClipboardRoad(std::shared_ptr<PasteRoadKit> kit) : kit_(std::move(kit)) {}
    // `pasted`: `text` with its separator; `window`: the native window's process, for the separator
    // of the next dictation; `recorded`: the field watch hears it.
    void paste(const ElementRef& field, const std::string& text, const std::string& pasted,
               std::optional<std::int32_t> window, bool recorded, std::function<void(PasteReport)> completion);

private:
    std::shared_ptr<PasteRoadKit> kit_;
};

}  // namespace orvel::delivery
