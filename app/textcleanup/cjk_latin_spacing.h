// One blank between a CJK character and a Latin letter or digit that touch («用Excel写» → «用 Excel 写»).
#pragma once

#include <string>

namespace orvel::textcleanup {

struct CJKLatinSpacing {
    static std::string apply(const std::string& text);
    // Classes of this pass: kana and Han count as CJK (Hangul and CJK punctuation do not); Latin is
    // ASCII letters and digits and Latin-1 letters.
    static bool isCJK(char32_t c);
    static bool isLatin(char32_t c);
};

}  // namespace orvel::textcleanup
