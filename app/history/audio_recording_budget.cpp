/*
 * Works out which recordings a retention choice and a size limit would remove, without touching a
 * file. Callers pass sizes or candidates oldest first and get back how many to take from the
 * front, or an order of indices.
 */
#include "app/history/internal/audio_recording_budget.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace orvel::history {

namespace {
// No value means that age does not matter for this choice.
std::optional<runtime::WallTime> cutoff(AudioRetentionPreference retention, runtime::WallTime now) {
    const std::optional<runtime::Seconds> window = AudioRetention::ageWindow(retention);
    if (!window) return std::nullopt;
    return now - std::chrono::duration_cast<runtime::WallTime::duration>(*window);
}
}  // namespace

// Sizes 40, 30, 50 with a budget of 60: 120 falls to 80, then to 50, so two are evicted.
std::size_t AudioRecordingBudget::evictionCount(const std::vector<std::int64_t>& sizesOldestFirst,
                                                std::int64_t budgetBytes) {
    std::int64_t remaining = std::accumulate(sizesOldestFirst.begin(), sizesOldestFirst.end(), std::int64_t{0});
    std::size_t evicted = 0;
    while (remaining > budgetBytes) {
        // With a negative budget the loop would otherwise read past the end.
        if (evicted == sizesOldestFirst.size()) return evicted;
        remaining -= sizesOldestFirst[evicted];
        ++evicted;
    }
    return evicted;
}

std::size_t AudioRecordingBudget::evictionCount(const std::vector<Candidate>& candidatesOldestFirst,
                                                AudioRetentionPreference retention, std::int64_t backstopBytes,
                                                runtime::WallTime now) {
    if (retention == AudioRetentionPreference::off) return candidatesOldestFirst.size();
    std::vector<std::int64_t> sizes;
    sizes.reserve(candidatesOldestFirst.size());
    for (const Candidate& candidate : candidatesOldestFirst) sizes.push_back(candidate.bytes);
    const std::size_t sizeCount = evictionCount(sizes, backstopBytes);
    const std::optional<runtime::WallTime> limit = cutoff(retention, now);
    if (!limit) return sizeCount;
    std::size_t ageCount = 0;
    while (ageCount < candidatesOldestFirst.size() && candidatesOldestFirst[ageCount].created < *limit) ++ageCount;
    // Both counts are taken from the same oldest end, so the larger one satisfies both limits.
    return std::max(sizeCount, ageCount);
}

std::vector<std::size_t> AudioRecordingBudget::expiredFirst(const std::vector<Candidate>& candidates,
                                                            AudioRetentionPreference retention, runtime::WallTime now) {
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::optional<runtime::WallTime> limit = cutoff(retention, now);
    if (!limit) return order;
    // Stable, so each group keeps its given order; a recording exactly at the limit is not
    // expired.
    std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return candidates[i].created < *limit; });
    return order;
}

}  // namespace orvel::history
