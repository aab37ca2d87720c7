// Removes the dots and enumeration commas a recogniser puts inside a spoken Chinese decimal or
// dotted number ('三.点五', '三、三点五'), so later passes see one unbroken number.
#pragma once

#include <string>
#include <string_view>

#include "app/text/unicode_text.h"

namespace orvel::numbers {

class ChineseNumeralStrayDotNormalizer {
public:
    ChineseNumeralStrayDotNormalizer() = delete;
    static std::string apply(std::string_view text);

    // Matches a text that ends in one spoken digit and the spoken point (三点, 三点儿): a "." or "、"
    // right after it belongs to a number still being spoken, not to the end of a sentence.
    static const text::Regex& seamCutGuard();
};

}  // namespace orvel::numbers
