// German spoken numbers as digits: fused number words split apart, dotted numbers and version
// tails ('eins Punkt zwei Punkt drei' → '1.2.3'), decimals ('drei Komma fünf' → '3,5'), clock
// times ('acht Uhr dreißig' → '8:30 Uhr') and the remaining bare number words.
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

class GermanNumberNormalizer {
public:
    GermanNumberNormalizer() = delete;
    static std::string apply(std::string_view text);
};

}  // namespace orvel::numbers
