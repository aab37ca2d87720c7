// Chinese numbers read out digit by digit (codes, phone numbers) as digit strings, and the month
// and day of Chinese dates as digits.
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

class ChineseReadOutNumberNormalizer {
public:
    ChineseReadOutNumberNormalizer() = delete;
    static std::string digitStrings(std::string_view text);
    static std::string calendarMonths(std::string_view text);
    static std::string calendarDays(std::string_view text);
    // The three in the order the preparation chain runs them.
    static std::string apply(std::string_view text);
};

}  // namespace orvel::numbers
