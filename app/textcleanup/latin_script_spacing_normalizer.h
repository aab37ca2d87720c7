// Puts the missing blank after an ASCII mark glued between Latin text and a Latin letter
// («Hello,world» → «Hello, world»), leaving dotted names, "e.g", "i.e", numbers and times alone.
#pragma once

#include <string>

namespace orvel::textcleanup {

struct LatinScriptSpacingNormalizer {
    static std::string apply(const std::string& text);
    // Whether a blank belongs between already pasted text (its tail) and the next piece (its head).
    static bool seamOwesSpace(const std::string& tail, const std::string& head);
    // ASCII digits and letters and Latin-1 letters (× and ÷ excluded).
    static bool isLatinAlphanumeric(char32_t c);
    // The space test at scalar index j, the scalar right after a mark.
    static bool isSpaceOwed(const std::u32string& scalars, std::size_t j);
};

}  // namespace orvel::textcleanup
