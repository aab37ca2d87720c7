// Into a native Wayland window's field through a keyboard that types only what every layout has keys
// for (the portal): the dictation, separated, on the Wayland clipboard and the keyboard's paste chord,
// never a chord over a clipboard that could not be set nor over a copy that cannot be kept whole
// (typed then); the user's copy offered again once the field shows the text or cannot be read, the
// dictation left there for the user when the field is seen without it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/delivery/internal/native_typing_road.h"
#include "app/delivery/internal/paste_road_kit.h"

namespace orvel::delivery {

class NativeWaylandClipboardRoad {
public:
    NativeWaylandClipboardRoad(std::shared_ptr<PasteRoadKit> kit, std::shared_ptr<NativeTypingRoad> nativeTyping)
        : kit_(std::move(kit)), nativeTyping_(std::move(nativeTyping)) {}
    // `separated`: with the separator the field needs; `recorded`: the field watch hears it.
    void paste(const ElementRef& field, const std::string& text, bool separated, bool recorded,
               std::function<void(PasteReport)> completion);

private:
    std::shared_ptr<PasteRoadKit> kit_;
    std::shared_ptr<NativeTypingRoad> nativeTyping_;
};

}  // namespace orvel::delivery
