// The pure rule that decides how many of the oldest kept recordings must go, from the retention
// choice and a byte backstop. It touches no file; callers list the recordings and delete them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/history/audio_retention_preference.h"
#include "app/runtime/clock.h"

namespace orvel::history {

struct AudioRecordingBudget {
    struct Candidate {
        std::int64_t bytes = 0;
        runtime::WallTime created;
    };

    // Decimal two gigabytes (not 2 GiB): the archive's fixed byte backstop.
    static constexpr std::int64_t kBackstopBytes = 2'000'000'000;

    // The smallest number of oldest entries whose removal brings the total to at most the budget.
    static std::size_t evictionCount(const std::vector<std::int64_t>& sizesOldestFirst, std::int64_t budgetBytes);

    // `off`: everything. `forever`: the size count. Age windows: the larger of the size count and the
    // leading run of candidates created strictly before now minus the window.
    static std::size_t evictionCount(const std::vector<Candidate>& candidatesOldestFirst,
                                     AudioRetentionPreference retention, std::int64_t backstopBytes,
                                     runtime::WallTime now);

    // A permutation of the candidate indices that puts every candidate past the age window first,
    // keeping the given order within both groups. The age count only looks at a leading run, so
    // without this one young file at the front (a stray file the user dropped in the folder) would
    // stop every age-based deletion behind it.
    static std::vector<std::size_t> expiredFirst(const std::vector<Candidate>& candidates,
                                                 AudioRetentionPreference retention, runtime::WallTime now);
};

}  // namespace orvel::history
