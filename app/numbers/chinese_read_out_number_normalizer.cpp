// Read-out digit runs, months and days.
#include "app/numbers/chinese_read_out_number_normalizer.h"

#include <optional>

#include "app/numbers/character_array.h"
#include "app/numbers/internal/han_numeral_standard.h"
#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

// Turns spoken Han digits, month names and day numbers into ASCII digits in three scans, each of
// which splits the text into characters and rebuilds it from left to right. Each scan finds the
// lunar ranges afresh, since a replacement such as 十月 to 10月 shifts the positions, and leaves the
// numbers inside them as they were. The digit scan runs first, then months, then days, each on the
// result of the one before. Whatever no rule accepts is copied unchanged.
std::optional<int> digit(const Character& c) {
    if (c.is(U'〇')) return 0;
    if (c.is(U'幺')) return 1;
    if (c.is(U'两')) return 2;
    return standardHanDigit(c);
}

bool isUnit(const Character& c) { return c.is(U'十') || c.is(U'百') || c.is(U'千') || c.is(U'万') || c.is(U'亿'); }

// These characters point to digit-by-digit speech: 三零二 holds 零 and becomes 302, while 一二三 holds
// none and needs a Latin word before it.
bool isPositionMarker(const Character& c) { return c.is(U'零') || c.is(U'〇') || c.is(U'幺'); }

// A Character can hold several code points, so each one is tested; an empty text does not match.
bool allCodePoints(const Character& c, bool lettersOnly) {
    for (char32_t cp : text::toU32(c.text)) {
        const bool letter = text::isAsciiLetter(cp);
        if (!(letter || (!lettersOnly && text::isAsciiDigit(cp)))) return false;
    }
    return !c.text.empty();
}

bool isWhite(const Character& c) { return c.single && text::isWhitespace(c.first); }

// Walks back over the blanks before a, then over the letters and digits touching them. One letter
// among them is enough, so 'B2 三五六' qualifies and '12 三五六' does not.
bool followsLatinWord(const Characters& chars, std::size_t a) {
    if (a < 2 || !isWhite(chars[a - 1])) return false;
    std::size_t p = a - 1;
    while (p > 0 && isWhite(chars[p - 1])) --p;
    if (p == 0) return false;
    bool anyLetter = false;
    std::size_t q = p;
    while (q > 0 && allCodePoints(chars[q - 1], false)) {
        anyLetter = anyLetter || allCodePoints(chars[q - 1], true);
        --q;
    }
    return q < p && anyLetter;
}

// Reads forms of one to three characters: 十 is 10, 十五 is 15, 二十 is 20, 二十三 is 23. The upper limit
// is not checked here: 九十九 gives 99, which calendarDays() turns down.
std::optional<int> hanDayValue(const Characters& d) {
    auto nonZeroDigit = [](const Character& c) -> std::optional<int> {
        auto v = digit(c);
        if (!v || *v == 0) return std::nullopt;
        return v;
    };
    if (d.size() == 1) {
        if (d[0].is(U'十')) return 10;
        return nonZeroDigit(d[0]);
    }
    if (d.size() < 2 || d.size() > 3) return std::nullopt;
    // A value of d.size() means that no 十 has been found; the loop keeps the first one.
    std::size_t ten = d.size();
    for (std::size_t k = 0; k < d.size() && ten == d.size(); ++k) {
        if (d[k].is(U'十')) ten = k;
    }
    if (ten == d.size() || ten > 1) return std::nullopt;
    int tens = 1;
    if (ten == 1) {
        auto t = nonZeroDigit(d[0]);
        if (!t) return std::nullopt;
        tens = *t;
    }
    const std::size_t after = d.size() - ten - 1;
    if (after == 0) return tens * 10;
    // Two digits after 十, as in 十二三, name no single day.
    if (after > 1) return std::nullopt;
    auto u = nonZeroDigit(d[ten + 1]);
    if (!u) return std::nullopt;
    return tens * 10 + *u;
}

}  // namespace

std::string ChineseReadOutNumberNormalizer::digitStrings(std::string_view input) {
    if (!containsAnyCodePoint(input, U"零〇一二三四五六七八九幺两"))
        return std::string(input);  // no run of 3 without a digit
    const Characters chars = splitCharacters(input);
    const std::vector<CharacterRange> lunar = HanNumeralStandard::lunarRanges(chars);
    std::string out;
    std::size_t L = 0;
    const std::size_t n = chars.size();
    while (L < n) {
        if (!digit(chars[L]) && !isUnit(chars[L])) {
            out += chars[L++].text;
            continue;
        }
        // [L, b) is the run under test. Units belong to it so that 一百零五 is judged as one number
        // and not cut at 百.
        std::size_t b = L;
        while (b < n && (digit(chars[b]) || isUnit(chars[b]))) {
            if (chars[b].is(U'一') && b + 1 < n && chars[b + 1].is(U'直')) break;  // 一直 is 'always'
            ++b;
        }
        // A final 一 or 两 before a classifier counts the noun and is no part of the code. The
        // length test leaves at least one character in the run.
        if (b < n && b - L >= 2 && (chars[b - 1].is(U'一') || chars[b - 1].is(U'两')) &&
            HanNumeralStandard::isCountClassifier(chars[b])) {
            --b;
        }
        // The run is empty only when 一直 starts at L; without this copy the loop would not advance.
        if (b == L) {
            out += chars[L++].text;
            continue;
        }
        bool readOut = b - L >= 3;
        bool marker = false;
        for (std::size_t k = L; k < b && readOut; ++k) {
            if (isUnit(chars[k])) readOut = false;
            marker = marker || isPositionMarker(chars[k]);
        }
        readOut = readOut && (marker || followsLatinWord(chars, L));
        // A number after 百分之 is a percentage. The L >= 3 test keeps L - 3 from wrapping around.
        if (readOut && L >= 3 && spellsAt(chars, L - 3, U"百分之")) readOut = false;
        if (readOut && overlapsAny(lunar, L, b)) readOut = false;
        // digit() has a value for each character converted here, because a unit in the run has
        // already cleared readOut.
        for (std::size_t k = L; k < b; ++k) out += readOut ? std::to_string(*digit(chars[k])) : chars[k].text;
        L = b;
    }
    return out;
}

std::string ChineseReadOutNumberNormalizer::calendarMonths(std::string_view input) {
    static constexpr std::pair<std::u32string_view, const char*> kMonths[] = {
        {U"十二月", "12月"}, {U"十一月", "11月"}, {U"十月", "10月"}, {U"九月", "9月"},
        {U"八月", "8月"},    {U"七月", "7月"},    {U"六月", "6月"},  {U"五月", "5月"},
        {U"四月", "4月"},    {U"三月", "3月"},    {U"二月", "2月"},  {U"一月", "1月"}};
    if (input.find("月") == std::string_view::npos) return std::string(input);
    const Characters chars = splitCharacters(input);
    const std::vector<CharacterRange> lunar = HanNumeralStandard::lunarRanges(chars);
    std::string out;
    std::size_t i = 0;
    while (i < chars.size()) {
        bool applied = false;
        for (const auto& [han, digits] : kMonths) {
            // Going from the left takes 十二月 whole at 十, before 二月 could match inside it.
            if (spellsAt(chars, i, han) && !overlapsAny(lunar, i, i + han.size())) {
                out += digits;
                i += han.size();
                applied = true;
                break;
            }
        }
        if (!applied) out += chars[i++].text;
    }
    return out;
}

std::string ChineseReadOutNumberNormalizer::calendarDays(std::string_view input) {
    if (input.find("月") == std::string_view::npos) return std::string(input);
    const Characters chars = splitCharacters(input);
    const std::vector<CharacterRange> lunar = HanNumeralStandard::lunarRanges(chars);
    std::string out;
    std::size_t i = 0;
    const std::size_t n = chars.size();
    while (i < n) {
        out += chars[i].text;
        if (!chars[i].is(U'月') || overlapsAny(lunar, i, i + 1)) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && (digit(chars[j]) || chars[j].is(U'十'))) ++j;
        // Only 日 or 号 after the digits makes them a day. Otherwise just 月 has been copied, and the
        // loop goes on with the character after it.
        if (j > i + 1 && j < n && (chars[j].is(U'日') || chars[j].is(U'号'))) {
            const Characters day(chars.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 chars.begin() + static_cast<std::ptrdiff_t>(j));
            const auto value = hanDayValue(day);
            if (value && *value >= 1 && *value <= 31) {
                out += std::to_string(*value) + chars[j].text;
                i = j + 1;
                continue;
            }
        }
        ++i;
    }
    return out;
}

std::string ChineseReadOutNumberNormalizer::apply(std::string_view input) {
    return calendarDays(calendarMonths(digitStrings(input)));
}

}  // namespace orvel::numbers
