// The number passes in the one order both the preparation chain and the seam rejoin run them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel::numbers {

class NumberChain {
public:
    NumberChain() = delete;

    struct Step {
        const char* tag;  // the preparation chain's log tag
        std::string (*run)(std::string_view);
    };

    // stray-dot, version-number, cardinal, read-out, spoken-number, german-number, english-number,
    // percent-form.
    static const std::vector<Step>& steps();
    static std::string apply(std::string_view text);
};

}  // namespace orvel::numbers
