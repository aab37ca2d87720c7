// Into a password field of a window the keys reach: the chord over the clipboard as always, the
// user's copy handed back whatever the field shows, no separator, no field watch.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/delivery/internal/paste_road_kit.h"

namespace orvel::delivery {

class PasswordFieldRoad {
public:
    explicit PasswordFieldRoad(std::shared_ptr<PasteRoadKit> kit) : kit_(std::move(kit)) {}
    void paste(const std::string& text, std::function<void(PasteReport)> completion);

private:
    std::shared_ptr<PasteRoadKit> kit_;
};

}  // namespace orvel::delivery
