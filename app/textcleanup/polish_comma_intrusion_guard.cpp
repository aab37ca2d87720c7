/*
 * Deletes commas from polished text by comparing the Han characters around each one with the
 * spoken transcript. For each comma between Han characters it takes up to two of them from either
 * side, looks for them joined without a pause in the transcript, and then either recognises a
 * single closing character or asks the word segmenter whether the join falls inside a word. Commas
 * to drop are collected first and left out in one final pass, so each is judged against the
 * unedited polished text.
 */
#include "app/textcleanup/polish_comma_intrusion_guard.h"

#include <optional>
#include <set>
#include <vector>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

constexpr std::size_t kRunLimit = 2;  // Han characters on each side of a comma

struct Tables {
    CharacterSet commas{"，", ","};
    CharacterSet pauses{"，", "、", ","};
    CharacterSet terminals{"。", "！", "？", "…", "!", "?", "."};
};

const Tables& tables() {
    static const Tables t;
    return t;
}

struct Boundary {
    std::size_t offset = 0;  // in the spoken characters; unused when ambiguous
    bool ambiguous = false;
};

// Han here: a character with at least one scalar in the unified block or Extension A.
bool isHan(const std::string& ch) {
    return text::CharacterClass::anyScalarIs(ch, text::CharacterClass::isHanUnifiedOrExtensionA);
}

// `end` is inclusive, unlike the usual half-open ranges, and the run is clipped to two characters;
// in "天气真，好" with end 2 it yields "气真".
Characters hanRunEndingAt(const Characters& chars, std::size_t end) {
    std::size_t begin = end + 1;
    while (begin > 0 && end + 1 - begin < kRunLimit && isHan(chars[begin - 1])) --begin;
    return Characters(chars.begin() + static_cast<long>(begin), chars.begin() + static_cast<long>(end + 1));
}

Characters hanRunStartingAt(const Characters& chars, std::size_t start) {
    std::size_t end = start;
    while (end < chars.size() && end - start < kRunLimit && isHan(chars[end])) ++end;
    return Characters(chars.begin() + static_cast<long>(start), chars.begin() + static_cast<long>(end));
}

bool holdsAt(const Characters& s, std::size_t i, const Characters& run) {
    if (i + run.size() > s.size()) return false;
    for (std::size_t k = 0; k < run.size(); ++k) {
        if (s[i + k] != run[k]) return false;
    }
    return true;
}

bool holdsAnywhere(const Characters& s, const Characters& run) {
    for (std::size_t i = 0; i + run.size() <= s.size(); ++i) {
        if (holdsAt(s, i, run)) return true;
    }
    return false;
}

// Finds where `left` directly meets `right` in the transcript and returns the position of the
// first character of `right`. It returns nothing when the joined run is absent, or when the
// transcript also has it with a pause mark between the sides, since the comma may then reflect a
// real pause. Several matches give an ambiguous boundary.
std::optional<Boundary> unpunctuatedBoundary(const Characters& left, const Characters& right,
                                             const Characters& spoken) {
    Characters joinedRun = left;
    joinedRun.insert(joinedRun.end(), right.begin(), right.end());
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i + joinedRun.size() <= spoken.size(); ++i) {
        if (holdsAt(spoken, i, joinedRun)) offsets.push_back(i + left.size());
    }
    if (offsets.empty()) return std::nullopt;
    for (const std::string& pause : tables().pauses) {
        Characters marked = left;
        marked.push_back(pause);
        marked.insert(marked.end(), right.begin(), right.end());
        if (holdsAnywhere(spoken, marked)) return std::nullopt;
    }
    if (offsets.size() > 1) return Boundary{0, true};
    return Boundary{offsets.front(), false};
}

// True only when a word starts before `offset` and ends after it: a word covering 1 to 3 contains
// offset 2, but one starting at 2 does not. The segmenter reports bytes, so its bounds are
// converted to character positions first. The early exit relies on the segments coming in text
// order.
bool isInsideWord(std::size_t offset, const Characters& spoken, const std::string& spokenText) {
    if (offset < 1 || offset >= spoken.size()) return false;
    const std::vector<std::size_t> byteOffsets = characterByteOffsets(spoken);
    for (const text::WordSegment& token : text::words(spokenText)) {
        const std::size_t begin = characterIndexOfByte(byteOffsets, token.begin);
        const std::size_t end = characterIndexOfByte(byteOffsets, token.end);
        if (begin >= offset) return false;
        if (end > offset) return true;
    }
    return false;
}

}  // namespace

std::string PolishCommaIntrusionGuard::apply(const std::string& polished, const std::string& spoken) {
    const Tables& t = tables();
    const Characters q = characters(polished);
    const std::size_t n = q.size();
    bool anyComma = false;
    for (const std::string& c : q) anyComma = anyComma || t.commas.count(c) > 0;
    if (!anyComma) return polished;
    const Characters s = characters(spoken);
    std::set<std::size_t> removed;

    // Starts at 1 and stops before the last character because a comma needs a neighbour on both
    // sides.
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (!t.commas.count(q[k]) || !isHan(q[k - 1]) || !isHan(q[k + 1])) continue;
        const Characters left = hanRunEndingAt(q, k - 1);
        const Characters right = hanRunStartingAt(q, k + 1);
        if (left.empty() || right.empty()) continue;
        const auto boundary = unpunctuatedBoundary(left, right, s);
        if (!boundary) continue;
        // One closing character after the comma ("真，好"): the comma cut off the word's end.
        if (left.size() == kRunLimit && (k + 2 == n || t.terminals.count(q[k + 2]))) {
            removed.insert(k);
            continue;
        }
        // With several matches there is no telling which one the comma belongs to, so it stays.
        if (boundary->ambiguous) continue;
        if (isInsideWord(boundary->offset, s, spoken)) removed.insert(k);
    }
    if (removed.empty()) return polished;
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
        if (!removed.count(k)) out += q[k];
    }
    return out;
}

}  // namespace orvel::textcleanup
