// Writes a number with a spoken percent word as the number with a percent sign, in the form each
// language uses (50%, 30 %).
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

class PercentFormNormalizer {
public:
    PercentFormNormalizer() = delete;
    static std::string apply(std::string_view text);
};

}  // namespace orvel::numbers
