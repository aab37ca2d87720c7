// Whether a Han span a vocabulary matcher is about to rewrite is ordinary Chinese usage that must
// stay as spoken: after a quantity, after a time counted from now, inside a longer dictionary word,
// or a spatial expression of direction characters.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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
    // The scan the vocabulary matchers run: a window of `width` characters slides along `chars` and
    // stops only where all of them are single-scalar Han characters, jumping past any other. `visit`
    // looks at the window starting at its argument and may rewrite it in `chars`; it answers how many
    // characters the rewrite left to step past, or none to move one character on. True when any
    // window was rewritten.
    static bool scanHanWindows(Characters& chars, std::size_t width,
                               const std::function<std::optional<std::size_t>(std::size_t start)>& visit);
};

}  // namespace orvel::textcleanup
