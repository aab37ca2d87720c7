#include "engine/stream_session/prefix_cut.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/stream_session/char_classes.h"

namespace orvel::streaming {
namespace {

enum class Step : std::uint8_t { none, match, up, left };

bool same_run(const Units& a, std::size_t a_from, const Units& b, std::size_t b_from, std::size_t count) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(a_from),
                      a.begin() + static_cast<std::ptrdiff_t>(a_from + count),
                      b.begin() + static_cast<std::ptrdiff_t>(b_from));
}

std::optional<char32_t> k1_gloss_of(std::u32string_view word) {
    if (word == U"in" || word == U"at" || word == U"on") return U'在';
    if (word == U"is" || word == U"are" || word == U"was" || word == U"were") return U'是';
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> prefix_tail_anchor(const Units& base_speech, const Units& new_speech, int budget,
                                              int min_units) {
    const long n = static_cast<long>(base_speech.size());
    const long new_len = static_cast<long>(new_speech.size());
    for (long k = n; k >= std::max<long>(min_units, 1); --k) {
        if (2 * k < n) return std::nullopt;
        const long last = std::min(new_len, n + budget);
        for (long j = std::max(k, n - budget); j <= last; ++j) {
            if (same_run(new_speech, static_cast<std::size_t>(j - k), base_speech, static_cast<std::size_t>(n - k),
                         static_cast<std::size_t>(k))) {
                return static_cast<std::size_t>(j);
            }
        }
    }
    return std::nullopt;
}

std::size_t prefix_cut_after(const Units& committed_units, const Units& new_units, const std::vector<int>& new_at,
                             std::size_t best_j) {
    std::size_t cut = static_cast<std::size_t>(new_at[best_j - 1] + 1);
    const auto last = std::find_if(committed_units.rbegin(), committed_units.rend(),
                                   [](const Unit& u) { return !is_whitespace_unit(u); });
    const bool marked = last != committed_units.rend() && is_punctuation_unit(*last);
    if (marked) {
        while (cut < new_units.size() && is_punctuation_unit(new_units[cut])) ++cut;
    }
    return cut;
}

std::optional<std::size_t> prefix_overlap_cut(const Units& committed_units, const Units& new_units, bool whole_cover) {
    const Units base = speech_only(committed_units).units;
    const SpeechUnits fresh = speech_only(new_units);
    const long n = static_cast<long>(base.size());
    if (fresh.units.empty()) return std::nullopt;

    if (n < PREFIX_ALIGN_MIN_UNITS && !(whole_cover && n >= PREFIX_SHORT_ANCHOR_MIN_UNITS)) {
        if (n < PREFIX_SHORT_ANCHOR_MIN_UNITS) return std::nullopt;
        const auto best = prefix_tail_anchor(base, fresh.units, 1, PREFIX_SHORT_ANCHOR_MIN_UNITS);
        if (!best) return std::nullopt;
        return prefix_cut_after(committed_units, new_units, fresh.at, *best);
    }

    const long budget = whole_cover ? std::max<long>(1, n / 4)
                                    : std::min<long>(std::max<long>(1, n / PREFIX_ALIGN_UNITS_PER_EDIT), PREFIX_ALIGN_MAX_EDITS);
    const long reach = std::min(static_cast<long>(fresh.units.size()), n + budget);
    if (reach < std::max<long>(1, n - budget)) return std::nullopt;

    // Edit distance of the committed speech units against the leading new ones; only the step of the
    // chosen cell is read afterwards.
    const std::size_t width = static_cast<std::size_t>(reach) + 1;
    std::vector<int> dist((static_cast<std::size_t>(n) + 1) * width, 0);
    std::vector<Step> move(dist.size(), Step::none);
    auto cell = [width](long i, long j) { return static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j); };
    for (long j = 1; j <= reach; ++j) {
        dist[cell(0, j)] = static_cast<int>(j);
        move[cell(0, j)] = Step::left;
    }
    for (long i = 1; i <= n; ++i) {
        dist[cell(i, 0)] = static_cast<int>(i);
        move[cell(i, 0)] = Step::up;
        const Unit& u = base[static_cast<std::size_t>(i - 1)];
        for (long j = 1; j <= reach; ++j) {
            const int cost = u == fresh.units[static_cast<std::size_t>(j - 1)] ? 0 : 1;
            const int diag = dist[cell(i - 1, j - 1)] + cost;
            const int up = dist[cell(i - 1, j)] + 1;
            const int left = dist[cell(i, j - 1)] + 1;
            if (diag <= up && diag <= left) {
                dist[cell(i, j)] = diag;
                move[cell(i, j)] = Step::match;
            } else if (up <= left) {
                dist[cell(i, j)] = up;
                move[cell(i, j)] = Step::up;
            } else {
                dist[cell(i, j)] = left;
                move[cell(i, j)] = Step::left;
            }
        }
    }

    long best_j = -1;
    long best_cost = budget + 1;
    for (long j = std::max<long>(1, n - budget); j <= reach; ++j) {
        const long cost = dist[cell(n, j)];
        if (cost < best_cost || (cost == best_cost && std::labs(j - n) < std::labs(best_j - n))) {
            best_j = j;
            best_cost = cost;
        }
    }
    if (best_j < 0 || best_cost > budget || move[cell(n, best_j)] != Step::match) {
        const auto anchor = prefix_tail_anchor(base, fresh.units, static_cast<int>(budget));
        if (!anchor) return std::nullopt;
        best_j = static_cast<long>(*anchor);
    }
    return prefix_cut_after(committed_units, new_units, fresh.at, static_cast<std::size_t>(best_j));
}

Units cut_repeat(const Units& new_units, const std::vector<int>& new_at, std::size_t k) {
    std::size_t cut = static_cast<std::size_t>(new_at[k - 1] + 1);
    while (cut < new_units.size() && is_punctuation_unit(new_units[cut])) ++cut;
    return Units(new_units.begin() + static_cast<std::ptrdiff_t>(std::min(cut, new_units.size())), new_units.end());
}

SpeechUnits drop_han_reading(const Units& units, const std::vector<int>& at) {
    SpeechUnits kept;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!contains_han(units[i])) {
            kept.units.push_back(units[i]);
            kept.at.push_back(at[i]);
        }
    }
    return kept;
}

bool base_tail_is_bare(const Units& base_units, int anchor_index) {
    int j = static_cast<int>(base_units.size()) - 1;
    while (j >= 0 && is_whitespace_unit(base_units[static_cast<std::size_t>(j)])) --j;
    return j == anchor_index;
}

bool k1_translation_gloss(const Units& base_canon, const Units& new_canon) {
    if (base_canon.size() < 2) return false;
    const Unit& base_prev = base_canon[base_canon.size() - 2];
    std::size_t leading_han = 0;
    while (leading_han < new_canon.size() && contains_han(new_canon[leading_han])) ++leading_han;
    if (leading_han != 1) return false;
    const auto gloss = k1_gloss_of(base_prev);
    return gloss && new_canon.front() == std::u32string(1, *gloss);
}

}  // namespace orvel::streaming
