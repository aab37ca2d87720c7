// Rejoins a spoken decimal that streamed delivery cut at a sentence seam: the field ends with
// '三点.' and the next spoken piece begins with '一四'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::numbers {

class ChineseNumeralOrphanRejoin {
public:
    ChineseNumeralOrphanRejoin() = delete;

    struct Repair {
        std::string old;          // the delivered tail to replace
        std::string replacement;  // what replaces it
        std::string remainder;    // the rest of the newly spoken text, still to deliver
    };

    static std::optional<Repair> rejoin(std::string_view fieldTail, std::string_view spokenNext);
};

}  // namespace orvel::numbers
