// Numbers spoken as words in seven European languages written as digits, but only in shapes whose
// context marks a quantity: decimals ('three point five' → '3.5'), numbers before a unit or percent
// word ('cinco minutos' → '5 minutos'), letter labels ('B twelve' → 'B12'), letter groups
// ('five km' → '5 km') and read-out digits ('room four one two' → 'room 412'). 'I have two ideas'
// keeps its word.
#pragma once

#include <string>
#include <string_view>

namespace orvel::numbers {

class SpokenNumberShapes {
public:
    SpokenNumberShapes() = delete;
    static std::string apply(std::string_view text);
};

}  // namespace orvel::numbers
