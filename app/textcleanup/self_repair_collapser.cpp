#include "app/textcleanup/self_repair_collapser.h"

#include <algorithm>
#include <set>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::textcleanup {
namespace {

// How far back before a marker the abandoned version is looked for, and how long a shared tail
// after a swapped word may be, in characters.
constexpr std::size_t kSearchWindowCharacters = 40;
constexpr std::size_t kSwappedTailMaxCharacters = 40;

const std::vector<std::string> kLatinMarkers{"sorry"};
const std::vector<std::string> kHanMarkers{"说错了", "我是说", "重说"};
const std::vector<std::string> kMarkerTails{"从说", "重说", "呃", "嗯"};
const CharacterSet kTerminators{"。", "！", "？", ".", "!", "?", "\n"};
const CharacterSet kSoftBreaks{"，", "、", ",", "；", ";", "：", ":"};

const std::vector<Characters>& hanMarkerChars() {
    static const std::vector<Characters> markers = [] {
        std::vector<Characters> out;
        for (const std::string& m : kHanMarkers) out.push_back(characters(m));
        return out;
    }();
    return markers;
}

const std::vector<Characters>& markerTailChars() {
    static const std::vector<Characters> tails = [] {
        std::vector<Characters> out;
        for (const std::string& t : kMarkerTails) out.push_back(characters(t));
        return out;
    }();
    return tails;
}

bool isAsciiLetter(const std::string& c) {
    return c.size() == 1 && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// Han here: every scalar of the character in the unified block or Extension A.
bool isHan(const std::string& c) {
    return text::CharacterClass::everyScalarIs(c, text::CharacterClass::isHanUnifiedOrExtensionA);
}

bool isTerminator(const std::string& c) { return kTerminators.count(c) > 0; }
bool isSoftBreak(const std::string& c) { return kSoftBreaks.count(c) > 0; }
bool isSeparator(const std::string& c) { return isWhitespaceCharacter(c) || isSoftBreak(c); }

bool startsWithAt(const Characters& chars, std::size_t at, const Characters& word) {
    if (at + word.size() > chars.size()) return false;
    return std::equal(word.begin(), word.end(), chars.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string lowered(const Characters& chars, std::size_t from, std::size_t to) {
    return text::toLower(joined(chars, from, to));
}

bool sameForRestart(const std::string& abandoned, const std::string& correction) {
    return abandoned == correction ||
           (isAsciiLetter(abandoned) && text::toLower(abandoned) == text::toLower(correction));
}

// Whether a common beginning is enough to call it a restart: more than two Han characters, or a
// whole Latin word of three letters or more that ends at the same place on both sides.
bool isMeaningfulPrefix(const Characters& chars, std::size_t xStart, std::size_t yStart, std::size_t length,
                        std::size_t xEnd) {
    std::size_t han = 0;
    for (std::size_t i = xStart; i < xStart + length; ++i)
        if (isHan(chars[i])) ++han;
    if (han > 2) return true;
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const bool letter = isAsciiLetter(chars[xStart + i]);
        run = letter ? run + 1 : 0;
        if (!letter || run < 3) continue;
        const std::string nextX = xStart + i + 1 < xEnd ? chars[xStart + i + 1] : std::string(" ");
        const std::string nextY = yStart + i + 1 < chars.size() ? chars[yStart + i + 1] : std::string(" ");
        if (!isAsciiLetter(nextX) && !isAsciiLetter(nextY)) return true;
    }
    return false;
}

std::size_t hanPrefixIgnoringSoftBreaks(const Characters& chars, std::size_t xStart, std::size_t xEnd,
                                        std::size_t yStart) {
    std::size_t x = xStart;
    std::size_t y = yStart;
    std::size_t count = 0;
    while (x < xEnd && y < chars.size()) {
        if (isSoftBreak(chars[x])) {
            ++x;
        } else if (isSoftBreak(chars[y])) {
            ++y;
        } else if (chars[x] == chars[y] && isHan(chars[x])) {
            ++count;
            ++x;
            ++y;
        } else {
            break;
        }
    }
    return count;
}

std::optional<std::size_t> restartStart(const Characters& chars, std::size_t windowStart, std::size_t windowEnd,
                                        std::size_t y) {
    constexpr std::size_t kMinimumHanRestart = 3;
    std::optional<std::size_t> best;
    std::size_t bestScore = 0;
    for (std::size_t x = windowStart; x < windowEnd; ++x) {
        if (isSeparator(chars[x])) continue;
        if (isAsciiLetter(chars[x]) && x > 0 && isAsciiLetter(chars[x - 1])) continue;
        std::size_t e = 0;
        while (x + e < windowEnd && y + e < chars.size() && sameForRestart(chars[x + e], chars[y + e])) ++e;
        std::size_t score = 0;
        if (e > 0 && isMeaningfulPrefix(chars, x, y, e, windowEnd)) {
            score = e;
        } else {
            score = hanPrefixIgnoringSoftBreaks(chars, x, windowEnd, y);
            if (score < kMinimumHanRestart) continue;
        }
        // Ties go to the later place: the speaker's last restart is the one being corrected.
        if (!best || score >= bestScore) {
            best = x;
            bestScore = score;
        }
    }
    return best;
}

// «我用 Chrome 打开, sorry, Safari 打开»: the correction's Latin word, then a tail that repeats the
// text just before the marker; the abandoned version starts at the Latin word before that tail.
std::optional<std::size_t> swappedWordStart(const Characters& chars, std::size_t xEnd, std::size_t windowStart,
                                            std::size_t y) {
    if (y >= chars.size()) return std::nullopt;
    std::size_t wordEnd = y;
    while (wordEnd < chars.size() && isAsciiLetter(chars[wordEnd])) ++wordEnd;
    if (wordEnd == y) return std::nullopt;
    const std::string word = lowered(chars, y, wordEnd);
    const std::size_t maxTail = std::min(kSwappedTailMaxCharacters, chars.size() - wordEnd);
    for (std::size_t q = 1; q <= maxTail; ++q) {
        if (q > xEnd || xEnd - q < windowStart) return std::nullopt;
        const std::size_t tailStart = xEnd - q;
        std::size_t han = 0;
        bool equal = true;
        for (std::size_t k = 0; k < q && equal; ++k) {
            equal = chars[tailStart + k] == chars[wordEnd + k];
            if (isHan(chars[tailStart + k])) ++han;
        }
        if (!equal || han < 2) continue;
        std::size_t s = tailStart;
        while (s > windowStart && isAsciiLetter(chars[s - 1])) --s;
        if (s < tailStart && lowered(chars, s, tailStart) != word) return s;
    }
    return std::nullopt;
}

// 'We are sorry', 'I am so sorry', 'feel sorry', 'Ich bin sorry': the word right before makes "sorry" part of the
// sentence, an apology, not a marker of a restart.
bool isApology(const Characters& chars, std::size_t markerStart) {
    static const std::set<std::string> kApologyLeads = {
        "am",   "are",   "is",   "was", "were", "be",     "been", "being", "i'm",    "we're",    "you're",  "they're",
        "he's", "she's", "it's", "so",  "very", "really", "too",  "truly", "deeply", "terribly", "awfully", "quite",
        "feel", "feels", "felt", "say", "says", "said",   "not",  "bin",   "sind",   "ist",      "war",     "sehr"};
    std::size_t end = markerStart;
    while (end > 0 && chars[end - 1] == " ") --end;
    if (end == markerStart) return false;
    std::size_t begin = end;
    while (begin > 0 && (isAsciiLetter(chars[begin - 1]) || chars[begin - 1] == "'" || chars[begin - 1] == "\u2019"))
        --begin;
    if (begin == end) return false;
    return kApologyLeads.count(text::replaceAll(lowered(chars, begin, end), "\u2019", "'")) > 0;
}

// 'We are, sorry, we are closed today': the abandoned words come back in full and the sentence
// goes on; nothing was corrected, so nothing is dropped.
bool repeatsInFullAndGoesOn(const Characters& chars, std::size_t x, std::size_t xEnd, std::size_t y) {
    const std::size_t length = xEnd - x;
    if (y + length > chars.size()) return false;
    for (std::size_t k = 0; k < length; ++k) {
        if (!sameForRestart(chars[x + k], chars[y + k])) return false;
    }
    std::size_t after = y + length;
    while (after < chars.size() && isSeparator(chars[after])) ++after;
    return after < chars.size() && !isTerminator(chars[after]);
}

}  // namespace

bool SelfRepairCollapser::containsMarker(const std::string& text) {
    const std::string lower = text::toLower(text);
    for (const std::string& m : kLatinMarkers)
        if (contains(lower, m)) return true;
    return containsAny(text, kHanMarkers);
}

std::optional<SelfRepairCollapser::Range> SelfRepairCollapser::nextMarker(const Characters& chars, std::size_t from) {
    for (std::size_t a = from; a < chars.size(); ++a) {
        for (const Characters& marker : hanMarkerChars())
            if (startsWithAt(chars, a, marker)) return Range{a, a + marker.size()};
        for (const std::string& marker : kLatinMarkers) {
            const std::size_t length = marker.size();  // ASCII: one character per byte
            if (text::toLower(chars[a]) != marker.substr(0, 1)) continue;
            if (a + length > chars.size() || lowered(chars, a, a + length) != marker) continue;
            // Inside a longer Latin word ("sorryness") it is no marker; next to Han it is.
            if (a > 0 && isAsciiLetter(chars[a - 1])) continue;
            if (a + length < chars.size() && isAsciiLetter(chars[a + length])) continue;
            return Range{a, a + length};
        }
    }
    return std::nullopt;
}

std::optional<SelfRepairCollapser::Range> SelfRepairCollapser::repairCut(const Characters& chars, Range marker) {
    std::size_t y = marker.end;
    for (;;) {
        const std::size_t before = y;
        while (y < chars.size() && isSeparator(chars[y])) ++y;
        for (const Characters& tail : markerTailChars())
            if (startsWithAt(chars, y, tail)) y += tail.size();
        if (y == before) break;
    }
    if (y >= chars.size() || isTerminator(chars[y]) || marker.start == 0) return std::nullopt;
    if (isApology(chars, marker.start)) return std::nullopt;

    std::size_t xEnd = marker.start;
    while (xEnd > 0 && isSeparator(chars[xEnd - 1])) --xEnd;
    if (xEnd == 0) return std::nullopt;

    // The window: after the last sentence end before the marker, at most 40 characters.
    const std::size_t l = isTerminator(chars[xEnd - 1]) ? xEnd - 1 : xEnd;
    std::size_t c = 0;
    for (std::size_t b = l; b > 0; --b) {
        if (isTerminator(chars[b - 1]) || xEnd - b >= kSearchWindowCharacters) {
            c = b;
            break;
        }
        if (b <= 1) break;
    }
    if (c >= l) return std::nullopt;

    std::optional<std::size_t> x = restartStart(chars, c, xEnd, y);
    if (x && repeatsInFullAndGoesOn(chars, *x, xEnd, y)) return std::nullopt;
    if (!x) x = swappedWordStart(chars, xEnd, c, y);
    if (!x) return std::nullopt;
    return Range{*x, y};
}

std::string SelfRepairCollapser::apply(const std::string& text) {
    if (!containsMarker(text)) return text;
    Characters chars = characters(text);
    bool changed = false;
    std::size_t searchStart = 0;
    while (const std::optional<Range> marker = nextMarker(chars, searchStart)) {
        const std::optional<Range> cut = repairCut(chars, *marker);
        if (!cut) {
            searchStart = marker->end;
            continue;
        }
        chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(cut->start),
                    chars.begin() + static_cast<std::ptrdiff_t>(cut->end));
        searchStart = cut->start;
        changed = true;
    }
    return changed ? joined(chars) : text;
}

}  // namespace orvel::textcleanup
