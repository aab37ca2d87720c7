// Collapses the repetitions of spoken Chinese: a clause restarted after a comma, a function word
// repeated across "、", doubled function words and phrases, a one-character lead-in before the word it
// begins, and the stuttered numeral "一一个".
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {

struct CJKStutterCollapser {
    static std::string apply(const std::string& text);

    static std::string collapseRestarts(const std::string& text);
    static Characters collapseEnumerationCommaStutter(const Characters& chars);
    // The characters to remove (first copy, optional particle, separator) as [begin, end), if any.
    static std::optional<std::pair<std::size_t, std::size_t>> restartCut(const Characters& chars,
                                                                         std::size_t separatorAt, std::size_t minimum);
    static std::string collapseStutteredOne(const std::string& text);
    // Keeps four-character reduplications (AABB) intact.
    static bool isFlankedByAnotherDoubledPair(const Characters& chars, std::size_t pairStart, const std::string& ch);
    static std::string phrasePass(std::string text);
    // Removes a doubled or lead-in single character found by word segmentation; sets `removed`.
    static std::string tokenPass(const std::string& text, bool& removed);
};

}  // namespace orvel::textcleanup
