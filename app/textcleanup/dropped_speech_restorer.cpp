/*
 * Aligns the raw transcript with the polished text unit by unit and copies raw clauses that have
 * no matched unit back into the polished text. Both texts become unit spans, a subsequence table
 * maps raw unit indices to polished ones, and each raw clause is then tested for an insertion
 * point. The result is built from left to right, with a cursor marking how much of the polished
 * text has been copied. The polished text comes back unchanged when either side has no units, the
 * table would be too large or nothing matches.
 */
#include "app/textcleanup/dropped_speech_restorer.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/text/unicode_text.h"
#include "app/textcleanup/internal/comparison_units.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

struct Clause {
    std::size_t begin = 0;  // byte range in the raw text, closing break included
    std::size_t end = 0;
    std::size_t firstUnit = 0;  // raw unit indices [firstUnit, endUnit)
    std::size_t endUnit = 0;
};

using Alignment = std::vector<std::optional<std::size_t>>;

// The ASCII full stop is not a break, so a number such as "3.5" does not end a clause.
const CharacterSet& clauseBreaks() {
    static const CharacterSet breaks{"，", "。", "？", "！", "；", "：", "、", ",", "?", "!", ";", ":", "\n"};
    return breaks;
}

std::vector<std::string> unitStrings(const std::vector<UnitSpan>& spans) {
    std::vector<std::string> out;
    out.reserve(spans.size());
    for (const UnitSpan& s : spans) out.push_back(s.unit);
    return out;
}

// Longest common subsequence, walked from the front; ties advance the raw side.
std::optional<Alignment> alignment(const std::vector<std::string>& s, const std::vector<std::string>& o) {
    // Time and memory grow with the product of both lengths; 2,000 by 2,000 units is the largest
    // square case that is still aligned.
    if (s.empty() || o.empty() || s.size() * o.size() > DroppedSpeechRestorer::kMaximumAlignmentCells) {
        return std::nullopt;
    }
    const std::size_t width = o.size() + 1;
    // at(i, j) is the longest match between s from i on and o from j on, so the table is filled
    // from the back. The extra row and column of zeros stand for an empty rest and spare the i + 1
    // and j + 1 lookups a bounds check.
    std::vector<std::uint32_t> table((s.size() + 1) * width, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
    for (std::size_t i = s.size(); i-- > 0;) {
        for (std::size_t j = o.size(); j-- > 0;) {
            at(i, j) = s[i] == o[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    Alignment matches(s.size());
    std::size_t i = 0;
    std::size_t j = 0;
    // For s = {a, b} and o = {b}, at(1, 0) is 1 and at(0, 1) is 0, so the walk skips "a" and
    // matches "b". Matched indices rise on both sides, which insertionPoint relies on.
    while (i < s.size() && j < o.size()) {
        if (s[i] == o[j]) {
            matches[i] = j;
            ++i;
            ++j;
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ++j;
        } else {
            ++i;
        }
    }
    return matches;
}

// The spans must come from this same raw text, since units are dealt out by byte offset. "你好，在吗"
// gives bytes 0 to 9 with units 0 to 2, then bytes 9 to 15 with units 2 to 4, ends excluded.
std::vector<Clause> clauses(const std::string& raw, const std::vector<UnitSpan>& spans) {
    std::vector<Clause> out;
    std::size_t start = 0;
    std::size_t nextUnit = 0;
    std::size_t byte = 0;
    for (const std::string& c : characters(raw)) {
        byte += c.size();
        if (!clauseBreaks().count(c)) continue;
        const std::size_t first = nextUnit;
        while (nextUnit < spans.size() && spans[nextUnit].begin < byte) ++nextUnit;
        // A stretch without units, such as the one between two breaks in a row, makes no clause,
        // and its bytes belong to none.
        if (nextUnit > first) out.push_back({start, byte, first, nextUnit});
        start = byte;
    }
    if (nextUnit < spans.size()) out.push_back({start, raw.size(), nextUnit, spans.size()});
    return out;
}

// The needle must occur as one contiguous run; the same units scattered in order do not count.
bool containsInOrder(const std::vector<std::string>& needle, const std::vector<std::string>& haystack) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Whether the speaker said the clause again, in other words, right after it.
bool isRestated(const std::vector<std::string>& units, std::size_t after, const std::vector<UnitSpan>& spans) {
    if (after >= spans.size()) return units.empty();
    std::map<std::string, std::size_t> available;
    // Counting occurrences lets a unit match only as often as the clause holds it, so a word
    // repeated in the following text cannot inflate the score.
    for (const std::string& u : units) ++available[u];
    std::size_t matched = 0;
    // The window is as long as the clause itself, or shorter at the end of the text.
    const std::size_t end = std::min(spans.size(), after + units.size());
    for (std::size_t k = after; k < end; ++k) {
        auto it = available.find(spans[k].unit);
        if (it != available.end() && it->second > 0) {
            --it->second;
            ++matched;
        }
    }
    // Half of the units is enough, in any order: a clause of 5 needs 3, because 2 * 2 is less than
    // 5.
    return 2 * matched >= units.size();
}

// Gives the byte offset in the polished text where the clause belongs, or nullopt when it must
// stay out.
std::optional<std::size_t> insertionPoint(const Clause& clause, const std::vector<UnitSpan>& source,
                                          const std::vector<UnitSpan>& output, const Alignment& matches) {
    if (clause.endUnit - clause.firstUnit < DroppedSpeechRestorer::kMinimumClauseUnits) return std::nullopt;
    for (std::size_t k = clause.firstUnit; k < clause.endUnit; ++k) {
        // One matched unit means that the polish kept part of the clause, and inserting it whole
        // would repeat that part.
        if (matches[k]) return std::nullopt;
    }
    std::optional<std::size_t> t;
    // The first match after the clause is its right-hand anchor. A clause without one belongs to
    // the tail, which apply handles separately.
    for (std::size_t k = clause.endUnit; k < matches.size() && !t; ++k) t = matches[k];
    if (!t) return std::nullopt;
    // -1 stands for no match before the clause, so the anchor must then be polished unit 0. With
    // neighbours at 3 and 4 the clause goes in before unit 4; with 3 and 5, unit 4 may be its
    // rewording and the clause is rejected.
    long d = -1;
    for (std::size_t k = clause.firstUnit; k-- > 0;) {
        if (matches[k]) {
            d = static_cast<long>(*matches[k]);
            break;
        }
    }
    // Nothing of the polished text may stand between the neighbours of the dropped clause.
    if (static_cast<long>(*t) != d + 1) return std::nullopt;
    std::vector<std::string> clauseUnits;
    for (std::size_t k = clause.firstUnit; k < clause.endUnit; ++k) clauseUnits.push_back(source[k].unit);
    if (containsInOrder(clauseUnits, unitStrings(output))) return std::nullopt;  // moved, not dropped
    if (isRestated(clauseUnits, clause.endUnit, source)) return std::nullopt;
    // Punctuation that the polish has between the two neighbours stays ahead of the restored
    // clause.
    return output[*t].begin;
}

}  // namespace

std::string DroppedSpeechRestorer::apply(const std::string& polished, const std::string& raw) {
    const std::vector<UnitSpan> source = comparisonUnitSpans(raw);
    const std::vector<UnitSpan> output = comparisonUnitSpans(polished);
    const auto matches = alignment(unitStrings(source), unitStrings(output));
    if (!matches || std::none_of(matches->begin(), matches->end(), [](const auto& m) { return m.has_value(); })) {
        return polished;
    }
    std::string result;
    std::size_t cursor = 0;
    for (const Clause& clause : clauses(raw, source)) {
        const auto point = insertionPoint(clause, source, output, *matches);
        // Two dropped clauses in a row share one insertion point, so an equal offset must pass;
        // the second then follows the first in raw order.
        if (!point || *point < cursor) continue;
        result += polished.substr(cursor, *point - cursor);
        result += text::trimStart(raw.substr(clause.begin, clause.end - clause.begin));
        cursor = *point;
    }
    std::size_t k = matches->size();
    // Stops with k on the last matched raw unit. The check above guarantees one, so k cannot wrap
    // around.
    while (k-- > 0 && !(*matches)[k]) {}
    const std::size_t following = matches->size() - 1 - k;
    // A tail the polish moved to the front is not dropped: appending it again would say it twice.
    std::vector<std::string> tailUnits;
    for (std::size_t u = k + 1; u < source.size(); ++u) tailUnits.push_back(source[u].unit);
    // The tail is appended only if the last match is also the last polished unit; otherwise the
    // polish has wording of its own there.
    if (following >= kMinimumClauseUnits && *(*matches)[k] == output.size() - 1 &&
        !containsInOrder(tailUnits, unitStrings(output))) {
        const std::size_t lastPolishedEnd = output.back().end;
        if (lastPolishedEnd >= cursor) {
            result += polished.substr(cursor, lastPolishedEnd - cursor);
            // The polished text is cut right after its last unit, because the raw text from that
            // point brings its own punctuation along with the tail.
            result += raw.substr(source[k].end);
            return result;
        }
    }
    result += polished.substr(cursor);
    return result;
}

}  // namespace orvel::textcleanup
