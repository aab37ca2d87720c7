// After polishing mixed text: a full-width "。", "，", "？" or "！" that stands in Latin text or closes an
// English sentence becomes its ASCII mark («I love it。» → «I love it.»); marks of Chinese text stay.
#pragma once

#include <string>

namespace orvel::textcleanup {

struct LatinFullWidthPunctuationRepair {
    static std::string apply(const std::string& text);
};

}  // namespace orvel::textcleanup
