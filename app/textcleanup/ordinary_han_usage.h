// Whether a Han span a vocabulary matcher is about to rewrite is ordinary Chinese usage that must
// stay as spoken: after a quantity, after a time counted from now, inside a longer dictionary word,
// or a spatial expression of direction characters.
#pragma once

#include <functional>
#include <string>

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {

struct OrdinaryHanUsage {
    static bool followsAQuantity(const Characters& chars, std::size_t index);
    static bool followsATimeCountedFromNow(const Characters& chars, std::size_t index);
    static bool isPartOfALongerWord(const Characters& chars, std::size_t lower, std::size_t upper,
                                    const std::function<bool(const std::string&)>& isLexiconWord);
    static bool isSpatial(const Characters& chars, std::size_t lower, std::size_t upper);

    // One scalar in U+3400–4DBF, U+4E00–9FFF, U+F900–FAFF or U+20000–2FA1F; shared by the matchers.
    static bool isSingleScalarHan(std::string_view character);
    // Offset from `start` of the first character in the `width` characters there that is not a
    // single-scalar Han character; `width` when all of them are. Lets a matcher skip past it.
    static std::size_t firstNonHanOffset(const Characters& chars, std::size_t start, std::size_t width);
};

}  // namespace orvel::textcleanup
