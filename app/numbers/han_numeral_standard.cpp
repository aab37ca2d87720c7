// Tables and scans that decide where Han numerals stay.
#include "app/numbers/internal/han_numeral_standard.h"

#include <string_view>

namespace orvel::numbers {

namespace {

// Finds the spans of a text whose Han numerals must stay as written. The lunar scan looks for an
// anchor, such as a calendar word or a festival, and widens it over neighbouring date characters;
// the fixed scan compares literal phrases. protectedRanges joins both results, while isApproximate
// and isCountClassifier are separate tests that it does not use. Ranges are half-open and count
// characters, not bytes.
constexpr std::u32string_view kCountClassifiers =
    U"个位名条张台套次遍种家间只本份件辆块项批组场回趟下些点双对支把顿声天周岁倍";
constexpr std::u32string_view kFixedPhrases[] = {U"二百五",     U"十万八千里", U"白发三千丈", U"三七二十一",
                                                 U"八九不离十", U"二八年华",   U"五四运动",   U"四书五经",
                                                 U"三天两头",   U"三人成虎",   U"九年义务"};
constexpr std::u32string_view kHeavenlyStems = U"甲乙丙丁戊己庚辛壬癸";
constexpr std::u32string_view kEarthlyBranches = U"子丑寅卯辰巳午未申酉戌亥";
constexpr std::u32string_view kLunarOpeners[] = {U"农历", U"阴历", U"旧历", U"腊月", U"正月", U"冬月"};
constexpr std::u32string_view kLunarFestivals[] = {U"中秋", U"元宵", U"端午", U"重阳",
                                                   U"七夕", U"除夕", U"春节", U"中元"};
constexpr std::u32string_view kDateCharacters = U"零〇一二三四五六七八九十廿卅两月日号初年闰底旬";
constexpr std::u32string_view kTensDigits = U"一二三四五六七八九十";

bool inSet(std::u32string_view set, const Character& c) {
    // A character not flagged single never matches, even when its first code point is in the set.
    return c.single && set.find(c.first) != std::u32string_view::npos;
}

std::size_t extendForward(const Characters& chars, std::size_t p) {
    while (p < chars.size() && inSet(kDateCharacters, chars[p])) ++p;
    return p;
}

std::size_t extendBackward(const Characters& chars, std::size_t p) {
    while (p > 0 && inSet(kDateCharacters, chars[p - 1])) --p;
    return p;
}

}  // namespace

bool HanNumeralStandard::isCountClassifier(const Character& c) { return inSet(kCountClassifiers, c); }

std::vector<CharacterRange> HanNumeralStandard::lunarRanges(const Characters& chars) {
    std::vector<CharacterRange> ranges;
    const std::size_t n = chars.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (auto opener : kLunarOpeners) {
            // The opener is kept even with no date after it; with one the range grows, so 农历八月十五
            // gives {0, 6}.
            if (spellsAt(chars, i, opener)) ranges.push_back({i, extendForward(chars, i + opener.size())});
        }
        if (i + 2 < n && inSet(kHeavenlyStems, chars[i]) && inSet(kEarthlyBranches, chars[i + 1]) &&
            chars[i + 2].is(U'年')) {
            ranges.push_back({i, extendForward(chars, i + 3)});
        }
        for (auto festival : kLunarFestivals) {
            if (!spellsAt(chars, i, festival)) continue;
            // A festival counts only with a date containing 月 right before it: in 八月十五中秋 the walk
            // goes from 4 back to 0 and the range is {0, 6}, while 中秋 alone adds nothing.
            const std::size_t b = extendBackward(chars, i);
            bool holdsMonth = false;
            for (std::size_t k = b; k < i; ++k) holdsMonth = holdsMonth || chars[k].is(U'月');
            if (b < i && holdsMonth) ranges.push_back({b, i + festival.size()});
        }
        // Both neighbours are required, so 八月初 alone is not taken; 八月初五 widens both ways from 初 to
        // {0, 4}.
        if (chars[i].is(U'初') && i > 0 && chars[i - 1].is(U'月') && i + 1 < n && inSet(kTensDigits, chars[i + 1])) {
            ranges.push_back({extendBackward(chars, i), extendForward(chars, i)});
        }
    }
    return ranges;
}

std::vector<CharacterRange> HanNumeralStandard::fixedRanges(const Characters& chars) {
    std::vector<CharacterRange> ranges;
    for (auto phrase : kFixedPhrases) {
        std::size_t i = 0;
        // Adding on the left avoids unsigned wraparound when the text is shorter than the phrase.
        while (i + phrase.size() <= chars.size()) {
            if (spellsAt(chars, i, phrase)) {
                ranges.push_back({i, i + phrase.size()});
                i += phrase.size();
            } else {
                ++i;
            }
        }
    }
    return ranges;
}

// end is exclusive, so chars[end] is the character just after the number: 十几 with {0, 1} is
// approximate, and so is 几十 with {1, 2}.
bool HanNumeralStandard::isApproximate(const Characters& chars, std::size_t start, std::size_t end) {
    if (end < chars.size() && chars[end].is(U'几')) return true;
    return start >= 1 && start - 1 < chars.size() && chars[start - 1].is(U'几');
}

std::vector<CharacterRange> HanNumeralStandard::protectedRanges(const Characters& chars) {
    std::vector<CharacterRange> ranges = lunarRanges(chars);
    const std::vector<CharacterRange> fixed = fixedRanges(chars);
    // The joined list is neither sorted nor merged: fixed hits come phrase by phrase, so positions
    // can jump back.
    ranges.insert(ranges.end(), fixed.begin(), fixed.end());
    return ranges;
}

}  // namespace orvel::numbers
