// Han numeral runs read as cardinals, clock times, percentages, decimals and name digits.
#include "app/numbers/chinese_cardinal_normalizer.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "app/numbers/character_array.h"
#include "app/numbers/internal/han_numeral_standard.h"
#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

using Run = std::vector<const Character*>;  // a numeral run, pointing into the text's characters

constexpr std::int64_t kWan = 10000;
constexpr std::int64_t kYi = 100000000;

// 两 counts as 2 here, so a caller for which 两 must stay a word has to rule it out itself, as the
// name and single-digit decimal readings do.
std::optional<int> digitValue(const Character& c) {
    if (c.is(U'〇')) return 0;
    if (c.is(U'两')) return 2;
    return standardHanDigit(c);
}

// The units inside one section only. 万 and 亿 are kept apart because cardinal splits a run at them
// before section sees the pieces.
std::optional<int> unitValue(const Character& c) {
    if (c.is(U'十')) return 10;
    if (c.is(U'百')) return 100;
    if (c.is(U'千')) return 1000;
    return std::nullopt;
}

std::optional<std::int64_t> bigUnitValue(const Character& c) {
    if (c.is(U'万')) return kWan;
    if (c.is(U'亿')) return kYi;
    return std::nullopt;
}

bool isZeroPlaceholder(const Character& c) { return c.is(U'零') || c.is(U'〇'); }
bool isNumeral(const Character& c) { return digitValue(c) || unitValue(c) || bigUnitValue(c); }
bool isDigitKey(const Character& c) { return digitValue(c).has_value(); }

bool inSet(std::u32string_view set, const Character& c) {
    return c.single && set.find(c.first) != std::u32string_view::npos;
}

// After a Latin name, one of these characters leaves the digit free to be part of the name, so
// GPT四的 still becomes GPT4的.
constexpr std::u32string_view kSentenceTailParticles = U"啊呀呢吧吗嘛哦喔噢唉诶啦咯呗喽的了着过和与就都还也到";
// One of these after the digit shows that it counts or orders something, so A四张 stays while A四纸
// becomes A4纸.
constexpr std::u32string_view kNameDigitStops =
    U"个位件种类样次下遍些条张本份页行段句篇项步层套台只双对名家倍成折岁天日号周年月季点分秒刻半选字码楼室门期";
// With one of these behind the fraction, the digits may be a clock time or a score, so 三点一五分 is
// not turned into 3.15分.
constexpr std::u32string_view kSingleDigitDecimalStops = U"个分秒";
constexpr std::u32string_view kTimeWords[] = {U"早上", U"早晨", U"上午", U"中午", U"下午", U"傍晚",
                                              U"晚上", U"夜里", U"半夜", U"凌晨", U"今天", U"明天",
                                              U"昨天", U"后天", U"前天", U"今晚", U"明早", U"每天"};

bool isHanCharacter(const Character& c) {
    if (c.single) return text::CharacterClass::isHanBmpIdeograph(c.first);
    // A cluster of several code points counts only when every one of them is Han.
    return text::CharacterClass::everyScalarIs(c.text, text::CharacterClass::isHanBmpIdeograph);
}

bool isAsciiLetter(const Character& c) {
    return c.single && ((c.first >= U'A' && c.first <= U'Z') || (c.first >= U'a' && c.first <= U'z'));
}

bool runIs(const Run& run, char32_t c) { return run.size() == 1 && run[0]->is(c); }

// --- Values --------------------------------------------------------------------------------------

// A number below 10000 written with 十 百 千 and zero placeholders.
std::optional<std::int64_t> section(const Run& run) {
    // The state kept while scanning: limit is the bound the next unit must stay below, pending is
    // a digit still waiting for its unit, and pendingAfterZero remembers that a zero stood right
    // before that digit.
    std::int64_t total = 0;
    bool noUnitYet = true;
    std::int64_t limit = INT64_MAX;
    std::optional<int> pending;
    bool pendingAfterZero = false;
    bool previousZero = false;
    bool anyUnit = false;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const Character& c = *run[i];
        if (isZeroPlaceholder(c)) {
            // Two zeros in a row, or a zero right after a digit that has no unit, mean a digit
            // string such as 二零二四 and not a cardinal.
            if (previousZero || pending) return std::nullopt;
            if (!noUnitYet) {
                // A zero stands for a skipped place, so it lowers the limit by one: 一千零五十 goes
                // from 1000 to 100 and accepts 十, giving 1050, while 一百零五十 goes from 100 to 10 and
                // is refused. After 十 no place is left to skip.
                if (limit < 100) return std::nullopt;
                limit /= 10;
            } else {
                // A leading zero occurs in the part after 万 or 亿. It sets the bound to 10000, so
                // that any of the three units may still follow.
                limit = 10000;
            }
            noUnitYet = false;
            previousZero = true;
        } else if (auto d = digitValue(c)) {
            // Two digits side by side, as in 三五, have no reading as a cardinal.
            if (pending) return std::nullopt;
            pending = *d;
            pendingAfterZero = previousZero;
            previousZero = false;
        } else if (auto u = unitValue(c)) {
            // Units must strictly fall from left to right, so 五十三百 fails at 百.
            if (!(noUnitYet || *u < limit)) return std::nullopt;
            std::int64_t multiplier = 0;
            if (pending)
                multiplier = *pending;
            else if (*u == 10 && i == 0)
                multiplier = 1;
            else
                return std::nullopt;
            // Only 十 at the very start may go without a digit: 十五 is 1 × 10 + 5. A bare 十 further
            // on, as in 一百十五, is refused.
            total += multiplier * *u;
            limit = *u;
            noUnitYet = false;
            pending.reset();
            pendingAfterZero = false;
            previousZero = false;
            anyUnit = true;
        } else {
            return std::nullopt;
        }
    }
    // A last digit without a unit counts as ones only after 十 or after a zero: 二十五 is 25 and 三百零五
    // is 305. 一百一 is refused because in speech it may mean 110.
    if (pending) {
        if (pendingAfterZero || (limit == 10 && !noUnitYet))
            total += *pending;
        else
            return std::nullopt;
    }
    // Without any unit the run is not a cardinal, so a lone digit yields nothing. Callers that
    // accept one, such as multiplier, clockValue and percentValue, test for it first.
    if (!anyUnit) return std::nullopt;
    return total;
}

std::optional<std::int64_t> cardinal(const Run& run);

// The factor before 万 or 亿 may be a single digit, which section alone would refuse. A factor that
// itself holds 万 fails, since section knows no big units.
std::optional<std::int64_t> multiplier(const Run& run) {
    if (run.size() == 1) {
        if (auto d = digitValue(*run[0])) return *d;
    }
    return section(run);
}

// Splits the run at its first 亿, or at its first 万 if there is no 亿, and reads the part behind it
// by recursion. For 一亿两千万 the factor is 1 and the rest 两千万 gives 20000000, together 120000000.
std::optional<std::int64_t> cardinal(const Run& run) {
    if (run.empty()) return std::nullopt;
    // A run must open with a digit or 十, so 百 or 万 alone, as in 百分之百, is never read as a number.
    if (!isDigitKey(*run[0]) && !run[0]->is(U'十')) return std::nullopt;
    std::size_t at = run.size();
    for (std::size_t i = 0; i < run.size() && at == run.size(); ++i) {
        if (run[i]->is(U'亿')) at = i;
    }
    if (at == run.size()) {
        for (std::size_t i = 0; i < run.size() && at == run.size(); ++i) {
            if (run[i]->is(U'万')) at = i;
        }
    }
    if (at == run.size()) return section(run);
    const char32_t big = run[at]->first;
    const std::int64_t bigValue = big == U'亿' ? kYi : kWan;
    const Run head(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(at));
    const Run tail(run.begin() + static_cast<std::ptrdiff_t>(at) + 1, run.end());
    const auto m = multiplier(head);
    if (!m) return std::nullopt;
    if (tail.empty()) return *m * bigValue;
    for (const Character* c : tail) {
        // The same big unit twice has no single reading, so the whole run is refused instead of
        // read in part.
        if (c->is(big)) return std::nullopt;
        if (big == U'万' && c->is(U'亿')) return std::nullopt;
    }
    const auto r = cardinal(tail);
    if (!r) return std::nullopt;
    return *r + *m * bigValue;
}

// Reads an hour or a minute. It accepts two forms that cardinal refuses, a single digit and a zero
// with one digit behind it: 〇五 gives 5.
std::optional<std::int64_t> clockValue(const Run& run) {
    if (run.size() == 2 && isZeroPlaceholder(*run[0]) && isDigitKey(*run[1])) return *digitValue(*run[1]);
    if (runIs(run, U'十')) return 10;
    if (run.size() == 1) {
        if (auto d = digitValue(*run[0])) return *d;
    }
    return cardinal(run);
}

// Collects the numerals from start on and sets end to the index just past them. The result points
// into chars, so it is valid only while chars lives and is not resized.
Run runAt(const Characters& chars, std::size_t start, std::size_t& end) {
    Run run;
    end = start;
    while (end < chars.size() && isNumeral(chars[end])) run.push_back(&chars[end++]);
    return run;
}

// --- Context tests ---------------------------------------------------------------------------------

bool endsWithWeekdayMarker(const Characters& chars, std::size_t p) {
    // p is the index just past the marker, so the characters before p are examined. Zero means
    // nothing precedes, and a two-character marker needs p to be at least 2.
    if (p == 0 || p > chars.size()) return false;
    if (chars[p - 1].is(U'周') || chars[p - 1].is(U'初')) return true;
    if (p == 1) return false;
    return spellsAt(chars, p - 2, U"星期") || spellsAt(chars, p - 2, U"礼拜") || spellsAt(chars, p - 2, U"禮拜");
}

// Looks at the output built so far, not at the input, so hours already converted appear as ASCII
// digits. That is why the range test below looks for 0 to 9 before 点.
bool endsWithTimeContext(const Characters& out) {
    std::size_t n = out.size();
    while (n > 0 && (out[n - 1].is(U' ') || out[n - 1].is(U'\t'))) --n;
    for (auto word : kTimeWords) {
        if (n >= word.size() && spellsAt(out, n - word.size(), word)) return true;
    }
    if (n == 0) return false;
    const Character& last = out[n - 1];
    // 下午三点到五点: the second half of a range of hours is a time as the first half is (3点到5点).
    const bool rangeMark = last.is(U'到') || last.is(U'至') || last.is(U'~') || last.is(U'～') || last.is(U'-');
    if (rangeMark && n >= 3 && out[n - 2].is(U'点') && out[n - 3].single && out[n - 3].first >= U'0' &&
        out[n - 3].first <= U'9') {
        return true;
    }
    // A weekday such as 星期三 or 周日 counts as a time word. Its last character is skipped and the
    // marker must end right before it.
    if (isDigitKey(last) || last.is(U'日') || last.is(U'天')) return endsWithWeekdayMarker(out, n - 1);
    return false;
}

// --- Readings ----------------------------------------------------------------------------------------

std::optional<std::size_t> clockReading(const Run& run, const Characters& chars, std::size_t end) {
    // The longest hours have three characters, such as 二十三, so anything longer is no hour.
    if (run.size() > 3) return std::nullopt;
    const auto h = clockValue(run);
    if (!h || *h > 24 || end >= chars.size()) return std::nullopt;
    const bool point = chars[end].is(U'点');
    if (!point && !chars[end].is(U'时')) return std::nullopt;
    const std::size_t n = chars.size();
    // 点 at the end of the text is enough for a clock time, while 时 needs minutes behind it, since
    // 时 has other uses.
    if (end + 1 >= n) return point ? std::optional<std::size_t>(end + 1) : std::nullopt;
    const Character& next = chars[end + 1];
    // 点儿 belongs to a spoken decimal such as 三点儿一四, so it is left for the decimal readings.
    if (next.is(U'儿')) return std::nullopt;
    if (point) {
        if (next.is(U'钟') || next.is(U'半')) return end + 2;
        if ((next.is(U'一') || next.is(U'三')) && end + 2 < n && chars[end + 2].is(U'刻')) return end + 3;
    }
    if (!isNumeral(next)) return point ? std::optional<std::size_t>(end + 1) : std::nullopt;
    std::size_t minutesEnd = 0;
    const Run minutes = runAt(chars, end + 1, minutesEnd);
    if (minutes.size() > 3) return std::nullopt;
    const auto m = clockValue(minutes);
    // Minutes reach 59 at most. Digit strings such as 一四 in 三点一四 have no clock value and fail
    // here, which leaves them to the decimal reading.
    if (!m || *m >= 60) return std::nullopt;
    if (minutesEnd < n && chars[minutesEnd].is(U'分')) {
        // 分钟 is a length of time and not a minute of the hour, so the reading is given up.
        if (minutesEnd + 1 < n && chars[minutesEnd + 1].is(U'钟')) return std::nullopt;
        return minutesEnd + 1;
    }
    // Without 分, the minutes must contain 十 to count: 三点十五 is a time, while 三点五 could as well be
    // 3.5 and is refused.
    for (const Character* c : minutes) {
        if (c->is(U'十')) return minutesEnd;
    }
    return std::nullopt;
}

std::string runText(const Run& run) {
    std::string s;
    for (const Character* c : run) s += c->text;
    return s;
}

std::string twoDigits(std::int64_t v) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(v));
    return buffer;
}

// Writes the span that clockReading accepted, with clockEnd as its exclusive end. Where no digit
// form is wanted it returns the original characters, so the caller can append the result in either
// case.
std::string clockText(const Run& run, const Characters& chars, std::size_t end, std::size_t clockEnd,
                      bool timeContext) {
    const std::string unchanged = runText(run) + joinCharacters(chars, end, clockEnd);
    const auto h = clockValue(run);
    if (!h) return unchanged;
    const std::string marker = chars[end].text;
    const Characters rest(chars.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                          chars.begin() + static_cast<std::ptrdiff_t>(clockEnd));
    const std::string restText = joinCharacters(rest);
    if (restText == "钟" || restText == "半" || restText == "一刻" || restText == "三刻") {
        return std::to_string(*h) + marker + restText;
    }
    if (rest.empty()) {
        // A bare 三点 may also mean three points, so below 13 it needs a time word or a weekday
        // before it: 下午三点 becomes 下午3点. From 13 on, as in 十五点, the hour is clear without one.
        if (*h < 13 && !timeContext) return unchanged;
        return std::to_string(*h) + marker;
    }
    // These pointers refer to the local copy in rest, which outlives their use here.
    Run minutes;
    for (const auto& c : rest) minutes.push_back(&c);
    if (!minutes.empty() && minutes.back()->is(U'分')) minutes.pop_back();
    const auto m = clockValue(minutes);
    if (!m) return unchanged;
    // The marker and 分 give way to a colon and minutes are padded to two places: 八点二十五分 becomes
    // 8:25 and 三点〇五分 becomes 3:05.
    return std::to_string(*h) + ":" + twoDigits(*m);
}

// Returns the text with its percent sign and the index where reading goes on. The words 百分之 are
// already in the output, and the caller takes them off.
std::optional<std::pair<std::string, std::size_t>> percentValue(const Run& run, const Characters& chars,
                                                                std::size_t end) {
    std::optional<std::int64_t> value;
    if (runIs(run, U'零') || runIs(run, U'〇'))
        value = 0;
    else if (run.size() == 1 && isDigitKey(*run[0]))
        value = *digitValue(*run[0]);
    else
        value = cardinal(run);
    if (!value) return std::nullopt;
    std::string digits;
    std::size_t p = end;
    if (p < chars.size() && chars[p].is(U'点')) {
        ++p;
        if (p < chars.size() && chars[p].is(U'儿')) ++p;
        while (p < chars.size() && isDigitKey(chars[p])) digits += std::to_string(*digitValue(chars[p++]));
    }
    std::string text = std::to_string(*value);
    if (!digits.empty()) text += "." + digits;
    text += "%";
    // A 点 with no digits behind it is not a decimal point, so reading resumes at end and 点 stays
    // in the text. With digits, 百分之三点五 gives 3.5%.
    return std::make_pair(text, digits.empty() ? end : p);
}

// Expects 点 at p, optionally followed by 儿, and returns the digits after it together with the
// index past them. The whole part is left to the caller.
std::optional<std::pair<std::string, std::size_t>> decimalFraction(const Characters& chars, std::size_t p) {
    if (p >= chars.size() || !chars[p].is(U'点')) return std::nullopt;
    ++p;
    if (p < chars.size() && chars[p].is(U'儿')) ++p;
    std::string digits;
    while (p < chars.size() && isDigitKey(chars[p])) {
        digits += isZeroPlaceholder(chars[p]) ? "0" : std::to_string(*digitValue(chars[p]));
        ++p;
    }
    if (digits.empty()) return std::nullopt;
    // A unit, 半 or 刻 after the digits shows that they were not decimal places: in 三点二十 the 二
    // belongs to 二十.
    if (p < chars.size() && (unitValue(chars[p]) || chars[p].is(U'半') || chars[p].is(U'刻'))) return std::nullopt;
    return std::make_pair(digits, p);
}

struct NameDigit {
    std::string text;
    bool dropTrailingSpace = false;
};

// Reads one digit right after a Latin letter, or after a letter and one space, as part of a name.
// The space is to be dropped, so GPT 四 becomes GPT4.
std::optional<NameDigit> latinAdjacentName(const Run& run, const Characters& chars, std::size_t start) {
    if (run.size() != 1 || !isDigitKey(*run[0]) || run[0]->is(U'两') || start < 1) return std::nullopt;
    std::size_t letterAt = 0;
    bool dropTrailingSpace = false;
    if (isAsciiLetter(chars[start - 1])) {
        letterAt = start - 1;
    } else if (chars[start - 1].is(U' ') && start >= 2 && isAsciiLetter(chars[start - 2])) {
        letterAt = start - 2;
        dropTrailingSpace = true;
    } else {
        return std::nullopt;
    }
    // The run holds exactly one character at this point, so the next one stands at start + 1.
    const std::size_t after = start + 1;
    if (after < chars.size() && isHanCharacter(chars[after]) && !inSet(kSentenceTailParticles, chars[after])) {
        // These three tests apply only when a Han character that is not a particle follows,
        // because the digit may then belong to the Chinese words behind it. At the end of the text
        // or before punctuation even 一 is converted.
        if (run[0]->is(U'一')) return std::nullopt;
        // Before other Han text only a single letter is taken as a name: A四纸 becomes A4纸, but in
        // GPT四很好 the letter before T stops the conversion.
        if (letterAt >= 1 && isAsciiLetter(chars[letterAt - 1])) return std::nullopt;
        if (inSet(kNameDigitStops, chars[after])) return std::nullopt;
    }
    return NameDigit{std::to_string(*digitValue(*run[0])), dropTrailingSpace};
}

// Joins a digit to a short Latin word behind it, as in 三D to 3D or 五 G to 5G, and drops the space
// between. Zero, 一 and 两 are excluded.
std::optional<std::pair<std::string, std::size_t>> digitBeforeLatinName(const Run& run, const Characters& chars,
                                                                        std::size_t start) {
    if (run.size() != 1) return std::nullopt;
    const auto d = digitValue(*run[0]);
    if (!d || *d < 1 || run[0]->is(U'一') || run[0]->is(U'两')) return std::nullopt;
    if (start >= 1) {
        const Character& before = chars[start - 1];
        // After 第, a decimal point or another numeral, the digit belongs to what precedes it, not
        // to the letters.
        if (before.is(U'第') || before.is(U'点') || before.is(U'儿') || isNumeral(before)) return std::nullopt;
        if (endsWithWeekdayMarker(chars, start)) return std::nullopt;
    }
    std::size_t p = start + 1;
    if (p < chars.size() && chars[p].is(U' ')) ++p;
    const std::size_t lettersStart = p;
    while (p < chars.size() && isAsciiLetter(chars[p])) ++p;
    const std::size_t count = p - lettersStart;
    // Four or more letters are taken for an ordinary word that merely follows the digit.
    if (count < 1 || count > 3) return std::nullopt;
    std::size_t q = p;
    if (q < chars.size() && chars[q].is(U' ')) ++q;
    // A classifier behind the letters suggests that the digit is counting, so the text is left
    // alone. 点 is exempt from this test.
    if (q < chars.size() && HanNumeralStandard::isCountClassifier(chars[q]) && !chars[q].is(U'点')) return std::nullopt;
    return std::make_pair(std::to_string(*d) + joinCharacters(chars, lettersStart, p), p);
}

std::optional<std::pair<std::string, std::size_t>> singleDigitDecimal(const Run& run, const Characters& chars,
                                                                      std::size_t start, const Characters& out) {
    if (run.size() != 1 || !isDigitKey(*run[0]) || run[0]->is(U'两')) return std::nullopt;
    if (start >= 1 && chars[start - 1].is(U'第')) return std::nullopt;
    if (endsWithWord(out, U"百分之")) return std::nullopt;
    const auto fraction = decimalFraction(chars, start + 1);
    // One decimal place is not enough, because 三点五 can also be a time. From two places on it is a
    // decimal: 三点一四 becomes 3.14.
    if (!fraction || fraction->first.size() < 2) return std::nullopt;
    if (fraction->second < chars.size() && inSet(kSingleDigitDecimalStops, chars[fraction->second]))
        return std::nullopt;
    return std::make_pair(std::to_string(*digitValue(*run[0])) + "." + fraction->first, fraction->second);
}

// Keeps a round big unit as a word: 一万五千 → 1.5万.
std::optional<std::string> unitForm(std::int64_t v, const Run& run) {
    bool hasYi = false;
    bool hasWan = false;
    for (const Character* c : run) {
        hasYi = hasYi || c->is(U'亿');
        hasWan = hasWan || c->is(U'万');
    }
    std::int64_t unit = 0;
    std::string unitText;
    // 亿 takes precedence when the run has both units, so 一亿两千万 becomes 1.2亿.
    if (hasYi) {
        if (v < kYi) return std::nullopt;
        unit = kYi;
        unitText = "亿";
    } else if (hasWan && v >= kWan) {
        unit = kWan;
        unitText = "万";
    } else {
        return std::nullopt;
    }
    // A step is one hundredth of the unit, so the short form has two decimal places at most. 12345
    // is no multiple of 100 and gets no short form, which makes the caller write all its digits.
    const std::int64_t step = unit / 100;
    if (v % step != 0) return std::nullopt;
    const std::int64_t whole = v / unit;
    const std::int64_t hundredths = (v % unit) / step;
    if (hundredths == 0) return std::to_string(whole) + unitText;
    // The leading zero of the hundredths must stay and a trailing one goes: 10500 has 5 hundredths
    // and gives 1.05万, while 15000 has 50 and gives 1.5万.
    const std::string fraction = hundredths % 10 == 0 ? std::to_string(hundredths / 10) : twoDigits(hundredths);
    return std::to_string(whole) + "." + fraction + unitText;
}

}  // namespace

std::string ChineseCardinalNormalizer::apply(std::string_view text) {
    // A cheap exit that avoids splitting the text into characters when none of these numerals
    // occurs.
    if (text.empty() || !containsAnyCodePoint(text, U"零〇一二三四五六七八九两十百千万亿")) return std::string(text);
    const Characters chars = splitCharacters(text);
    bool anyNumeral = false;
    for (const auto& c : chars) anyNumeral = anyNumeral || isNumeral(c);
    if (!anyNumeral) return std::string(text);

    const std::vector<CharacterRange> protectedRanges = HanNumeralStandard::protectedRanges(chars);
    // The input characters stay untouched while out grows. Tests on chars see the original wording
    // and tests on out see what was already converted, so the two are not interchangeable.
    Characters out;
    out.reserve(chars.size());
    std::size_t i = 0;
    while (i < chars.size()) {
        if (!isNumeral(chars[i])) {
            out.push_back(chars[i++]);
            continue;
        }
        const std::size_t start = i;
        std::size_t end = 0;
        Run run = runAt(chars, start, end);

        // The 一 or 两 before a classifier counts the thing (一百一个 → 100一个).
        if (end < chars.size() && run.size() >= 3 && (run.back()->is(U'一') || run.back()->is(U'两')) &&
            HanNumeralStandard::isCountClassifier(chars[end])) {
            Run shorter(run.begin(), run.end() - 1);
            // The last character is split off only if the full run has no value and the shorter
            // one has. 二十一个 keeps its 一 and becomes 21个. Lowering end leaves the split-off
            // character for the next pass.
            if (!cardinal(run) && cardinal(shorter)) {
                run = std::move(shorter);
                --end;
            }
        }
        auto copyRun = [&] {
            for (std::size_t k = start; k < end; ++k) out.push_back(chars[k]);
            i = end;
        };
        // Ranges marked as protected come before every reading, and one overlapping character is
        // enough to keep the whole run in Han numerals.
        if (overlapsAny(protectedRanges, start, end)) {
            copyRun();
            continue;
        }
        // The weekday digit of 星期三三点 stays; the rest of the run reads as the clock time.
        if (run.size() >= 2 && endsWithWeekdayMarker(chars, start)) {
            const auto d = digitValue(*run[0]);
            const Run rest(run.begin() + 1, run.end());
            if (d && *d >= 1 && *d <= 7 && !run[0]->is(U'两') && clockReading(rest, chars, end)) {
                out.push_back(chars[start]);
                // Only the weekday digit is consumed. The next pass starts a run at the hour and
                // finds the weekday at the end of out, which is the time context a small hour
                // needs: 星期三三点 becomes 星期三3点.
                i = start + 1;
                continue;
            }
        }
        if (endsWithWord(out, U"百分之")) {
            if (auto percent = percentValue(run, chars, end)) {
                // Takes 百分之, three characters, off the output before the percentage is added.
                out.resize(out.size() - 3);
                appendText(out, percent->first);
                i = percent->second;
                continue;
            }
        }
        // 第三点 means the third point, so no clock time is tried after 第.
        if (out.empty() || !out.back().is(U'第')) {
            if (auto clockEnd = clockReading(run, chars, end)) {
                appendText(out, clockText(run, chars, end, *clockEnd, endsWithTimeContext(out)));
                i = *clockEnd;
                continue;
            }
        }
        // The name readings come after the clock reading and before the plain numbers. They handle
        // single digits, which the last step below does not convert.
        if (auto name = latinAdjacentName(run, chars, start)) {
            if (name->dropTrailingSpace && !out.empty() && out.back().is(U' ')) out.pop_back();
            appendText(out, name->text);
            i = end;
            continue;
        }
        if (auto name = digitBeforeLatinName(run, chars, start)) {
            appendText(out, name->first);
            i = name->second;
            continue;
        }
        if (auto decimal = singleDigitDecimal(run, chars, start, out)) {
            appendText(out, decimal->first);
            i = decimal->second;
            continue;
        }
        // Approximate numbers are kept as words. The test comes after the clock, percentage, name
        // and single-digit decimal readings, so those win where they apply.
        if (HanNumeralStandard::isApproximate(chars, start, end)) {
            copyRun();
            continue;
        }
        // A lone digit that no reading above has claimed stays a word. Longer runs are read as
        // cardinals: 二十五点五 becomes 25.5, and without a fraction the short form with 万 or 亿 is
        // tried first.
        if (run.size() >= 2 && !endsWithWord(out, U"百分之")) {
            if (auto v = cardinal(run)) {
                if (auto fraction = decimalFraction(chars, end)) {
                    appendText(out, std::to_string(*v) + "." + fraction->first);
                    i = fraction->second;
                } else {
                    appendText(out, unitForm(*v, run).value_or(std::to_string(*v)));
                    i = end;
                }
                continue;
            }
        }
        // Whatever has no reading is copied as it stands. This also moves i forward, so the loop
        // always progresses.
        copyRun();
    }
    return joinCharacters(out);
}

}  // namespace orvel::numbers
