/*
 * Does the text arithmetic at the joints between streamed pieces: it parts blanks and closing
 * punctuation from the words, measures how far a new piece repeats earlier text, finds the stretch
 * of a field to replace and tells where a still growing ending begins. The functions keep no
 * state; the one thing carried between calls is the held punctuation, which the caller owns and
 * takeHeldEnder empties. The repetition measures first reduce both texts to lowercase letters and
 * numbers, so their lengths count characters of that reduced form and not of the text passed in.
 */
#include "app/livedelivery/internal/streaming_seams.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <vector>

#include "app/numbers/spoken_number_vocabulary.h"
#include "app/text/unicode_text.h"

namespace orvel::livedelivery {

namespace {

using Chars = std::vector<std::string>;

char32_t first(const std::string& c) {
    const auto cps = text::toU32(c);
    return cps.empty() ? U'\0' : cps[0];
}
bool isSpace(const std::string& c) { return text::isWhitespace(first(c)); }
bool isLatinCloser(const std::string& c) {
    return c == "." || c == "," || c == ";" || c == ":" || c == "!" || c == "?";
}
bool isLetter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
// Any Unicode numeric type counts, so "½" and "²" are numbers here as well as the plain digits.
bool isNumber(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE; }
bool isLetterOrNumber(const std::string& c) {
    const char32_t cp = first(c);
    return isLetter(cp) || isNumber(cp);
}
// A letter or digit of a Latin-script word, as the planner's cut inside a word sees it.
bool isLatinWordChar(char32_t c) {
    // The second range runs from À to the end of Latin Extended-B; the letter test keeps out signs
    // such as "×" that lie inside it.
    return (c < 0x80 && (text::isAsciiLetter(c) || text::isAsciiDigit(c))) ||
           (c >= 0xC0 && c <= 0x24F && text::isLetter(c));
}
// Where the word that ends at `end` begins (an inner hyphen or apostrophe belongs to it).
std::size_t wordStart(const std::u32string& u, std::size_t end) {
    // A hyphen or apostrophe is crossed only with a word character on both sides: "well-known" is
    // one word, while "well-" gives `end` itself, meaning no word ends there.
    std::size_t s = end;
    while (s > 0) {
        if (isLatinWordChar(u[s - 1]))
            --s;
        else if ((u[s - 1] == U'-' || u[s - 1] == U'\'') && s >= 2 && s < end && isLatinWordChar(u[s - 2]))
            --s;
        else
            break;
    }
    return s;
}
// Words that join two parts of one spoken number ("one hundred and five", "drei Komma fünf").
bool isNumberJoiner(const std::string& lower) {
    return lower == "and" || lower == "point" || lower == "und" || lower == "komma" || lower == "punkt";
}
std::string joined(const Chars& chars, std::size_t from = 0, std::size_t to = std::string::npos) {
    std::string out;
    to = std::min(to, chars.size());
    for (std::size_t i = from; i < to; ++i) out += chars[i];
    return out;
}
std::string tailOf(const Chars& chars, std::size_t count) {
    return joined(chars, chars.size() > count ? chars.size() - count : 0);
}

}  // namespace

// Text made only of blanks goes wholly into the first part, leaving the other two empty. The three
// parts joined give the input back.
StreamingSeams::Framed StreamingSeams::split(std::string_view textView) {
    const Chars t = text::graphemes(textView);
    std::size_t lead = 0;
    while (lead < t.size() && isSpace(t[lead])) ++lead;
    std::size_t end = t.size();
    while (end > lead && isSpace(t[end - 1])) --end;
    return {joined(t, 0, lead), joined(t, lead, end), joined(t, end)};
}

bool StreamingSeams::containsLetterOrNumber(std::string_view textView) {
    for (const auto& c : text::graphemes(textView)) {
        if (isLetterOrNumber(c)) return true;
    }
    return false;
}

std::size_t StreamingSeams::clusterPrefixLength(std::string_view textView) {
    std::size_t n = 0;
    for (const auto& c : text::graphemes(textView)) {
        if (!isLatinCloser(c)) break;
        ++n;
    }
    return n;
}

// "Really?!" gives "Really" and "?!". Text of closers alone leaves the body empty, which
// latinHoldSplit turns down.
StreamingSeams::Cluster StreamingSeams::splitTrailingCluster(std::string_view textView) {
    const Chars t = text::graphemes(textView);
    std::size_t end = t.size();
    while (end > 0 && isLatinCloser(t[end - 1])) --end;
    return {joined(t, 0, end), joined(t, end)};
}

// Parts the closing punctuation from the text so that it can be held back, but only after a Latin
// letter or digit. "Done." is split into "Done" and "."; "好." and a lone "." give none.
std::optional<StreamingSeams::Held> StreamingSeams::latinHoldSplit(std::string_view textView) {
    const Cluster parts = splitTrailingCluster(textView);
    if (parts.cluster.empty() || parts.body.empty()) return std::nullopt;
    const Chars body = text::graphemes(parts.body);
    const char32_t last = first(body.back());
    if (last < 0x80) {
        if (text::isAsciiLetter(last) || text::isAsciiDigit(last)) return Held{parts.body, parts.cluster};
        return std::nullopt;
    }
    if (last >= 0xC0 && last <= 0x24F && isLetter(last)) return Held{parts.body, parts.cluster};
    return std::nullopt;
}

// The held mark is used up by the call whether or not it is returned. With "." held, "and more"
// gets it back, while "and more!" gives an empty string because that text already ends in a closer
// of its own.
std::string StreamingSeams::takeHeldEnder(std::string& heldEnder, std::string_view textView) {
    std::string ender = std::move(heldEnder);
    // A moved-from string has no specified content, so it is cleared explicitly.
    heldEnder.clear();
    if (textView.empty()) return {};
    const Chars t = text::graphemes(textView);
    const std::string& last = t.back();
    if (isLatinCloser(last)) return {};
    for (const auto& closer : text::graphemes(kCjkClosers)) {
        if (last == closer) return {};
    }
    return ender;
}

std::pair<std::string, std::string> StreamingSeams::trimmingSharedLeadingWhitespace(std::string_view oldText,
                                                                                    std::string_view newText) {
    Chars a = text::graphemes(oldText), b = text::graphemes(newText);
    // Both sides keep at least one character, even if it is a blank: "  a" and " b" become " a"
    // and "b".
    std::size_t i = 0;
    while (a.size() - i >= 2 && b.size() - i >= 2 && a[i] == b[i] && isSpace(a[i])) ++i;
    return {joined(a, i), joined(b, i)};
}

std::pair<std::string, std::string> StreamingSeams::trimmingSharedWhitespace(std::string_view oldText,
                                                                             std::string_view newText) {
    auto [o, n] = trimmingSharedLeadingWhitespace(oldText, newText);
    Chars a = text::graphemes(o), b = text::graphemes(n);
    // Runs on what the leading trim left and stops at one character again, so two single blanks
    // stay as they are.
    while (a.size() >= 2 && b.size() >= 2 && a.back() == b.back() && isSpace(a.back())) {
        a.pop_back();
        b.pop_back();
    }
    return {joined(a), joined(b)};
}

// Finds what the field now holds in place of the last piece. The earlier delivered text is matched
// against the field with blanks ignored, and the rest of the field is the fragment. With "Hi. by"
// delivered, "by" expected and "Hi.  bye" in the field, the result is " bye". `expected` counts
// only by its length, so the caller must pass the actual end of `delivered`.
std::optional<std::string> StreamingSeams::fragmentToReplace(std::string_view delivered, std::string_view field,
                                                             std::string_view expected) {
    const Chars d = text::graphemes(delivered), f = text::graphemes(field), e = text::graphemes(expected);
    if (e.empty() || d.size() < e.size()) return std::nullopt;
    const Chars prior(d.begin(), d.end() - static_cast<std::ptrdiff_t>(e.size()));
    Chars marks;
    for (const auto& c : prior) {
        if (!isSpace(c)) marks.push_back(c);
    }
    std::size_t pos = 0, matched = 0;
    while (matched < marks.size()) {
        while (pos < f.size() && isSpace(f[pos])) ++pos;
        if (pos >= f.size()) return std::nullopt;
        // One differing character means the field no longer begins with what was delivered, so
        // there is no position to replace from.
        if (f[pos] != marks[matched]) return std::nullopt;
        ++pos;
        ++matched;
    }
    std::size_t w = 0;
    // Counts the blanks that ended the earlier text. At most that many are stepped over in the
    // field, and any further blank stays in the fragment.
    for (std::size_t i = prior.size(); i-- > 0 && isSpace(prior[i]);) ++w;
    for (std::size_t stepped = 0; stepped < w && pos < f.size() && isSpace(f[pos]); ++stepped) ++pos;
    const std::size_t length = f.size() - pos;
    // More than 8 characters beyond the expected length suggests that other text follows, so
    // nothing is offered for replacement.
    if (length == 0 || length > e.size() + 8) return std::nullopt;
    return joined(f, pos);
}

// Case, blanks and punctuation drop out, so "Don't stop!" and "dont stop" compare as equal.
std::string StreamingSeams::normalizedForDedup(std::string_view textView) {
    std::string out;
    for (const auto& c : text::graphemes(text::toLower(textView))) {
        if (isLetterOrNumber(c)) out += c;
    }
    return out;
}

namespace {

struct Prepared {
    Chars inc;
    std::string tail;
};

Prepared prepare(std::string_view incoming, std::string_view accumulatedTail, std::size_t window) {
    Prepared p;
    p.inc = text::graphemes(StreamingSeams::normalizedForDedup(incoming));
    // The window is applied after the reduction, so it counts letters and numbers only. The
    // incoming text is not shortened.
    p.tail = tailOf(text::graphemes(StreamingSeams::normalizedForDedup(accumulatedTail)), window);
    return p;
}

}  // namespace

// Gives the number of leading characters to drop until the rest occurs somewhere in the tail. "new
// text" against "some text" with a floor of 4 gives 3, as "text" is found. A rest shorter than the
// floor is not tried, and then the whole length counts as unaccounted.
std::size_t StreamingSeams::unaccountedLength(std::string_view incoming, std::string_view accumulatedTail,
                                              std::size_t floor, std::size_t window) {
    const Prepared p = prepare(incoming, accumulatedTail, window);
    const std::size_t n = p.inc.size();
    if (n < floor || p.tail.empty()) return n;
    for (std::size_t k = 0; n - k >= floor; ++k) {
        if (p.tail.find(joined(p.inc, k)) != std::string::npos) return k;
        if (k == n) break;
    }
    return n;
}

// The counterpart for the start of the piece: the longest beginning that occurs anywhere in the
// tail, not just at its end. "text is new" against "some text" with a floor of 4 gives 4.
std::size_t StreamingSeams::leadingOverlapLength(std::string_view incoming, std::string_view accumulatedTail,
                                                 std::size_t floor, std::size_t window) {
    const Prepared p = prepare(incoming, accumulatedTail, window);
    const std::size_t n = p.inc.size();
    if (n < floor || p.tail.empty()) return 0;
    // The test for zero ends the loop when the floor is 0, where the unsigned length would
    // otherwise wrap around.
    for (std::size_t length = n; length >= floor && length > 0; --length) {
        if (p.tail.find(joined(p.inc, 0, length)) != std::string::npos) return length;
    }
    return 0;
}

// Gives the share, from 0 to 1, of the piece's distinct neighbouring character pairs that the tail
// has too. "abcdefgh" against "abcdefgx" shares 6 of 7 pairs, about 0.86. Under 8 characters the
// answer is 0, since so few pairs would match by chance.
double StreamingSeams::nearDuplicateContainment(std::string_view incoming, std::string_view accumulatedTail) {
    const Chars a = text::graphemes(normalizedForDedup(incoming));
    if (a.size() < 8) return 0;
    const Chars b = text::graphemes(normalizedForDedup(accumulatedTail));
    if (b.empty()) return 0;
    auto pairs = [](const Chars& chars) {
        std::set<std::string> out;
        for (std::size_t i = 0; i + 1 < chars.size(); ++i) out.insert(chars[i] + chars[i + 1]);
        return out;
    };
    const auto setA = pairs(a), setB = pairs(b);
    if (setA.empty()) return 0;
    std::size_t common = 0;
    for (const auto& pair : setA) common += setB.count(pair);
    return static_cast<double>(common) / static_cast<double>(setA.size());
}

bool StreamingSeams::isNumberWord(std::string_view word) {
    // The digit test below holds for an empty word, so that case is ruled out first.
    if (word.empty()) return false;
    if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
    namespace spoken = numbers::spoken;
    const std::string lower = text::toLower(std::string(word));
    return spoken::wordValue(lower, spoken::Language::en) || spoken::wordValue(lower, spoken::Language::de) ||
           spoken::isGermanTens(lower) || spoken::scaleValue(lower);
}

// Gives the byte offset where the unfinished ending begins, or the full size when the text does
// not end inside a word. A number phrase is kept together with its last word: "we need 20 and fi"
// gives 8, the start of "20".
std::size_t StreamingSeams::growingTailStart(std::string_view textView) {
    const std::u32string u = text::toU32(textView);
    if (u.empty() || !isLatinWordChar(u.back())) return textView.size();
    std::size_t start = wordStart(u, u.size());
    // The number phrase before the cut word, word by word across blanks.
    auto previousWord = [&u](std::size_t from) -> std::optional<std::pair<std::size_t, std::string>> {
        std::size_t end = from;
        while (end > 0 && (u[end - 1] == U' ' || u[end - 1] == U'\t')) --end;
        // Words must be parted by blanks alone. In "20, fi" the comma stops the walk, so "20" is
        // not drawn in.
        if (end == from) return std::nullopt;
        const std::size_t begin = wordStart(u, end);
        if (begin == end) return std::nullopt;
        return std::make_pair(begin, text::toLower(text::toUtf8(std::u32string_view(u).substr(begin, end - begin))));
    };
    while (auto word = previousWord(start)) {
        if (isNumberWord(word->second)) {
            start = word->first;
            continue;
        }
        // A joiner counts only with a number word before it; in "cats and fi" the ending is just
        // "fi".
        if (!isNumberJoiner(word->second)) break;
        const auto before = previousWord(word->first);
        if (!before || !isNumberWord(before->second)) break;
        start = before->first;
    }
    // `start` counts code points, so the prefix is encoded again to get bytes: in "für 5" index 4
    // is byte 5.
    return text::toUtf8(std::u32string_view(u).substr(0, start)).size();
}

bool StreamingSeams::cutsInsideAWord(std::string_view before, std::string_view after) {
    if (before.empty() || after.empty()) return false;
    // A UTF-8 character takes at most four bytes, so eight hold the one next to the cut whole. The
    // slice's far edge may split a character, but that end is not looked at.
    const std::u32string last = text::toU32(before.substr(before.size() - std::min<std::size_t>(before.size(), 8)));
    const std::u32string first = text::toU32(after.substr(0, std::min<std::size_t>(after.size(), 8)));
    return !last.empty() && !first.empty() && isLatinWordChar(last.back()) && isLatinWordChar(first.front());
}

// The leading blank lets the field be appended straight to a log line; without a queue time
// nothing is added.
std::string StreamingSeams::queuedToPasteField(std::optional<runtime::SteadyTime> queuedAt, runtime::SteadyTime now) {
    if (!queuedAt) return {};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *queuedAt).count();
    return " afterQueueMs=" + std::to_string(ms);
}

std::optional<std::string> StreamingSeams::shrinkAlarmLine(long original, long polished) {
    const long d = original - polished;
    // Both limits must be met: a loss of more than 5 and of at least 15 percent. 100 to 85 is
    // reported and 100 to 86 is not; 20 to 15 loses a quarter but only 5, so it stays quiet.
    if (original <= 0 || d <= 5 || d * 100 < original * 15) return std::nullopt;
    return "polish over-shrink observed: original=" + std::to_string(original) +
           " polished=" + std::to_string(polished) + " (-" + std::to_string(d) +
           ") — observe-only (ticket 169); if his trailing words are missing from the field, this line is the anchor";
}

std::optional<std::string> StreamingSeams::bloatAlarmLine(long original, long polished) {
    // The growth must pass half the original and also 12 characters, so short texts raise no
    // alarm: 20 to 32 is quiet and 20 to 33 is reported.
    if (original <= 0 || polished <= 3 * original / 2 || polished - original <= 12) return std::nullopt;
    return "polish bloat suspected: original=" + std::to_string(original) + " polished=" + std::to_string(polished) +
           " (+" + std::to_string(polished - original) +
           ") — passed the trust guards; if the field shows runaway text, this line is the anchor";
}

}  // namespace orvel::livedelivery
