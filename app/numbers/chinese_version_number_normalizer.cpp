// Readers of spoken points and components, and the one-inserted-digit repair.
#include "app/numbers/chinese_version_number_normalizer.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "app/numbers/character_array.h"
#include "app/textcleanup/cjk_latin_spacing.h"
#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

// Scans for a number followed by 点 and joins the spoken parts with dots, unless the words after it
// make it a clock time or another word. apply() tries digits attached to a Latin name first, then
// a single spoken digit; both hand the whole part to fractionAndBeyond(), which returns the text
// and the position to go on from. An empty result means the characters are copied as they are.
// repairAfterPolish() is separate from that scan: it compares the dotted numbers of two texts and
// undoes a single added digit.
std::optional<int> chineseDigit(const Character& c) { return standardHanDigit(c); }

bool isNumeralOrUnit(const Character& c) {
    return chineseDigit(c) || c.is(U'十') || c.is(U'百') || c.is(U'千') || c.is(U'万') || c.is(U'亿');
}
// After a single fraction digit these refuse the reading, so 三点五十 stays in words, and so does
// 三点一四.
bool isDisqualifyingFollower(const Character& c) { return isNumeralOrUnit(c) || c.is(U'个') || c.is(U'刻'); }
bool isExtensionStopper(const Character& c) { return c.is(U'点') || c.is(U'分') || c.is(U'秒') || c.is(U'半'); }
// After a single fraction digit these make a clock time or a word with 一, not a decimal: 五点一起走
// (at five, together), 一点一点地 (little by little), 五点一刻, 三点半钟.
bool isClockOrWordFollower(const Character& c) {
    static const std::u32string kFollowers = U"起过到点半钟直定共些样般旦切边";
    return c.single && kFollowers.find(c.first) != std::u32string::npos;
}
bool isAsciiLetter(const Character& c) { return c.single && c.first < 0x80 && text::isAsciiLetter(c.first); }
bool isAsciiDigit(const Character& c) { return c.single && c.first >= U'0' && c.first <= U'9'; }

// end is the index of the first character not consumed, where the caller goes on.
struct Reading {
    std::string text;
    std::size_t end = 0;
};

// Reads one later part, either as up to two digits in a row or as a number with 十: 一二 gives "12",
// 零五 gives "05", 十 gives "10" and 二十五 gives "25".
std::optional<Reading> releaseComponent(const Characters& chars, std::size_t i) {
    std::string digits;
    std::size_t p = i;
    while (p < chars.size() && digits.size() < 2 && chineseDigit(chars[p]))
        digits += std::to_string(*chineseDigit(chars[p++]));
    // After two digits a 十 is not taken; it stays as the next character for the caller's follower
    // checks.
    if (p < chars.size() && chars[p].is(U'十') && digits.size() <= 1) {
        int value = (digits.empty() ? 1 : digits[0] - '0') * 10;
        ++p;
        if (p < chars.size() && chineseDigit(chars[p])) value += *chineseDigit(chars[p++]);
        return Reading{std::to_string(value), p};
    }
    if (digits.empty()) return std::nullopt;
    return Reading{digits, p};
}

// 三点五分 is five past three, as the clock reading writes it (3:05), unless a score is given
// (他得了三点五分); 三点五分钟 is three and a half minutes.
bool followsScoreWord(const Characters& chars, std::size_t numberStart) {
    // Both forms are needed because the comparison ends right before the number: in 得了三点五分 that
    // character is 了, which 得 alone does not match.
    static const std::vector<std::u32string> kScoreWords = {U"得了", U"得"};
    for (const auto& word : kScoreWords) {
        if (numberStart < word.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < word.size() && same; ++k) same = chars[numberStart - word.size() + k].is(word[k]);
        if (same) return true;
    }
    return false;
}

bool minutesOfAClock(const Characters& chars, std::size_t at, std::size_t numberStart) {
    if (at >= chars.size() || !chars[at].is(U'分')) return false;
    if (at + 1 < chars.size() && chars[at + 1].is(U'钟')) return false;
    return !followsScoreWord(chars, numberStart);
}

// i has to be the position of 点, with whole as the number before it. 四点零点二 starts with the parts 4
// and 0, the loop adds 2, and the result is 4.0.2.
std::optional<Reading> fractionAndBeyond(const Characters& chars, std::size_t i, const std::string& whole) {
    const std::size_t n = chars.size();
    if (i >= n || !chars[i].is(U'点')) return std::nullopt;
    std::size_t p = i + 1;
    if (p < n && chars[p].is(U'儿')) ++p;
    if (p >= n || !chineseDigit(chars[p])) return std::nullopt;
    std::vector<std::string> parts{whole, std::to_string(*chineseDigit(chars[p]))};
    const std::size_t afterFirstFraction = p + 1;
    std::size_t l = afterFirstFraction;
    // A 点 with no readable part after it ends the loop with l still on that 点, so the follower
    // check below can refuse 一点一点地.
    while (l < n && chars[l].is(U'点')) {
        std::size_t q = l + 1;
        if (q < n && chars[q].is(U'儿')) ++q;
        auto component = releaseComponent(chars, q);
        if (!component) break;
        parts.push_back(component->text);
        l = component->end;
    }
    // A clock or measure word after a third part means the first two were the number (三点五点二分).
    const bool readOnlyOneFraction = parts.size() == 2;
    // In 三点五点二分 the parts are 3, 5 and 2 with 分 next. The cut leaves 3.5 and moves l back to the
    // second 点, so 点二分 stays in the text.
    if (l < n && parts.size() >= 3 && (isDisqualifyingFollower(chars[l]) || isExtensionStopper(chars[l]))) {
        parts.resize(2);
        l = afterFirstFraction;
    }
    if (l < n && isDisqualifyingFollower(chars[l])) return std::nullopt;
    // readOnlyOneFraction was set before the cut above. Testing parts.size() here would refuse the
    // shortened 3.5 as well, since l is then on 点, which is one of the followers.
    if (readOnlyOneFraction && l < n && isClockOrWordFollower(chars[l])) return std::nullopt;
    if (readOnlyOneFraction && minutesOfAClock(chars, l, i - 1)) return std::nullopt;
    std::string joined = parts[0];
    for (std::size_t k = 1; k < parts.size(); ++k) joined += "." + parts[k];
    return Reading{joined, l};
}

// A Latin letter has to touch the first digit: GPT4点五 becomes GPT4.5. The whole part may have any
// number of digits.
std::optional<Reading> latinNameDigitsWithSpokenFraction(const Characters& chars, std::size_t a) {
    if (a == 0 || a >= chars.size() || !isAsciiLetter(chars[a - 1]) || !isAsciiDigit(chars[a])) return std::nullopt;
    std::size_t p = a;
    std::string whole;
    while (p < chars.size() && isAsciiDigit(chars[p])) whole += chars[p++].text;
    return fractionAndBeyond(chars, p, whole);
}

bool isNumberCodePoint(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// k is the length of the common start; b is one longer, so b[k] exists even when all of a matches.
// From 3.5 to 3.15, k is 2, the extra character is 1, and the remaining 5 agrees.
bool isOneInsertedDigit(const std::string& from, const std::string& to) {
    const Characters a = splitCharacters(from);
    const Characters b = splitCharacters(to);
    if (b.size() != a.size() + 1) return false;
    std::size_t k = 0;
    while (k < a.size() && a[k].text == b[k].text) ++k;
    // The extra character may also be a dot, as from 12.5 to 1.2.5; that is not an inserted digit.
    if (!isNumberCodePoint(b[k].first)) return false;
    for (std::size_t r = k; r < a.size(); ++r) {
        if (a[r].text != b[r + 1].text) return false;
    }
    return true;
}

const text::Regex& dottedNumber() {
    static const text::Regex pattern("\\d+(?:\\.\\d+)+");
    return pattern;
}

}  // namespace

std::string ChineseVersionNumberNormalizer::apply(std::string_view input) {
    if (!containsAnyCodePoint(input, U"零一二三四五六七八九")) return std::string(input);
    const Characters chars = splitCharacters(input);
    Characters out;
    out.reserve(chars.size());
    std::size_t j = 0;
    while (j < chars.size()) {
        if (auto named = latinNameDigitsWithSpokenFraction(chars, j)) {
            appendText(out, named->text);
            j = named->end;
            continue;
        }
        const Character& c = chars[j];
        // A digit after another numeral or unit is the tail of a longer number: without this test
        // 二十三点五 would become 二十3.5. After 第 it is an ordinal.
        if (auto d = chineseDigit(c); d && (j == 0 || (!isNumeralOrUnit(chars[j - 1]) && !chars[j - 1].is(U'第')))) {
            if (auto reading = fractionAndBeyond(chars, j + 1, std::to_string(*d))) {
                // A single letter sticks to its number ('V 三点零' → 'V3.0'); a longer name keeps its blank.
                const std::size_t m = out.size();
                if (m >= 2 && out[m - 1].is(U' ') && isAsciiLetter(out[m - 2]) &&
                    (m == 2 || !isAsciiLetter(out[m - 3]))) {
                    out.pop_back();
                }
                appendText(out, reading->text);
                j = reading->end;
                continue;
            }
        }
        out.push_back(c);
        ++j;
    }
    return joinCharacters(out);
}

std::string ChineseVersionNumberNormalizer::repairAfterPolish(std::string_view polished, std::string_view groundedOn) {
    const auto polishedMatches = dottedNumber().searchAll(polished);
    if (polishedMatches.empty()) return std::string(polished);
    std::set<std::string> grounding;
    for (const auto& m : dottedNumber().searchAll(groundedOn)) grounding.insert(m.str(groundedOn));
    if (grounding.empty()) return std::string(polished);

    std::vector<std::pair<std::string, std::string>> replacements;
    for (const auto& m : polishedMatches) {
        const std::string p = m.str(polished);
        // A number that also occurs in the grounding text is right as it stands, even if a shorter
        // one resembles it.
        if (grounding.count(p)) continue;
        std::vector<std::string> candidates;
        for (const auto& g : grounding) {
            if (isOneInsertedDigit(g, p)) candidates.push_back(g);
        }
        // Two candidates leave the origin open: 3.15 could come from 3.5 or from 3.1, so it stays
        // as polished.
        if (candidates.size() == 1) replacements.emplace_back(p, candidates.front());
    }
    // The spacing pass below runs only when a number was put back; otherwise the polished text is
    // returned untouched.
    if (replacements.empty()) return std::string(polished);
    std::string out(polished);
    for (const auto& [p, g] : replacements) out = text::replaceAll(out, p, g);
    return textcleanup::CJKLatinSpacing::apply(out);
}

}  // namespace orvel::numbers
