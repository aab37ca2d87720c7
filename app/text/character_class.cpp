/*
 * Answers the class questions that need ICU or a decoded character. A Han ideograph followed by a
 * variation selector shows how the three cluster tests differ: with isHanIdeograph the first and
 * any tests say yes, the every test no.
 */
#include "app/text/character_class.h"

#include <unicode/uscript.h>

#include <algorithm>
#include <string>

#include "app/text/unicode_text.h"

namespace orvel::text {

bool CharacterClass::isHanScript(char32_t c) {
    if (c == U'\u3007') return true;  // 〇 counts as a Han numeral
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_HAN;
}

bool CharacterClass::firstScalarIs(std::string_view character, Test test) {
    return !character.empty() && test(firstScalar(character));
}

bool CharacterClass::everyScalarIs(std::string_view character, Test test) {
    const std::u32string scalars = toU32(character);
    // all_of is true for an empty range, so emptiness is ruled out first.
    return !scalars.empty() && std::all_of(scalars.begin(), scalars.end(), test);
}

bool CharacterClass::anyScalarIs(std::string_view character, Test test) {
    const std::u32string scalars = toU32(character);
    return std::any_of(scalars.begin(), scalars.end(), test);
}

}  // namespace orvel::text
