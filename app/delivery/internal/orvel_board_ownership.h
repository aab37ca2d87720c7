// Whether the clipboard still holds one of the application's own deliveries (a leftover the
// hand-back may replace) as opposed to anything the user copied, a deliberate copy included.
#pragma once

#include <optional>
#include <string>

#include "app/delivery/pasteboard.h"

namespace orvel::delivery {

struct OrvelBoardOwnership {
    static constexpr const char* sourceType = "org.nspasteboard.source";
    static constexpr const char* deliberateCopyType = "com.orvelapp.orvel.DeliberateCopy";

    static bool holdsOrvelDelivery(const Pasteboard& board, const std::optional<std::string>& sourceID);
};

}  // namespace orvel::delivery
