// Exactly one ASCII blank between a Latin letter and a CJK character, the house style for mixed
// Chinese–Latin text («我发email给他» → «我发 email 给他»). Spacing elsewhere is left alone, and a
// run holding a line break is the writer's layout. Text cleanup spaces dictations with it and the
// dictionary writes rule triggers in its normal form, so both must agree: one rule for both.
#pragma once

#include <string>

namespace orvel::text {

struct ScriptBoundaryWhitespace {
    static std::string spaced(const std::string& text);
    // Kana, Han with its extensions and compatibility ideographs.
    static bool isCJK(char32_t c);
    // ASCII letters and the Latin-1 letters (× and ÷ are not letters); digits are not.
    static bool isLatinLetter(char32_t c);
};

}  // namespace orvel::text
