// One plain blank at every boundary between a Han or kana character and a Latin letter: the normal
// form of rule triggers. A line break between the two scripts is kept as it stands. Idempotent.
#pragma once

#include <string>

namespace orvel::dictionary {

struct ScriptBoundaryWhitespace {
    static std::string spaced(const std::string& text);
    static bool isHanOrKana(char32_t c);
    static bool isBoundaryLatinLetter(char32_t c);
};

}  // namespace orvel::dictionary
