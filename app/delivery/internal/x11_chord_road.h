// Into a field of a window X11 sees: the dictation, with the separator its field needs, on the
// clipboard and the paste chord of the X11 keys, the user's copy handed back, and the landing check's
// answer as the report; a paste not seen keeps the dictation on the clipboard as the user's own copy.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/delivery/internal/paste_road_kit.h"

namespace orvel::delivery {

class X11ChordRoad {
public:
    explicit X11ChordRoad(std::shared_ptr<PasteRoadKit> kit) : kit_(std::move(kit)) {}
    // `separated`: with the separator the field needs; `recorded`: the field watch hears it.
    void paste(const std::string& text, bool separated, bool recorded, std::function<void(PasteReport)> completion);

private:
    // Whether the probe is in the field: the landing check, and where it saw the field without the
    // probe, a second look at the field's tail before the paste counts as lost. `seenWithout`: the
    // field was read without the probe at some look, though no later look could tell.
    void landing(const std::string& probe, std::function<void(PasteReport::Landing, bool seenWithout)> completion);
    // Whether the chord can reach a window in front at all.
    bool reachable() const;

    std::shared_ptr<PasteRoadKit> kit_;
};

}  // namespace orvel::delivery
