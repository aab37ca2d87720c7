// Line by line: a digit quantity makes the line's single Han digits and years digits too.
#include "app/numbers/chinese_numeral_consistency.h"

#include <optional>

#include "app/numbers/character_array.h"
#include "app/numbers/internal/han_numeral_standard.h"
#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

// Gives the digits for one Han numeral, as text because 十 needs two characters. The caller must
// make sure that the numeral stands alone, or 二十 would turn into 2 and 10.
std::optional<std::string> singleDigit(const Character& c) {
    if (!c.single) return std::nullopt;
    switch (c.first) {
        case U'二': return "2";
        case U'三': return "3";
        case U'四': return "4";
        case U'五': return "5";
        case U'六': return "6";
        case U'七': return "7";
        case U'八': return "8";
        case U'九': return "9";
        case U'十': return "10";
        default: return std::nullopt;  // 一, 两 and 零 read as words too often to convert
    }
}

// Unlike singleDigit this accepts 零, 〇 and 一, because inside a four-digit year they can only be
// digits.
std::optional<char> yearDigit(const Character& c) {
    if (!c.single) return std::nullopt;
    constexpr std::u32string_view kDigits = U"零一二三四五六七八九";
    if (c.first == U'〇') return '0';
    const auto at = kDigits.find(c.first);
    if (at == std::u32string_view::npos) return std::nullopt;
    // The position in kDigits is the digit's value, so the order of that string must not change.
    return static_cast<char>('0' + at);
}

bool inSet(std::u32string_view set, const Character& c) {
    return c.single && set.find(c.first) != std::u32string_view::npos;
}

// Used to tell whether a digit has a numeral as its neighbour, so it also holds characters that
// are never converted themselves, such as 幺 and 廿.
constexpr std::u32string_view kNumeralCharacters = U"零〇一二三四五六七八九十两百千万亿幺廿卅";
constexpr std::u32string_view kMeasureCharacters =
    U"个位名条张台套次遍种家间只份件辆块项批组场回趟天周岁倍年米克斤升元秒";
// Words that begin with a measure character but measure nothing. They keep 三年级 from being read as
// three years.
constexpr std::u32string_view kNotAMeasure[] = {U"年级", U"天下", U"天气", U"天空", U"天才", U"回家", U"回来",
                                                U"回去", U"次要", U"场合", U"间接", U"元素", U"元旦"};
constexpr std::u32string_view kMeasureWords[] = {U"小时", U"分钟", U"公里", U"千米", U"厘米", U"毫米",
                                                 U"公斤", U"千克", U"毫升", U"美元", U"欧元"};
// These mark an Arabic number as a quantity but do not make a Han digit convertible: 3人 triggers
// the line, while 三人 stays.
constexpr std::u32string_view kTriggerExtras[] = {U"分", U"人", U"万", U"亿", U"成", U"%"};
constexpr std::u32string_view kLatinUnits[] = {U"GB", U"MB", U"KB", U"TB", U"km",  U"kg",
                                               U"cm", U"mm", U"ms", U"ml", U"GHz", U"MHz"};
// A digit after one of these is an ordinal, a date, a weekday or the end of a range. In 三到五个 the 五
// is blocked by 到 and the 三 has no measure behind it, so both stay alike.
constexpr std::u32string_view kSingleDigitBlockers = U"第几初周之到至或";

bool beginsWithNotAMeasure(const Characters& chars, std::size_t p) {
    for (auto word : kNotAMeasure) {
        if (spellsAt(chars, p, word)) return true;
    }
    return false;
}

// Tests for a measure directly at p, without skipping blanks. An index past the end gives false.
bool isMeasure(const Characters& chars, std::size_t p) {
    if (p >= chars.size() || beginsWithNotAMeasure(chars, p)) return false;
    if (inSet(kMeasureCharacters, chars[p])) return true;
    for (auto word : kMeasureWords) {
        if (spellsAt(chars, p, word)) return true;
    }
    return false;
}

bool isAsciiDigit(const Character& c) { return c.single && c.first >= U'0' && c.first <= U'9'; }
bool isAsciiLetter(const Character& c) { return c.single && c.first < 0x80 && text::isAsciiLetter(c.first); }

// The wider test, for Arabic numbers: it skips spaces and also accepts a percent sign, Latin units
// and the trigger extras.
bool unitFollows(const Characters& chars, std::size_t p) {
    while (p < chars.size() && chars[p].is(U' ')) ++p;
    if (p >= chars.size()) return false;
    if (chars[p].is(U'%')) return true;
    if (inSet(kMeasureCharacters, chars[p]) && !beginsWithNotAMeasure(chars, p)) return true;
    for (auto word : kMeasureWords) {
        if (spellsAt(chars, p, word)) return true;
    }
    for (auto word : kTriggerExtras) {
        if (spellsAt(chars, p, word)) return true;
    }
    for (auto unit : kLatinUnits) {
        if (spellsAt(chars, p, unit)) return true;
    }
    return false;
}

// Scans the ASCII numbers of the line and stops at the first one that has a unit behind it.
// Thousands commas and one decimal part belong to the number, so for 3.5公里 the unit is looked for
// after the 5.
bool holdsArabicQuantity(const Characters& chars) {
    const std::size_t n = chars.size();
    std::size_t i = 0;
    while (i < n) {
        if (!isAsciiDigit(chars[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::size_t e = i;
        while (e < n && (isAsciiDigit(chars[e]) || (chars[e].is(U',') && e + 1 < n && isAsciiDigit(chars[e + 1])))) ++e;
        // Digits joined to a letter, dot, hyphen or underscore are part of a name or code, as in
        // A4, and do not count as a quantity.
        const bool attached = start > 0 && (isAsciiLetter(chars[start - 1]) || chars[start - 1].is(U'.') ||
                                            chars[start - 1].is(U'-') || chars[start - 1].is(U'_'));
        std::size_t check = e;
        bool isVersion = false;
        if (e < n && chars[e].is(U'.') && e + 1 < n && isAsciiDigit(chars[e + 1])) {
            std::size_t f = e + 1;
            while (f < n && isAsciiDigit(chars[f])) ++f;
            // The number reaches the end of the line, so no unit can follow and nothing is left to
            // scan.
            if (f >= n) return false;
            if (chars[f].is(U'.') && f + 1 < n && isAsciiDigit(chars[f + 1])) {
                while (f < n && (isAsciiDigit(chars[f]) || chars[f].is(U'.'))) ++f;
                if (f >= n) return false;
                isVersion = true;  // a dotted version such as 1.2.3 is no quantity
            }
            check = f;
        }
        if (!isVersion && !attached && unitFollows(chars, check)) return true;
        // Goes on behind the whole number, so that its decimal part is not examined again as a
        // number of its own.
        i = std::max(start + 1, check);
    }
    return false;
}

std::string convert(std::string_view line) {
    const Characters chars = splitCharacters(line);
    // The line needs a digit quantity of its own, otherwise it is returned unchanged, years
    // included.
    if (!holdsArabicQuantity(chars)) return std::string(line);
    const std::vector<CharacterRange> protectedRanges = HanNumeralStandard::protectedRanges(chars);
    const std::size_t n = chars.size();
    std::string out;
    std::size_t i = 0;
    while (i < n) {
        const Character& c = chars[i];
        // A numeral before this position means the middle of a longer run, where neither a year
        // nor a single digit may start.
        const bool afterNumeralOrOrdinal = i > 0 && (inSet(kNumeralCharacters, chars[i - 1]) || chars[i - 1].is(U'第'));
        // The year form is tried first and needs 年 exactly four characters on: 二〇二四年 becomes 2024年
        // and all five characters are consumed. The protected test covers 年 as well.
        if (yearDigit(c) && !afterNumeralOrOrdinal && i + 4 < n && chars[i + 4].is(U'年') &&
            !overlapsAny(protectedRanges, i, i + 5)) {
            bool allYearDigits = true;
            std::string digits;
            for (std::size_t k = i; k < i + 4; ++k) {
                const auto d = yearDigit(chars[k]);
                allYearDigits = allYearDigits && d.has_value();
                if (d) digits += *d;
            }
            // If one of the four characters is no digit, the collected digits are dropped and the
            // character is tried as a single digit.
            if (allYearDigits) {
                out += digits + chars[i + 4].text;
                i += 5;
                continue;
            }
        }
        if (const auto digits = singleDigit(c)) {
            const bool blocked =
                (i > 0 && (inSet(kNumeralCharacters, chars[i - 1]) || inSet(kSingleDigitBlockers, chars[i - 1]))) ||
                (i >= 2 && (spellsAt(chars, i - 2, U"星期") || spellsAt(chars, i - 2, U"礼拜")));
            // The digit must stand alone right before a measure: 五个 becomes 5个. In 二十个 the 二 is
            // followed by a numeral and the 十 comes after one, so both stay.
            if (!blocked && i + 1 < n && !inSet(kNumeralCharacters, chars[i + 1]) && !chars[i + 1].is(U'几') &&
                isMeasure(chars, i + 1) && !overlapsAny(protectedRanges, i, i + 1)) {
                out += *digits;
                ++i;
                continue;
            }
        }
        out += c.text;
        ++i;
    }
    return out;
}

}  // namespace

std::string ChineseNumeralConsistency::apply(std::string_view input) {
    bool anyDigit = false;
    // Comparing bytes is enough, because in UTF-8 the bytes of a multi-byte character never fall
    // in the ASCII range.
    for (char ch : input) anyDigit = anyDigit || (ch >= '0' && ch <= '9');
    if (!anyDigit) return std::string(input);
    // Each line is judged by itself, so a quantity in one line does not change the next. Joining
    // with the same separator restores the line breaks.
    std::vector<std::string> lines = text::split(input, "\n");
    for (auto& line : lines) line = convert(line);
    return text::join(lines, "\n");
}

}  // namespace orvel::numbers
