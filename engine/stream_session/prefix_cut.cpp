/*
 * Finds where already committed text ends inside a new decode, so that only the rest is added.
 * Both texts are reduced to speech units; an edit-distance table places the end of the committed
 * ones among the new, and a verbatim match of the committed tail stands in when the text is short
 * or the table gives no good end. The result is a count of new speech units, which the position
 * list turns back into an index among all units.
 */
#include "engine/stream_session/internal/prefix_cut.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "engine/stream_session/internal/char_classes.h"

namespace orvel::engine::stream_session {
namespace {

// `up` uses a committed unit only, `left` a new unit only; `match` pairs one of each, whether
// equal or substituted.
enum class Step : std::uint8_t { none, match, up, left };

// Checks no bounds: both runs of `count` units must lie inside their lists.
bool sameRun(const Units& a, std::size_t aFrom, const Units& b, std::size_t bFrom, std::size_t count) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(aFrom),
                      a.begin() + static_cast<std::ptrdiff_t>(aFrom + count),
                      b.begin() + static_cast<std::ptrdiff_t>(bFrom));
}

std::optional<char32_t> k1GlossOf(std::u32string_view word) {
    if (word == U"in" || word == U"at" || word == U"on") return U'在';
    if (word == U"is" || word == U"are" || word == U"was" || word == U"were") return U'是';
    return std::nullopt;
}

}  // namespace

// Tries the longest tail first, so a shorter one counts only when no longer one fits; among equal
// lengths the earliest end wins. With 10 base units, budget 1 and minimum 6, tails of 10 down to 6
// units may end after new unit 9, 10 or 11.
std::optional<std::size_t> prefixTailAnchor(const Units& baseSpeech, const Units& newSpeech, int budget, int minUnits) {
    const long n = static_cast<long>(baseSpeech.size());
    const long newLen = static_cast<long>(newSpeech.size());
    for (long k = n; k >= std::max<long>(minUnits, 1); --k) {
        // A tail shorter than half the base is too weak as evidence.
        if (2 * k < n) return std::nullopt;
        const long last = std::min(newLen, n + budget);
        // Starting no lower than k keeps j - k, the start of the compared run, from going
        // negative.
        for (long j = std::max(k, n - budget); j <= last; ++j) {
            if (sameRun(newSpeech, static_cast<std::size_t>(j - k), baseSpeech, static_cast<std::size_t>(n - k),
                        static_cast<std::size_t>(k))) {
                return static_cast<std::size_t>(j);
            }
        }
    }
    return std::nullopt;
}

// `bestJ` must be at least 1. After a committed "go." the new decode's "." is skipped as a repeat;
// after a committed "go" it stays, as part of the continuation.
std::size_t prefixCutAfter(const Units& committedUnits, const Units& newUnits, const std::vector<int>& newAt,
                           std::size_t bestJ) {
    std::size_t cut = static_cast<std::size_t>(newAt[bestJ - 1] + 1);
    const auto last = std::find_if(committedUnits.rbegin(), committedUnits.rend(),
                                   [](const Unit& u) { return !isWhitespaceUnit(u); });
    const bool marked = last != committedUnits.rend() && isPunctuationUnit(*last);
    if (marked) {
        while (cut < newUnits.size() && isPunctuationUnit(newUnits[cut])) ++cut;
    }
    return cut;
}

std::optional<std::size_t> prefixOverlapCut(const Units& committedUnits, const Units& newUnits, bool wholeCover) {
    const Units base = speechOnly(committedUnits).units;
    const SpeechUnits fresh = speechOnly(newUnits);
    const long n = static_cast<long>(base.size());
    if (fresh.units.empty()) return std::nullopt;

    // Three to seven units are too few for tolerant alignment, so they need a verbatim tail,
    // unless the decode covers all the committed audio.
    if (n < PREFIX_ALIGN_MIN_UNITS && !(wholeCover && n >= PREFIX_SHORT_ANCHOR_MIN_UNITS)) {
        if (n < PREFIX_SHORT_ANCHOR_MIN_UNITS) return std::nullopt;
        const auto best = prefixTailAnchor(base, fresh.units, 1, PREFIX_SHORT_ANCHOR_MIN_UNITS);
        if (!best) return std::nullopt;
        return prefixCutAfter(committedUnits, newUnits, fresh.at, *best);
    }

    // For 60 committed units the budget is 2 edits, or 15 with whole cover; for 200 it is 4, the
    // cap, or 50.
    const long budget =
        wholeCover ? std::max<long>(1, n / 4)
                   : std::min<long>(std::max<long>(1, n / PREFIX_ALIGN_UNITS_PER_EDIT), PREFIX_ALIGN_MAX_EDITS);
    const long reach = std::min(static_cast<long>(fresh.units.size()), n + budget);
    // The new decode is too short to hold the committed text even with every allowed edit spent on
    // missing units.
    if (reach < std::max<long>(1, n - budget)) return std::nullopt;

    // Edit distance of the committed speech units against the leading new ones; only the step of the
    // chosen cell is read afterwards.
    const std::size_t width = static_cast<std::size_t>(reach) + 1;
    std::vector<int> dist((static_cast<std::size_t>(n) + 1) * width, 0);
    std::vector<Step> move(dist.size(), Step::none);
    auto cell = [width](long i, long j) { return static_cast<std::size_t>(i) * width + static_cast<std::size_t>(j); };
    // Skipped leading new units cost an edit each, so the alignment is tied to the start of both
    // texts.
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
            // Ties go to the diagonal, which lets an end cell count as paired whenever that is as
            // cheap as a gap.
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

    long bestJ = -1;
    long bestCost = budget + 1;
    // Only the last row is searched: all committed units are used up, while the new decode may run
    // on. Equal costs go to the length nearest n.
    for (long j = std::max<long>(1, n - budget); j <= reach; ++j) {
        const long cost = dist[cell(n, j)];
        if (cost < bestCost || (cost == bestCost && std::labs(j - n) < std::labs(bestJ - n))) {
            bestJ = j;
            bestCost = cost;
        }
    }
    // A tie can select a cell costing budget + 1, hence the second test. An end reached by a gap
    // does not pair the last committed unit with a new one, so the verbatim anchor decides; with
    // its default minimum it finds nothing for a base under six units.
    if (bestJ < 0 || bestCost > budget || move[cell(n, bestJ)] != Step::match) {
        const auto anchor = prefixTailAnchor(base, fresh.units, static_cast<int>(budget));
        if (!anchor) return std::nullopt;
        bestJ = static_cast<long>(*anchor);
    }
    return prefixCutAfter(committedUnits, newUnits, fresh.at, static_cast<std::size_t>(bestJ));
}

// Unlike prefixCutAfter, drops the following punctuation whatever the base ends with. `k` must be
// at least 1.
Units cutRepeat(const Units& newUnits, const std::vector<int>& newAt, std::size_t k) {
    std::size_t cut = static_cast<std::size_t>(newAt[k - 1] + 1);
    while (cut < newUnits.size() && isPunctuationUnit(newUnits[cut])) ++cut;
    return Units(newUnits.begin() + static_cast<std::ptrdiff_t>(std::min(cut, newUnits.size())), newUnits.end());
}

// Positions are copied beside their units, so they still index the original list after the
// filtering.
SpeechUnits dropHanReading(const Units& units, const std::vector<int>& at) {
    SpeechUnits kept;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!containsHan(units[i])) {
            kept.units.push_back(units[i]);
            kept.at.push_back(at[i]);
        }
    }
    return kept;
}

bool baseTailIsBare(const Units& baseUnits, int anchorIndex) {
    int j = static_cast<int>(baseUnits.size()) - 1;
    while (j >= 0 && isWhitespaceUnit(baseUnits[static_cast<std::size_t>(j)])) --j;
    return j == anchorIndex;
}

// Looks at the unit before the base's last one, which is taken as the repeated word: base "is",
// "Python" against new "是", "Python" is a gloss. Two leading Han units are not.
bool k1TranslationGloss(const Units& baseCanon, const Units& newCanon) {
    if (baseCanon.size() < 2) return false;
    const Unit& basePrev = baseCanon[baseCanon.size() - 2];
    std::size_t leadingHan = 0;
    while (leadingHan < newCanon.size() && containsHan(newCanon[leadingHan])) ++leadingHan;
    if (leadingHan != 1) return false;
    const auto gloss = k1GlossOf(basePrev);
    return gloss && newCanon.front() == std::u32string(1, *gloss);
}

}  // namespace orvel::engine::stream_session
