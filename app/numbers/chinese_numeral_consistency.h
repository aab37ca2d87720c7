// Makes a line that already writes a quantity in digits (买了3个苹果) write its other small
// quantities and four-digit years in digits too, so one line does not mix the two notations.
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

class ChineseNumeralConsistency {
public:
    ChineseNumeralConsistency() = delete;
    static std::string apply(std::string_view text);
};

}  // namespace orvel::numbers
