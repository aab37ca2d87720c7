// Removes the abandoned version of a spoken self-correction («I want the red one, sorry, I want the
// blue one» → «I want the blue one»; «我们明天去北京，说错了，我们明天去上海» → «我们明天去上海»).
// The correction is found after a marker word; where it restarts is found before the marker, by a
// repeated beginning or, in mixed text, by one Latin word swapped in an otherwise repeated phrase.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {

struct SelfRepairCollapser {
    static std::string apply(const std::string& text);

    struct Range {
        std::size_t start = 0;
        std::size_t end = 0;  // one past the last character
    };
    static bool containsMarker(const std::string& text);
    static std::optional<Range> nextMarker(const Characters& chars, std::size_t from);
    // What to delete for one marker: from where the abandoned version starts up to the correction.
    static std::optional<Range> repairCut(const Characters& chars, Range marker);
};

}  // namespace orvel::textcleanup
