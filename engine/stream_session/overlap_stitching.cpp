/*
 * Removes from a new decode the opening that repeats the base, and chooses what joins the two.
 * strip_overlap tries its comparisons in a fixed order and returns at the first that finds a
 * repeat, so a looser one runs only after the stricter ones fail. They compare speech units or
 * rewritten forms of them, while parallel positions let the cuts land in the full newUnits.
 * join_overlap then passes the result to seamPrefix, which infers from the sizes what was removed.
 */
#include "engine/stream_session/internal/overlap_stitching.h"

#include <algorithm>
#include <numeric>

#include "engine/stream_session/internal/char_classes.h"
#include "engine/stream_session/internal/latin_canonical.h"
#include "engine/stream_session/internal/overlap_alignment.h"
#include "engine/stream_session/internal/prefix_cut.h"

namespace orvel::engine::stream_session {
namespace {

// Longest k (from `limit` down to `lowest`) for which the last k base units equal the first k new ones.
std::size_t longestRepeat(const Units& base, const Units& fresh, std::size_t lowest) {
    const std::size_t limit = std::min({base.size(), fresh.size(), static_cast<std::size_t>(OVERLAP_SEARCH_UNITS)});
    // The floor of 1 keeps the unsigned k from wrapping past zero; with an empty side the loop
    // does not run and the result is 0.
    for (std::size_t k = limit; k >= std::max<std::size_t>(lowest, 1); --k) {
        if (std::equal(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(k),
                       base.end() - static_cast<std::ptrdiff_t>(k))) {
            return k;
        }
    }
    return 0;
}

Units first(const Units& units, std::size_t count) {
    return Units(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(std::min(count, units.size())));
}

Units last(const Units& units, std::size_t count) {
    return Units(units.end() - static_cast<std::ptrdiff_t>(std::min(count, units.size())), units.end());
}

}  // namespace

Units strip_overlap(const Units& baseUnits, const Units& newUnits, const StreamSettings& settings) {
    const SpeechUnits base = speechOnly(baseUnits);
    const SpeechUnits fresh = speechOnly(newUnits);

    if (const std::size_t k = longestRepeat(base.units, fresh.units, 1)) return cutRepeat(newUnits, fresh.at, k);

    const SpeechUnits baseCanon = canonicalizeLatin(base.units, base.at);
    const SpeechUnits newCanon = canonicalizeLatin(fresh.units, fresh.at);
    // Here k counts canonical entries, which may be fewer than the speech units, so the cut must
    // go through newCanon.at and not fresh.at.
    if (const std::size_t k = longestRepeat(baseCanon.units, newCanon.units, 1)) {
        return cutRepeat(newUnits, newCanon.at, k);
    }

    if (auto cut = alignedCut(base.units, fresh.units, fresh.at, newUnits)) return std::move(*cut);

    {
        const Units tail = last(base.units, OVERLAP_ALIGN_UNITS);
        const Units head = first(fresh.units, OVERLAP_ALIGN_UNITS);
        // The base is never cut, so plain indices serve as its positions; the head needs its real
        // ones.
        std::vector<int> tailAt(tail.size());
        std::iota(tailAt.begin(), tailAt.end(), 0);
        const std::vector<int> headAt(fresh.at.begin(), fresh.at.begin() + static_cast<std::ptrdiff_t>(head.size()));
        const SpeechUnits baseNumeric = canonicalizeLatin(tail, tailAt, true);
        const SpeechUnits newNumeric = canonicalizeLatin(head, headAt, true);
        if (auto cut = alignedCut(baseNumeric.units, newNumeric.units, newNumeric.at, newUnits)) {
            return std::move(*cut);
        }
    }

    // Han-free fold: a decode that wrote part of the overlap in Chinese still lines up on its Latin words.
    const SpeechUnits baseFold = dropHanReading(baseCanon.units, baseCanon.at);
    const SpeechUnits newFold = dropHanReading(newCanon.units, newCanon.at);
    // If neither side lost a unit, the fold equals the canonical forms that were already compared
    // above.
    if (newFold.units.size() < newCanon.units.size() || baseFold.units.size() < baseCanon.units.size()) {
        // A setting of zero or less still demands one matching unit.
        const std::size_t lowest = static_cast<std::size_t>(std::max(settings.flipFoldMinMatches, 1));
        if (const std::size_t k = longestRepeat(baseFold.units, newFold.units, lowest)) {
            return cutRepeat(newUnits, newFold.at, k);
        }
        const std::size_t foldLimit =
            std::min({baseFold.units.size(), newFold.units.size(), static_cast<std::size_t>(OVERLAP_SEARCH_UNITS)});
        // A lone shared word is weak evidence, so it counts only at the bare end of the base and
        // with a Han gloss opening the new decode. The limit check comes first because back() and
        // front() need non-empty lists.
        if (foldLimit >= 1 && baseFold.units.back() == newFold.units.front() && !baseFold.at.empty() &&
            baseTailIsBare(baseUnits, baseFold.at.back()) && k1TranslationGloss(baseCanon.units, newCanon.units)) {
            return cutRepeat(newUnits, newFold.at, 1);
        }
    }

    if (auto cut = fusedCut(base.units, fresh.units, fresh.at, newUnits)) return std::move(*cut);
    return newUnits;
}

Units seamPrefix(const Units& baseUnits, const Units& newUnits, const Units& kept) {
    if (baseUnits.empty() || kept.empty()) return {};
    const char32_t head = kept.front().front();
    if (!isLatinAlnum(head)) return {};
    const char32_t lastChar = baseUnits.back().back();

    // The size difference is the cut index only because kept is a suffix of newUnits; the walk
    // back from it collects the punctuation dropped just before the cut.
    const std::size_t removed = kept.size() <= newUnits.size() ? newUnits.size() - kept.size() : 0;
    std::size_t runBegin = removed;
    while (runBegin > 0 && isPunctuationUnit(newUnits[runBegin - 1])) --runBegin;
    const Units run(newUnits.begin() + static_cast<std::ptrdiff_t>(runBegin),
                    newUnits.begin() + static_cast<std::ptrdiff_t>(removed));
    const bool separated = std::any_of(run.begin(), run.end(), [](const Unit& u) { return isWhitespaceUnit(u); });
    const Units space{U" "};

    if (isLatinAlnum(lastChar)) {
        // White space in the removed run wins over its marks: a full stop and a space between two
        // words leave just one space.
        if (separated) return space;
        if (!run.empty()) {
            // "example" + ".com", "1" + ",000": the mark was part of the token, keep it.
            if ((run.size() == 1 && run.front() == U".") || (isAsciiDigit(lastChar) && isAsciiDigit(head))) {
                return run;
            }
            return space;
        }
        // With nothing removed between them, a word is spaced off but a digit is glued on: abc and
        // 12 give abc12.
        return isLatinLetter(head) ? space : Units{};
    }
    // A digit after a seam mark gets a space only if white space was removed, so a base ending in
    // 3. followed by 5 stays 3.5.
    if (isSeamMark(lastChar) && (separated || (run.empty() && isLatinLetter(head)))) return space;
    return {};
}

Units join_overlap(const Units& baseUnits, const Units& newUnits, const StreamSettings& settings) {
    Units kept = strip_overlap(baseUnits, newUnits, settings);
    // The seam must be worked out before the next step moves the units out of kept.
    Units joined = seamPrefix(baseUnits, newUnits, kept);
    joined.insert(joined.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    return joined;
}

}  // namespace orvel::engine::stream_session
