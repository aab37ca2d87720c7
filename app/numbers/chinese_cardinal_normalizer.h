// Writes spoken Chinese numbers in Han numerals as digits where the context shows a quantity, a
// clock time, a percentage, a decimal or a digit of a product name.
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

class ChineseCardinalNormalizer {
public:
    ChineseCardinalNormalizer() = delete;
    static std::string apply(std::string_view text);
};

}  // namespace orvel::numbers
