// Puts back whole clauses of the raw transcript that the polish left out, in the raw wording, where
// they were dropped; a long unaligned run at the end of the raw transcript is appended.
#pragma once

#include <string>

namespace orvel::textcleanup {

struct DroppedSpeechRestorer {
    static constexpr std::size_t kMinimumClauseUnits = 5;
    static constexpr std::size_t kMaximumAlignmentCells = 4'000'000;  // about 16 MB of 32-bit counts

    static std::string apply(const std::string& polished, const std::string& raw);
};

}  // namespace orvel::textcleanup
