// The edit distance polish's trust guard, learning's correction gates and the sound-alike rewrite
// all measure with: insertions, deletions and substitutions each cost one, over any sequence of
// comparable items (comparison units, grapheme clusters, code points), so each caller decides what
// one item is.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace orvel::text {

// Two rows of the table, so memory grows with the second sequence alone.
template <typename Sequence>
std::size_t editDistance(const Sequence& a, const Sequence& b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

}  // namespace orvel::text
