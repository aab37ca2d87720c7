#include "engine/stream_session/overlap_alignment.h"

#include <algorithm>

#include "engine/stream_session/prefix_cut.h"
#include "engine/stream_session/text_codec.h"

namespace orvel::streaming {
namespace {

constexpr int kMatch = 1;
constexpr int kMismatch = -2;
constexpr int kGap = -2;

struct Cell {
    int score = 0;
    int matches = 0;
    bool consumed = false;  // the last tail unit on this path was paired, not dropped
};

}  // namespace

std::size_t aligned_overlap(std::span<const Unit> tail, std::span<const Unit> head) {
    const std::size_t n = tail.size();
    const std::size_t m = head.size();
    if (n == 0 || m == 0) return 0;
    const std::size_t width = m + 1;
    std::vector<Cell> table((n + 1) * width);
    auto at = [&](std::size_t i, std::size_t j) -> Cell& { return table[i * width + j]; };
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
            if (left.score + kGap > best.score) best = Cell{left.score + kGap, left.matches, left.consumed};
            at(i, j) = best;
        }
    }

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
    if (head[end - 1] != last && std::find(head.begin() + static_cast<std::ptrdiff_t>(end), head.end(), last) != head.end()) {
        return 0;
    }
    if (at(n, end).matches < OVERLAP_MIN_MATCHES) return 0;
    return end;
}

std::optional<Units> fused_cut(const Units& base_speech, const Units& new_speech, const std::vector<int>& new_at,
                               const Units& new_units) {
    const std::size_t base_count = std::min<std::size_t>(base_speech.size(), OVERLAP_ALIGN_UNITS);
    const std::size_t head_count = std::min<std::size_t>(new_speech.size(), OVERLAP_SEARCH_UNITS);
    if (base_count == 0 || head_count == 0) return std::nullopt;

    std::u32string base_text;
    std::vector<char> base_starts;  // indexed by code-point offset in base_text
    std::vector<std::size_t> starts;
    for (std::size_t i = base_speech.size() - base_count; i < base_speech.size(); ++i) {
        starts.push_back(base_text.size());
        base_text += to_lower(base_speech[i]);
    }
    base_starts.assign(base_text.size() + 1, 0);
    for (std::size_t s : starts) base_starts[s] = 1;

    std::u32string head_text;
    std::vector<std::size_t> head_ends;  // offset -> units covered (0: no unit ends there)
    for (std::size_t c = 0; c < head_count; ++c) {
        head_text += to_lower(new_speech[c]);
        head_ends.resize(head_text.size() + 1, 0);
        head_ends[head_text.size()] = c + 1;
    }

    const std::size_t longest = std::min(base_text.size(), head_text.size());
    for (std::size_t k = longest; k >= static_cast<std::size_t>(FUSED_OVERLAP_MIN_CHARS); --k) {
        if (head_ends[k] == 0 || !base_starts[base_text.size() - k]) continue;
        if (std::u32string_view(base_text).substr(base_text.size() - k) == std::u32string_view(head_text).substr(0, k)) {
            return cut_repeat(new_units, new_at, head_ends[k]);
        }
    }
    return std::nullopt;
}

}  // namespace orvel::streaming
