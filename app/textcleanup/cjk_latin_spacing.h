// One blank between a CJK character and a Latin letter or digit that touch («用Excel写» → «用 Excel 写»).
#pragma once

#include <string>

namespace orvel::textcleanup {

// The script-boundary rule of app/text in its touching form: CJK is kana and Han (Hangul and CJK
// punctuation are not), Latin is the ASCII letters and digits and the Latin-1 letters.
struct CJKLatinSpacing {
    static std::string apply(const std::string& text);
};

}  // namespace orvel::textcleanup
