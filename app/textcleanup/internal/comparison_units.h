// The comparison units of a text, as the polish trust checks count them: each CJK ideograph or kana is
// a unit of its own; every other run between separators is one lowercased unit; whitespace,
// punctuation and symbols separate units without being units.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::textcleanup {

struct UnitSpan {
    std::string unit;
    std::size_t begin = 0;  // byte range of the unit in the text
    std::size_t end = 0;
};

std::vector<UnitSpan> comparisonUnitSpans(std::string_view text);

}  // namespace orvel::textcleanup
