// Where Chinese text keeps its numbers in Han numerals: lunar dates, sexagenary years, fixed
// phrases, approximate numbers, and the count classifiers that mark a quantity.
#pragma once

#include <vector>

#include "app/numbers/character_array.h"

namespace orvel::numbers {

class HanNumeralStandard {
public:
    HanNumeralStandard() = delete;

    static bool isCountClassifier(const Character& c);
    // Ranges of lunar-calendar expressions in the order found; they may overlap or repeat.
    static std::vector<CharacterRange> lunarRanges(const Characters& chars);
    static std::vector<CharacterRange> fixedRanges(const Characters& chars);
    static bool isApproximate(const Characters& chars, std::size_t start, std::size_t end);

    // lunarRanges followed by fixedRanges: what the passes leave in Han.
    static std::vector<CharacterRange> protectedRanges(const Characters& chars);
};

}  // namespace orvel::numbers
