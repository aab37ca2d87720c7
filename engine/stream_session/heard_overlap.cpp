#include "engine/stream_session/internal/heard_overlap.h"

#include <algorithm>
#include <cmath>

#include "engine/stream_session/internal/latin_canonical.h"
#include "engine/stream_session/internal/overlap_alignment.h"
#include "engine/stream_session/internal/overlap_stitching.h"
#include "engine/stream_session/internal/prefix_cut.h"

namespace orvel::engine::stream_session {
namespace {

// Scores of the whole-overlap alignment: an agreeing word outweighs a changed, lost or added one, so
// a long overlap with a few changed words beats a short exact repeat.
constexpr int kAgree = 2;
constexpr int kDiffer = -1;
constexpr int kSkip = -1;
// Units searched beyond the estimated overlap, on either side: the estimate assumes an even pace.
constexpr double kOverlapSlack = 16.0;

struct OverlapCell {
    int score = 0;
    int matches = 0;
    std::size_t from = 0;  // tail units skipped before the overlap
};

std::size_t speechUnitCount(const Units& units) { return speechOnly(units).units.size(); }

}  // namespace

std::optional<std::size_t> heardOverlap(const Units& tail, const Units& head, double leastTailUnits,
                                        std::size_t mostHeadUnits, double aroundHeadUnits) {
    const std::size_t n = tail.size();
    const std::size_t m = head.size();
    if (n == 0 || m == 0) return std::nullopt;
    // Tail units before the overlap are skipped for nothing; the overlap opens the head and ends the tail.
    const std::size_t width = m + 1;
    std::vector<OverlapCell> table((n + 1) * width);
    auto at = [&](std::size_t i, std::size_t j) -> OverlapCell& { return table[i * width + j]; };
    for (std::size_t i = 0; i <= n; ++i) at(i, 0) = OverlapCell{0, 0, i};
    for (std::size_t j = 1; j <= m; ++j) at(0, j) = OverlapCell{at(0, j - 1).score + kSkip, 0, 0};
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const bool equal = tail[i - 1] == head[j - 1];
            const OverlapCell& diag = at(i - 1, j - 1);
            OverlapCell best{diag.score + (equal ? kAgree : kDiffer), diag.matches + (equal ? 1 : 0), diag.from};
            const OverlapCell& up = at(i - 1, j);
            if (up.score + kSkip > best.score) best = OverlapCell{up.score + kSkip, up.matches, up.from};
            const OverlapCell& left = at(i, j - 1);
            if (left.score + kSkip > best.score) best = OverlapCell{left.score + kSkip, left.matches, left.from};
            at(i, j) = best;
        }
    }
    // Of overlaps that align as well, the one that ends nearest where the base's audio ends in the
    // window: a word of the committed end said again a little later ("the" in "...finish the
    // warehouse") aligns as well as the words heard otherwise, and taking the later end would drop the
    // words between as a repeat.
    std::size_t end = 0;
    const auto distance = [&](std::size_t j) { return std::abs(static_cast<double>(j) - aroundHeadUnits); };
    for (std::size_t j = 1; j <= std::min(m, mostHeadUnits); ++j) {
        const int score = at(n, j).score, best = at(n, end).score;
        if (score > best || (score == best && (end == 0 || distance(j) < distance(end)))) end = j;
    }
    const OverlapCell& best = at(n, end);
    const std::size_t overlap = n - best.from;
    if (end == 0 || best.matches == 0 || 2 * static_cast<std::size_t>(best.matches) < overlap) return std::nullopt;
    if (static_cast<double>(overlap) < leastTailUnits) return std::nullopt;
    return end;
}

Units strip_heard_overlap(const Units& baseUnits, const Units& newUnits, const HeardAgain& heard,
                          const StreamSettings& settings) {
    const SpeechUnits base = speechOnly(baseUnits);
    const SpeechUnits fresh = speechOnly(newUnits);
    if (base.units.empty() || fresh.units.empty()) return strip_overlap(baseUnits, newUnits, settings);

    const double expected = std::clamp(heard.units, 0.0, static_cast<double>(OVERLAP_SEARCH_UNITS));
    const auto tailCount =
        std::min(base.units.size(), static_cast<std::size_t>(std::ceil(2 * expected + kOverlapSlack)));
    const auto headCount =
        std::min(fresh.units.size(), tailCount + tailCount / 4 + static_cast<std::size_t>(kOverlapSlack));
    const SpeechUnits baseCanon = canonicalizeLatin(base.units, base.at);
    const SpeechUnits newCanon = canonicalizeLatin(fresh.units, fresh.at);
    const Units tail(baseCanon.units.end() - static_cast<std::ptrdiff_t>(std::min(tailCount, baseCanon.units.size())),
                     baseCanon.units.end());
    const Units head(newCanon.units.begin(),
                     newCanon.units.begin() + static_cast<std::ptrdiff_t>(std::min(headCount, newCanon.units.size())));
    // A window that heard many words of the base again repeats more than a few of them.
    const double least = std::min(expected / 3.0, expected - kOverlapSlack / 2.0);
    // The overlap ends no later in the decode than the base's audio ends in the window: speech said
    // again and again would otherwise align an earlier round of the base with the whole decode, and
    // the speech after the base would be taken for a repeat.
    const double overBase = std::clamp(1.0 - heard.beyondShare, 0.0, 1.0) * static_cast<double>(head.size());
    const auto mostHead = static_cast<std::size_t>(std::ceil(overBase + kOverlapSlack));
    if (const auto k = heardOverlap(tail, head, least, mostHead, overBase)) return cutRepeat(newUnits, newCanon.at, *k);

    // The tolerant cascade, trusted only when it removed about as much as the window heard again.
    Units kept = strip_overlap(baseUnits, newUnits, settings);
    const std::size_t removed = fresh.units.size() - speechUnitCount(kept);
    if (static_cast<double>(removed) >= least && removed > 0) return kept;

    // No place found: the decode's words over the base's audio are taken for the base's.
    const double share = std::clamp(1.0 - heard.beyondShare, 0.0, 1.0);
    const auto drop = static_cast<std::size_t>(std::lround(share * static_cast<double>(fresh.units.size())));
    if (drop == 0) return newUnits;
    if (drop >= fresh.units.size()) return {};
    return cutRepeat(newUnits, fresh.at, drop);
}

}  // namespace orvel::engine::stream_session
