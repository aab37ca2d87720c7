// Spoken Chinese decimals and version numbers in dotted digit form ('三点五' → '3.5',
// '四点零点二' → '4.0.2'), and the repair of dotted numbers a polish changed by one inserted digit.
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

class ChineseVersionNumberNormalizer {
public:
    ChineseVersionNumberNormalizer() = delete;
    static std::string apply(std::string_view text);
    // Puts back a dotted number of `groundedOn` that the polish turned into the same number with one
    // more digit; every other dotted number stays as polished.
    static std::string repairAfterPolish(std::string_view polished, std::string_view groundedOn);
};

}  // namespace orvel::numbers
