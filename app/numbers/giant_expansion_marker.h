// Spots a number that may have been blown up into an implausibly large value before a time unit
// (123456789年, 3亿天, 三亿年). It only reports; the caller logs the finding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::numbers {

class GiantExpansionMarker {
public:
    GiantExpansionMarker() = delete;

    struct Finding {
        std::string matched;
        std::string follower;   // the time unit
        bool expanded = false;  // true for the digit form, false for the Han form
    };

    static std::optional<Finding> find(std::string_view text);
};

}  // namespace orvel::numbers
