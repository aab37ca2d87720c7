/*
 * Finds where the end of earlier text is repeated at the start of a new decode, by two independent
 * measures. alignedOverlap fills a scoring table in which the repeat may start anywhere in the
 * tail but is charged for skipped head units, then reads the best end from the last row. fusedCut
 * ignores unit borders while comparing characters, but accepts a repeat only where it falls on a
 * border on both sides.
 */
#include "engine/stream_session/internal/overlap_alignment.h"

#include <algorithm>

#include "app/text/unicode_text.h"
#include "engine/stream_session/internal/prefix_cut.h"

namespace orvel::engine::stream_session {
using text::toLower;

namespace {

// One error costs as much as two matches earn, so ten matches around one changed unit score 8.
constexpr int kMatch = 1;
constexpr int kMismatch = -2;
constexpr int kGap = -2;

struct Cell {
    int score = 0;
    int matches = 0;
    bool consumed = false;  // the last tail unit on this path was paired, not dropped
};

}  // namespace

std::size_t alignedOverlap(std::span<const Unit> tail, std::span<const Unit> head) {
    const std::size_t n = tail.size();
    const std::size_t m = head.size();
    if (n == 0 || m == 0) return 0;
    const std::size_t width = m + 1;
    std::vector<Cell> table((n + 1) * width);
    auto at = [&](std::size_t i, std::size_t j) -> Cell& { return table[i * width + j]; };
    // Column 0 keeps score 0, so tail units before the overlap are skipped free, while three head
    // units skipped at the start already cost 6.
    for (std::size_t j = 1; j <= m; ++j) at(0, j).score = at(0, j - 1).score + kGap;

    for (std::size_t i = 1; i <= n; ++i) {
        const Unit& u = tail[i - 1];
        for (std::size_t j = 1; j <= m; ++j) {
            const bool equal = u == head[j - 1];
            const Cell& diag = at(i - 1, j - 1);
            Cell best{diag.score + (equal ? kMatch : kMismatch), diag.matches + (equal ? 1 : 0), true};
            const Cell& above = at(i - 1, j);
            if (above.score + kGap > best.score) best = Cell{above.score + kGap, above.matches, false};
            const Cell& left = at(i, j - 1);
            // An extra head unit drops nothing from the tail, so the flag is inherited here,
            // whereas the step from above clears it.
            if (left.score + kGap > best.score) best = Cell{left.score + kGap, left.matches, left.consumed};
            at(i, j) = best;
        }
    }

    // End 0 means no overlap and scores 0, so a negative alignment cannot win. On equal scores the
    // shorter end stays, unless only the longer one has the last tail unit paired.
    std::size_t end = 0;
    int top = at(n, 0).score;
    for (std::size_t j = 1; j <= m; ++j) {
        const Cell& c = at(n, j);
        if (c.score > top || (c.score == top && c.consumed && !at(n, end).consumed)) {
            top = c.score;
            end = j;
        }
    }
    if (end == 0 || !at(n, end).consumed) return 0;
    const Unit& last = tail[n - 1];
    // A differing pair at the end is no overlap when the last tail unit turns up later in the head.
    if (head[end - 1] != last &&
        std::find(head.begin() + static_cast<std::ptrdiff_t>(end), head.end(), last) != head.end()) {
        return 0;
    }
    // A positive score is not enough: a single agreeing unit would already score 1.
    if (at(n, end).matches < OVERLAP_MIN_MATCHES) return 0;
    return end;
}

std::optional<Units> fusedCut(const Units& baseSpeech, const Units& newSpeech, const std::vector<int>& newAt,
                              const Units& newUnits) {
    const std::size_t baseCount = std::min<std::size_t>(baseSpeech.size(), OVERLAP_ALIGN_UNITS);
    const std::size_t headCount = std::min<std::size_t>(newSpeech.size(), OVERLAP_SEARCH_UNITS);
    if (baseCount == 0 || headCount == 0) return std::nullopt;

    std::u32string baseText;
    std::vector<char> baseStarts;  // indexed by code-point offset in baseText
    std::vector<std::size_t> starts;
    for (std::size_t i = baseSpeech.size() - baseCount; i < baseSpeech.size(); ++i) {
        starts.push_back(baseText.size());
        baseText += toLower(baseSpeech[i]);
    }
    baseStarts.assign(baseText.size() + 1, 0);
    for (std::size_t s : starts) baseStarts[s] = 1;

    std::u32string headText;
    std::vector<std::size_t> headEnds;  // offset -> units covered (0: no unit ends there)
    for (std::size_t c = 0; c < headCount; ++c) {
        headText += toLower(newSpeech[c]);
        headEnds.resize(headText.size() + 1, 0);
        headEnds[headText.size()] = c + 1;
    }

    const std::size_t longest = std::min(baseText.size(), headText.size());
    // Longest first; stopping at 8 also keeps the unsigned k from wrapping below zero. For base
    // units data, base and new unit database, k is 8, offset 0 starts a base unit and headEnds[8]
    // is 1, so one new unit is cut.
    for (std::size_t k = longest; k >= static_cast<std::size_t>(FUSED_OVERLAP_MIN_CHARS); --k) {
        if (headEnds[k] == 0 || !baseStarts[baseText.size() - k]) continue;
        if (std::u32string_view(baseText).substr(baseText.size() - k) == std::u32string_view(headText).substr(0, k)) {
            return cutRepeat(newUnits, newAt, headEnds[k]);
        }
    }
    return std::nullopt;
}

}  // namespace orvel::engine::stream_session
