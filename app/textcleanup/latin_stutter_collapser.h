// Collapses immediate repetitions of a Latin word («the the cat», «that, that») and a repeated "I".
#pragma once

#include <string>

namespace orvel::textcleanup {

struct LatinStutterCollapser {
    static std::string apply(const std::string& text);
};

}  // namespace orvel::textcleanup
