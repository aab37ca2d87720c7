/*
 * Rewrites the speech units of a decode into a common spelling for comparison, and turns an
 * aligned overlap into the remainder of the new decode. canonicalizeLatin makes one left-to-right
 * pass in which a unit may open an entry, extend the last one or vanish, while the parallel
 * positions keep pointing into the caller's full list. alignedCut relies on such positions:
 * alignedOverlap yields a count of new units, and cutRepeat maps it through newAt to a place in
 * newUnits.
 */
#include "engine/stream_session/internal/latin_canonical.h"

#include <algorithm>
#include <span>

#include "app/text/unicode_text.h"
#include "engine/stream_session/internal/char_classes.h"
#include "engine/stream_session/internal/overlap_alignment.h"
#include "engine/stream_session/internal/prefix_cut.h"

namespace orvel::engine::stream_session {
using text::toLower;

namespace {

// Maximal runs of digits and of Latin letters; anything else (which lower-casing can bring in) dropped.
Units alnumSegments(std::u32string_view text) {
    Units pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = text[i];
        const bool digit = isAsciiDigit(c);
        if (!digit && !isLatinLetter(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && (digit ? isAsciiDigit(text[end]) : isLatinLetter(text[end]))) ++end;
        pieces.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return pieces;
}

}  // namespace

SpeechUnits canonicalizeLatin(const Units& units, const std::vector<int>& at, bool numbers) {
    SpeechUnits out;
    auto emit = [&out](Unit s, int p) {
        out.units.push_back(std::move(s));
        out.at.push_back(p);
    };
    bool lastWasHan = false;
    std::size_t i = 0;
    while (i < units.size()) {
        const Unit& u = units[i];
        if (isSingleLatinLetter(u)) {
            // Neighbouring single letters fuse into one entry placed at the last of them: U, S, A
            // at 4, 5, 6 become usa at 6, so a cut after it removes all three.
            std::size_t j = i;
            Unit fused;
            while (j < units.size() && isSingleLatinLetter(units[j])) fused += units[j++];
            fused = toLower(fused);
            // A split-off s after a word belongs to that word.
            if (fused == U"s" && !out.units.empty() && isLatinRun(out.units.back()) && out.units.back().size() >= 2) {
                // Only the position moves, onto the s, so a cut after the word takes the s with
                // it.
                out.at.back() = at[j - 1];
            } else {
                emit(std::move(fused), at[j - 1]);
            }
            lastWasHan = false;
            i = j;
        } else if (isLatinRun(u)) {
            Unit lower = toLower(u);
            if (!numbers) {
                emit(std::move(lower), at[i]);
            } else {
                Units pieces = alnumSegments(lower);
                // With mp3 at position 7 this emits mp at 6 and 3 at 7.
                for (std::size_t k = 0; k < pieces.size(); ++k) {
                    // Earlier pieces cut before the whole run, so an overlap ending inside it keeps it.
                    emit(std::move(pieces[k]), k + 1 == pieces.size() ? at[i] : at[i] - 1);
                }
            }
            lastWasHan = false;
            ++i;
        } else if (numbers && chineseDigit(u)) {
            emit(Unit(1, *chineseDigit(u)), at[i]);
            // A numeral counts as Han although a digit was emitted, so a 儿 right after it is still
            // absorbed below.
            lastWasHan = true;
            ++i;
        } else if (numbers && u == U"点" && !out.units.empty() && isDigitRun(out.units.back()) &&
                   opensADigit(units, i + 1)) {
            // A spoken decimal point between two numbers, like the full stop of "3.5".
            ++i;
            if (i < units.size() && units[i] == U"儿") ++i;
        } else if (u == U"儿" && !out.units.empty() && lastWasHan) {
            // The 儿 adds no entry but extends the Han unit before it; after a Latin unit
            // lastWasHan is false and 儿 stays an entry of its own.
            out.at.back() = at[i];
            ++i;
        } else {
            emit(u, at[i]);
            lastWasHan = containsHan(u);
            ++i;
        }
    }
    return out;
}

std::optional<Units> alignedCut(const Units& baseSpeech, const Units& newSpeech, const std::vector<int>& newAt,
                                const Units& newUnits) {
    const std::size_t tailCount = std::min<std::size_t>(baseSpeech.size(), OVERLAP_ALIGN_UNITS);
    const std::size_t headCount = std::min<std::size_t>(newSpeech.size(), OVERLAP_ALIGN_UNITS);
    const std::span<const Unit> tail(baseSpeech.data() + (baseSpeech.size() - tailCount), tailCount);
    const std::span<const Unit> head(newSpeech.data(), headCount);
    // The head starts at the front of newSpeech, so k also counts into newAt, which must run
    // parallel to newSpeech.
    const std::size_t k = alignedOverlap(tail, head);
    if (k == 0) return std::nullopt;
    return cutRepeat(newUnits, newAt, k);
}

}  // namespace orvel::engine::stream_session
