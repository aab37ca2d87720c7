/*
 * Cuts text into commit units and works on the resulting lists by index. split_units makes the
 * lists, other functions compare, search or filter them, and joinUnits turns a range back into
 * text. Splitting drops nothing, so joining all units of a text restores it exactly.
 */
#include "engine/stream_session/commit_units.h"

#include <algorithm>

#include "engine/stream_session/internal/char_classes.h"

namespace orvel::engine::stream_session {

// "Hi 你好" gives four units: "Hi", the space, 你 and 好.
Units split_units(std::u32string_view text) {
    Units units;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i + 1;
        if (isLatinAlnum(text[i])) {
            while (end < text.size() && isLatinAlnum(text[end])) ++end;
        }
        units.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return units;
}

// Whole units are compared, so "cat" and "cats" have no common prefix.
std::size_t common_prefix_len(const Units& a, const Units& b) {
    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t count = 0;
    while (count < limit && a[count] == b[count]) ++count;
    return count;
}

std::size_t lastBoundaryEnd(const Units& units, long limit) {
    // Must precede the cast below: a negative limit would become a huge size_t and open the whole
    // list to the search.
    if (limit <= 0) return 0;
    for (std::size_t i = std::min(units.size(), static_cast<std::size_t>(limit)); i > 0; --i) {
        if (isBoundaryMark(units[i - 1])) return i;
    }
    return 0;
}

// For 你，好 the speech units are 你 and 好, with at holding 0 and 2.
SpeechUnits speechOnly(const Units& units) {
    SpeechUnits speech;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!isPunctuationUnit(units[i])) {
            speech.units.push_back(units[i]);
            speech.at.push_back(static_cast<int>(i));
        }
    }
    return speech;
}

// A mixed run such as "3pm" counts by its first character; a j past the end gives false.
bool opensADigit(const Units& units, std::size_t j) {
    if (j < units.size() && units[j] == U"儿") ++j;
    if (j >= units.size()) return false;
    const Unit& u = units[j];
    if (chineseDigit(u)) return true;
    return isLatinRun(u) && isAsciiDigit(u.front());
}

std::u32string joinUnits(const Units& units) { return joinUnits(units, 0, units.size()); }

std::u32string joinUnits(const Units& units, std::size_t from, std::size_t to) {
    std::u32string text;
    to = std::min(to, units.size());
    for (std::size_t i = from; i < to; ++i) text += units[i];
    return text;
}

}  // namespace orvel::engine::stream_session
