// Into a field of a window the keys cannot reach, through accessibility at its caret: the separator
// from the field's own text, no chord and no clipboard (nothing to hand back), and the field read
// back for the landing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/delivery/internal/paste_road_kit.h"

namespace orvel::delivery {

class AccessibilityInsertRoad {
public:
    explicit AccessibilityInsertRoad(std::shared_ptr<PasteRoadKit> kit) : kit_(std::move(kit)) {}
    // `separated`: with the separator the field needs; `recorded`: the field watch hears it.
    void insert(const ElementRef& field, const std::string& text, bool separated, bool recorded,
                std::function<void(PasteReport)> completion);

private:
    std::shared_ptr<PasteRoadKit> kit_;
};

}  // namespace orvel::delivery
