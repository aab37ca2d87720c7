// Units, alignments, rejection checks, swapped-word restoration and the reports of the trust guard.
#include "app/polish/polish_trust_guard.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "app/text/character_class.h"
#include "app/text/edit_distance.h"
#include "app/text/unicode_text.h"
#include "app/text/interface_text.h"

namespace orvel::polish {

namespace {

using Units = PolishTrustGuard::Units;

// Units are compared as bytes, so a letter written as one code point and the same letter written
// with a combining accent must come out alike. If ICU fails at any step the input goes back
// unchanged, and the two spellings then count as different units.
std::string nfc(std::string s) {
    // ASCII text is already in NFC, so the common case never touches ICU.
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return s;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return s;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    if (normalizer->isNormalized(u, status) && U_SUCCESS(status)) return s;
    // A failed isNormalized leaves its error in `status`, and ICU calls do nothing when they are
    // handed one, so it is cleared before normalizing.
    status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer->normalize(u, status);
    if (U_FAILURE(status)) return s;
    std::string result;
    out.toUTF8String(result);
    return result;
}

// The platform's set of white space and newlines: tab, category Z, U+000A..U+000D, U+0085.
bool isTrimSpace(char32_t c) {
    // These are control characters, which the general category lookup below would not report as
    // separators.
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Four bytes are enough for one UTF-8 scalar; the cut may split a later character, but only the
// first is used. For an empty unit `has` becomes false and the returned 0 means nothing.
char32_t firstScalar(std::string_view unit, bool& has) {
    const std::u32string s = text::toU32(unit.substr(0, std::min<std::size_t>(unit.size(), 4)));
    has = !s.empty();
    return has ? s[0] : 0;
}

// The first scalar can speak for a whole unit because unitSpans never mixes CJK and other scalars
// in one unit. An empty unit counts as not CJK.
bool firstIsCJK(std::string_view unit) {
    bool has = false;
    const char32_t c = firstScalar(unit, has);
    return has && text::CharacterClass::isCJKScalar(c);
}

// Callers ask this before building a table of about m x n cells, which bounds both memory and
// time. The product is taken in 64 bits so it cannot wrap. Over the limit they report no finding
// rather than a rejection.
bool overLimit(std::size_t m, std::size_t n) {
    return static_cast<std::uint64_t>(m) * static_cast<std::uint64_t>(n) > PolishTrustGuard::kCellLimit;
}

// (m + 1) x (n + 1) edit table, row-major.
struct EditTable {
    // Cell (i, j) holds the fewest insertions, deletions and substitutions that turn the first i
    // units of O into the first j units of P.
    std::size_t m, n;
    std::vector<std::int32_t> d;
    std::int32_t at(std::size_t i, std::size_t j) const { return d[i * (n + 1) + j]; }
};

// The full table is kept, not just two rows, because the callers walk it back or read inner cells.
// {red, car} against {red, cat} gives 1 in the last cell.
EditTable editTable(const Units& o, const Units& p) {
    EditTable t{o.size(), p.size(), std::vector<std::int32_t>((o.size() + 1) * (p.size() + 1))};
    const std::size_t w = t.n + 1;
    // The first column deletes every original unit so far and the first row inserts every polished
    // one.
    for (std::size_t i = 0; i <= t.m; ++i) t.d[i * w] = static_cast<std::int32_t>(i);
    for (std::size_t j = 0; j <= t.n; ++j) t.d[j] = static_cast<std::int32_t>(j);
    for (std::size_t i = 1; i <= t.m; ++i) {
        for (std::size_t j = 1; j <= t.n; ++j) {
            const std::int32_t c = o[i - 1] == p[j - 1] ? 0 : 1;
            t.d[i * w + j] = std::min({t.d[(i - 1) * w + j - 1] + c, t.d[i * w + j - 1] + 1, t.d[(i - 1) * w + j] + 1});
        }
    }
    return t;
}

// Walks the backtrace from the end; `onDiagonal(i, j)` sees each diagonal step whose units differ
// (1-based indices) and returns true to stop.
template <class F>
void walkSubstitutions(const EditTable& t, const Units& o, const Units& p, F onDiagonal) {
    // The walk runs from the end, so the pair reported first is the one nearest the end of the
    // text: {the, red, car} against {the, blue, cat} reports car/cat before red/blue. Once either
    // side is used up only pure insertions or deletions remain, so the loop can stop.
    std::size_t i = t.m, j = t.n;
    while (i > 0 && j > 0) {
        const std::int32_t c = o[i - 1] == p[j - 1] ? 0 : 1;
        // A diagonal step is taken whenever it is optimal, even if an insertion or deletion would
        // cost the same, so a changed word shows up as a substitution where possible.
        if (t.at(i - 1, j - 1) + c == t.at(i, j)) {
            if (c == 1 && onDiagonal(i, j)) return;
            --i;
            --j;
        } else if (t.at(i, j - 1) < t.at(i - 1, j)) {
            --j;
        } else {
            // On a tie between the two sides the original unit is treated as deleted. Changing
            // this choice changes which pairs later steps report.
            --i;
        }
    }
}

// L[i][j]: longest common subsequence of O[i..] and P[j..].
struct LcsTable {
    // The table covers suffixes rather than prefixes, so alignedFlags and longestDroppedRun can
    // walk it forward from (0, 0).
    std::size_t m, n;
    std::vector<std::int32_t> l;
    std::int32_t at(std::size_t i, std::size_t j) const { return l[i * (n + 1) + j]; }
};

LcsTable lcsTable(const Units& o, const Units& p) {
    LcsTable t{o.size(), p.size(), std::vector<std::int32_t>((o.size() + 1) * (p.size() + 1), 0)};
    // Row m and column n stay at their initial 0, since an empty suffix shares nothing; the loops
    // fill upward and leftward from there.
    const std::size_t w = t.n + 1;
    for (std::size_t i = t.m; i-- > 0;) {
        for (std::size_t j = t.n; j-- > 0;) {
            t.l[i * w + j] =
                o[i] == p[j] ? t.l[(i + 1) * w + j + 1] + 1 : std::max(t.l[(i + 1) * w + j], t.l[i * w + j + 1]);
        }
    }
    return t;
}

// Lengths are counted in grapheme clusters, so a letter with a combining accent counts once.
std::size_t characterCount(std::string_view s) { return text::graphemeCount(s); }

// Only the first scalar of the character is tested, so combining marks after it do not matter. An
// empty string is not a separator.
bool isPunctOrSymbolOrSpace(const std::string& character) {
    const std::u32string s = text::toU32(character);
    if (s.empty()) return false;
    return text::isWhitespace(s[0]) || text::isPunctuation(s[0]) || text::isSymbol(s[0]);
}

const std::set<std::string>& questionParticles() {
    static const std::set<std::string> set{"吗", "呢", "嘛", "吧", "啊", "呀"};
    return set;
}
// This is the particle set without 嘛: a 嘛 in the original sentence does not by itself count as
// having asked a question.
const std::set<std::string>& questionLicensing() {
    static const std::set<std::string> set{"吗", "呢", "吧", "啊", "呀"};
    return set;
}
// The ASCII full stop is left out, so neither "3.5" nor an English full stop ends a sentence here,
// although isTerminalScalar does count it.
const std::set<std::string>& sentenceEnders() {
    static const std::set<std::string> set{"。", "？", "！", "…", "?", "!", "\n"};
    return set;
}
// Entries are single characters because units splits CJK text into one unit per scalar; a longer
// entry would never match.
const std::set<std::string>& causativePivots() {
    static const std::set<std::string> set{"让", "叫", "使"};
    return set;
}
const std::set<std::string>& causativeObjects() {
    static const std::set<std::string> set{"我", "你", "他", "她", "它", "咱", "您"};
    return set;
}

// Returns the index just after the nearest sentence ender before `before`, or 0 when there is
// none. For 好 。 你 吗 and before = 3 it steps back over 你, meets 。 at index 1 and returns 2. Zero or
// negative input gives 0.
std::size_t sentenceStart(const std::vector<std::string>& chars, std::ptrdiff_t before) {
    if (before <= 0) return static_cast<std::size_t>(std::max<std::ptrdiff_t>(before, 0));
    for (std::ptrdiff_t k = before; k >= 1; --k) {
        if (sentenceEnders().count(chars[static_cast<std::size_t>(k - 1)])) return static_cast<std::size_t>(k);
    }
    return 0;
}

// `text` leaves out the closing mark, and `end` is that mark's index, or the number of characters
// when the sentence runs to the end of the text.
struct SentenceAround {
    std::vector<std::string> text;
    bool endsWithQuestionMark = false;
    std::size_t end = 0;
};

// The matched piece is [from, to). The search for the end begins at `to`, which relies on the
// piece holding no sentence ender; the caller builds it from characters that are not punctuation,
// symbols or white space.
SentenceAround sentenceAround(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
    SentenceAround result;
    const std::size_t start = sentenceStart(chars, static_cast<std::ptrdiff_t>(from));
    std::size_t end = chars.size();
    for (std::size_t k = to; k < chars.size(); ++k) {
        if (sentenceEnders().count(chars[k])) {
            end = k;
            break;
        }
    }
    result.end = end;
    result.endsWithQuestionMark = end < chars.size() && (chars[end] == "？" || chars[end] == "?");
    result.text.assign(chars.begin() + static_cast<std::ptrdiff_t>(start),
                       chars.begin() + static_cast<std::ptrdiff_t>(end));
    return result;
}

// Overlapping hits are all returned: 哈哈 in 哈哈哈 gives 0 and 1. The caller skips those that fall in
// a sentence it has already judged.
std::vector<std::size_t> occurrences(const std::vector<std::string>& pattern, const std::vector<std::string>& in) {
    std::vector<std::size_t> hits;
    if (pattern.empty() || pattern.size() > in.size()) return hits;
    for (std::size_t i = 0; i + pattern.size() <= in.size(); ++i) {
        if (std::equal(pattern.begin(), pattern.end(), in.begin() + static_cast<std::ptrdiff_t>(i))) hits.push_back(i);
    }
    return hits;
}

// Two letters are the least, so "a" or "x1" may vanish without being counted as dropped, while
// "mp3" counts. A single non-ASCII byte rules the unit out.
bool isEligibleAsciiWord(const std::string& unit) {
    if (unit.empty()) return false;
    int letters = 0;
    for (const char ch : unit) {
        // The cast matters: std::isalpha and std::isdigit are undefined for a negative char.
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80) return false;
        if (std::isalpha(c)) {
            ++letters;
        } else if (!std::isdigit(c) && c != '\'' && c != '-') {
            return false;
        }
    }
    return letters >= 2;
}

struct DroppedWords {
    std::int64_t count;
    std::int64_t minLength;
};

// Words are compared as a bag, regardless of case and order, so a word that only moved is not
// missing. Each occurrence in `b` can cover one in `a`: "the" twice in `a` and once in `b` gives a
// count of 1 and a minimum length of 3.
std::optional<DroppedWords> asciiWordDrop(const Units& a, const Units& b) {
    std::map<std::string, int> available;
    for (const auto& u : b) {
        if (isEligibleAsciiWord(u)) ++available[text::toLower(u)];
    }
    std::int64_t missing = 0;
    std::int64_t minLength = 0;
    for (const auto& u : a) {
        if (!isEligibleAsciiWord(u)) continue;
        auto it = available.find(text::toLower(u));
        if (it != available.end() && it->second > 0) {
            --it->second;
            continue;
        }
        const auto length = static_cast<std::int64_t>(characterCount(u));
        // The first missing word sets the minimum; without that test the initial 0 would win every
        // comparison.
        minLength = missing == 0 ? length : std::min(minLength, length);
        ++missing;
    }
    if (missing == 0) return std::nullopt;
    return DroppedWords{missing, minLength};
}

// Pairs are adjacent units, and units carry no punctuation, so 让，我 counts the same as 让我.
std::map<std::string, int> causativePairs(const Units& units) {
    std::map<std::string, int> pairs;
    for (std::size_t i = 0; i + 1 < units.size(); ++i) {
        if (causativePivots().count(units[i]) && causativeObjects().count(units[i + 1]))
            ++pairs[units[i] + units[i + 1]];
    }
    return pairs;
}

// Compares counts per pair, so 让我 twice in the original and once in the reply gives 1. Turning 让我
// into 让他 also gives 1, since the new pair does not make up for the lost one.
std::optional<std::int64_t> causativeDrop(const Units& o, const Units& p) {
    const auto inOriginal = causativePairs(o);
    if (inOriginal.empty()) return std::nullopt;
    const auto inPolished = causativePairs(p);
    std::int64_t sum = 0;
    for (const auto& [pair, count] : inOriginal) {
        const auto it = inPolished.find(pair);
        const int other = it == inPolished.end() ? 0 : it->second;
        sum += std::max(0, count - other);
    }
    if (sum >= 1) return sum;
    return std::nullopt;
}

struct RepeatedSpan {
    std::int64_t units;
    std::int64_t copies;
};

constexpr std::size_t kRepeatWindow = 10;
// Two windows of ten units that do not overlap need at least twenty units, so a shorter reply
// cannot hold a repeat.
constexpr std::size_t kRepeatMinimumPolished = 20;
constexpr std::size_t kRepeatSupportThreshold = 3;

// Looks for a ten-unit window that occurs more than once in the reply, then asks whether the
// original backs every copy. A phrase the speaker really said twice aligns in both places and
// passes.
std::optional<RepeatedSpan> repeatedSpan(const Units& o, const Units& p) {
    const std::size_t n = p.size();
    if (n < kRepeatMinimumPolished) return std::nullopt;
    // The hash map has no stable order, so keys are also kept in order of first appearance; the
    // group that gets reported is then the same on every run.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<std::size_t>> positions;
    for (std::size_t start = 0; start + kRepeatWindow <= n; ++start) {
        std::string key;
        for (std::size_t k = start; k < start + kRepeatWindow; ++k) {
            // The separator keeps unit borders in the key; without it {ab, c} and {a, bc} would
            // share one.
            if (k > start) key += '\x1F';
            key += p[k];
        }
        auto [it, inserted] = positions.try_emplace(key);
        if (inserted) order.push_back(key);
        it->second.push_back(start);
    }
    std::vector<std::vector<std::size_t>> groups;
    for (const auto& key : order) {
        std::vector<std::size_t> taken;
        for (const std::size_t pos : positions[key]) {
            // Positions rise, so comparing with the last one taken is enough to skip overlaps.
            // Starts 0, 1 and 10 leave 0 and 10, which makes two copies.
            if (!taken.empty() && pos < taken.back() + kRepeatWindow) continue;
            taken.push_back(pos);
        }
        if (taken.size() > 1) groups.push_back(std::move(taken));
    }
    if (groups.empty()) return std::nullopt;
    // The alignment needs a table of its own, so it is computed only once a repeat exists. Without
    // an alignment, from an empty original or oversized input, nothing is reported.
    const auto flags = PolishTrustGuard::alignedFlags(o, p);
    if (!flags) return std::nullopt;
    for (const auto& group : groups) {
        // `support` is the weakest copy's longest unbroken stretch of aligned units. If one copy
        // aligns on all ten units and the other on none, support is 0 and the group is reported.
        std::size_t support = SIZE_MAX;
        for (const std::size_t pos : group) {
            std::size_t best = 0, run = 0;
            for (std::size_t k = pos; k < std::min(n, pos + kRepeatWindow); ++k) {
                run = (*flags)[k] ? run + 1 : 0;
                best = std::max(best, run);
            }
            support = std::min(support, best);
        }
        if (support <= kRepeatSupportThreshold) {
            return RepeatedSpan{static_cast<std::int64_t>(kRepeatWindow), static_cast<std::int64_t>(group.size())};
        }
    }
    return std::nullopt;
}

// None means the reply does not begin with the whole trimmed original, so one altered character
// inside it is enough for none. An identical reply gives an empty string instead.
std::optional<std::string> appendedContent(std::string_view original, std::string_view polished) {
    const std::string o = text::trim(original);
    const std::string p = text::trim(polished);
    if (o.empty() || !text::startsWith(p, o)) return std::nullopt;
    // The prefix is compared byte-wise, so dropping the original's bytes drops its characters.
    return p.substr(o.size());
}

// A letter, a combining mark or a CJK scalar makes a word, so a unit of digits alone, such as
// "42", does not.
bool containsRealWord(const std::string& unit) {
    for (const char32_t c : text::toU32(unit)) {
        if (text::CharacterClass::isCJKScalar(c)) return true;
        if (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) return true;
    }
    return false;
}

// The labels are coarse: whatever does not begin with a CJK scalar is called "latin", digits and
// other alphabets included.
std::string scriptOf(const std::string& unit) {
    bool has = false;
    const char32_t c = firstScalar(unit, has);
    if (!has) return "empty";
    return text::CharacterClass::isCJKScalar(c) ? "cjk" : "latin";
}

}  // namespace

// Apostrophes and hyphens are punctuation and so separate units: "don't" becomes "don" and "t".
// unitSpans tests for CJK first, so a scalar in the ranges below that counts as CJK still becomes
// a unit.
bool PolishTrustGuard::isSeparatorScalar(char32_t c) {
    if (isTrimSpace(c)) return true;
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF20)) return true;
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
    return (mask & U_GC_P_MASK) != 0 || (mask & (U_GC_SM_MASK | U_GC_SC_MASK | U_GC_SK_MASK | U_GC_SO_MASK)) != 0;
}

// Each CJK scalar is a unit of its own, and each run of other scalars between separators is one
// unit, lower-cased and in NFC. The offsets are bytes of the untouched source, so a caller can cut
// or replace the exact text: "Hi, 你好" gives hi at 0 to 2, 你 at 4 to 7 and 好 at 7 to 10.
std::vector<PolishTrustGuard::UnitSpan> PolishTrustGuard::unitSpans(std::string_view source) {
    std::vector<UnitSpan> spans;
    std::size_t runBegin = std::string::npos, runEnd = 0;
    // Called at each CJK scalar, at each separator and once after the loop, where a final word
    // would otherwise be lost. With no open run it does nothing.
    auto close = [&] {
        if (runBegin == std::string::npos) return;
        std::string run = text::trim(source.substr(runBegin, runEnd - runBegin));
        if (!run.empty()) spans.push_back({nfc(text::toLower(run)), runBegin, runEnd});
        runBegin = std::string::npos;
    };
    std::size_t pos = 0;
    while (pos < source.size()) {
        const auto lead = static_cast<unsigned char>(source[pos]);
        const std::size_t width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut off at the end of the source is clamped, so the read stays inside the
        // text.
        const std::size_t end = std::min(source.size(), pos + width);
        const std::u32string scalar = text::toU32(source.substr(pos, end - pos));
        // Bytes that decode to nothing are taken as U+FFFD, which is a symbol and therefore
        // separates units.
        const char32_t c = scalar.empty() ? 0xFFFD : scalar[0];
        if (text::CharacterClass::isCJKScalar(c)) {
            close();
            spans.push_back({std::string(source.substr(pos, end - pos)), pos, end});
        } else if (isSeparatorScalar(c)) {
            close();
        } else {
            if (runBegin == std::string::npos) runBegin = pos;
            runEnd = end;
        }
        pos = end;
    }
    close();
    return spans;
}

Units PolishTrustGuard::units(std::string_view source) {
    Units result;
    for (auto& span : unitSpans(source)) result.push_back(std::move(span.unit));
    return result;
}

// Unlike firstIsCJK this accepts a CJK scalar anywhere in the string.
bool PolishTrustGuard::isCJKUnitString(std::string_view unit) {
    for (const char32_t c : text::toU32(unit)) {
        if (text::CharacterClass::isCJKScalar(c)) return true;
    }
    return false;
}

// {ok, 你, 好, bye} becomes {ok, 你好, bye}. One foreign word rendered as several characters then
// lines up as a single substitution instead of one substitution and some insertions.
Units PolishTrustGuard::mergedCJKRuns(const Units& units) {
    Units merged;
    std::string pending;
    for (const auto& unit : units) {
        if (isCJKUnitString(unit)) {
            pending += unit;
            continue;
        }
        // The exchange hands over the pending run and empties it in one step, so the next run
        // starts fresh.
        if (!pending.empty()) merged.push_back(std::exchange(pending, {}));
        merged.push_back(unit);
    }
    if (!pending.empty()) merged.push_back(pending);
    return merged;
}

// Knows single characters only, up to ten; a compound such as 十二 has no value here. The
// transparent comparator lets the view be looked up without building a string.
std::optional<int> PolishTrustGuard::hanDigitValue(std::string_view unit) {
    static const std::map<std::string, int, std::less<>> values{
        {"〇", 0}, {"零", 0}, {"一", 1}, {"壹", 1}, {"二", 2}, {"两", 2},  {"贰", 2}, {"三", 3},
        {"叁", 3}, {"四", 4}, {"肆", 4}, {"五", 5}, {"伍", 5}, {"六", 6},  {"陆", 6}, {"七", 7},
        {"柒", 7}, {"八", 8}, {"捌", 8}, {"九", 9}, {"玖", 9}, {"十", 10}, {"拾", 10}};
    const auto it = values.find(unit);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// Works in either order: 三 and "3" match, as do "3" and 三. When `a` is not CJK, `b` is assumed to
// be the Han side, and the table lookup returns false if it is not.
bool PolishTrustGuard::isSameNumeralValue(std::string_view a, std::string_view b) {
    if (a.empty()) return false;
    const bool aIsHan = firstIsCJK(a);
    const std::string_view han = aIsHan ? a : b;
    const std::string_view digits = aIsHan ? b : a;
    const auto value = hanDigitValue(han);
    if (!value) return false;
    // At most nine digits keeps std::stoi within the range of int.
    if (digits.empty() || digits.size() > 9) return false;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    // A leading zero is not an equal value, so "03" does not match 三, while a lone "0" still
    // matches 零.
    if (digits.size() > 1 && digits[0] == '0') return false;
    return std::stoi(std::string(digits)) == *value;
}

// Marks the units of P that lie on one longest common subsequence with O. None means there was
// nothing to compare or the table would be too large, which differs from flags that are all false.
std::optional<std::vector<bool>> PolishTrustGuard::alignedFlags(const Units& o, const Units& p) {
    if (o.empty() || p.empty() || overLimit(o.size(), p.size())) return std::nullopt;
    const LcsTable t = lcsTable(o, p);
    std::vector<bool> flags(p.size(), false);
    std::size_t i = 0, j = 0;
    while (i < o.size() && j < p.size()) {
        if (o[i] == p[j]) {
            flags[j] = true;
            ++i;
            // Skips whichever side costs less of the common subsequence, and on a tie the original
            // unit. For {a, b, c} against {a, x, c}, b is skipped on a tie, then x because
            // skipping c would lose a match, which gives true, false, true.
            ++j;
        } else if (t.at(i + 1, j) < t.at(i, j + 1)) {
            ++j;
        } else {
            ++i;
        }
    }
    return flags;
}

// Counts the most consecutive original units with no partner in the reply: {a, b, c, d} against
// {a, d} gives 2. An empty reply gives the size of O. Oversized input gives 0, which callers read
// as nothing dropped.
std::size_t PolishTrustGuard::longestDroppedRun(const Units& o, const Units& p) {
    if (o.empty() || overLimit(o.size(), p.size())) return 0;
    const LcsTable t = lcsTable(o, p);
    std::size_t i = 0, j = 0, run = 0, best = 0;
    while (i < o.size()) {
        if (j < p.size() && o[i] == p[j]) {
            best = std::max(best, run);
            run = 0;
            ++i;
            ++j;
        } else if (j < p.size() && t.at(i + 1, j) < t.at(i, j + 1)) {
            // A unit inserted by the reply leaves `run` as it is, so replacing a long passage with
            // a few new words does not split the dropped run.
            ++j;
        } else {
            ++run;
            ++i;
        }
    }
    return std::max(best, run);
}

// The length of the longest common subsequence divided by the longer side, with white space
// ignored: 你好吗 against 你好 gives 2/3. Either side empty gives 0, even when both are.
double PolishTrustGuard::similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> x, y;
    for (const auto& c : a) {
        if (!text::isWhitespaceCharacter(c)) x.push_back(c);
    }
    for (const auto& c : b) {
        if (!text::isWhitespaceCharacter(c)) y.push_back(c);
    }
    if (x.empty() || y.empty()) return 0;
    std::vector<std::size_t> previous(y.size() + 1, 0), current(y.size() + 1, 0);
    for (std::size_t i = 1; i <= x.size(); ++i) {
        current[0] = 0;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            current[j] = x[i - 1] == y[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        }
        // After the swap `previous` holds the row just filled, which is why the result is read
        // from it once the loop ends.
        std::swap(previous, current);
    }
    return static_cast<double>(previous[y.size()]) / static_cast<double>(std::max(x.size(), y.size()));
}

// Finds a substitution that pairs a CJK unit with another script on the single backtrace
// walkSubstitutions follows, the pair nearest the end first. With `requireLatinSource`, pairs
// whose original unit is CJK are passed over.
std::optional<PolishTrustGuard::UnitPair> PolishTrustGuard::firstScriptCrossingFine(const Units& o, const Units& p,
                                                                                    bool requireLatinSource) {
    if (o.empty() || p.empty() || overLimit(o.size(), p.size())) return std::nullopt;
    const EditTable t = editTable(o, p);
    std::optional<UnitPair> found;
    walkSubstitutions(t, o, p, [&](std::size_t i, std::size_t j) {
        const auto& from = o[i - 1];
        const auto& to = p[j - 1];
        if (from.empty() || to.empty()) return false;
        const bool fromCJK = firstIsCJK(from), toCJK = firstIsCJK(to);
        if (fromCJK == toCJK) return false;
        // Writing 三 as "3" is a change of notation, not a translation.
        if (isSameNumeralValue(from, to)) return false;
        if (requireLatinSource && fromCJK) return false;
        found = UnitPair{from, to};
        return true;
    });
    return found;
}

// A backtrace shows one optimal alignment, while several may tie. This checks every pair for a
// substitution on any optimal alignment, so a crossing hidden by a tie is still found.
std::optional<PolishTrustGuard::UnitPair> PolishTrustGuard::latinCrossingOnOptimalAlignment(const Units& o,
                                                                                            const Units& p) {
    if (o.empty() || p.empty() || overLimit(o.size(), p.size())) return std::nullopt;
    const std::size_t m = o.size(), n = p.size(), w = n + 1;
    const EditTable f = editTable(o, p);
    // `s` mirrors the forward table: cell (i, j) is the cost of turning the units from i on in O
    // into those from j on in P.
    std::vector<std::int32_t> s((m + 1) * w);
    s[m * w + n] = 0;
    for (std::size_t i = 0; i <= m; ++i) s[i * w + n] = static_cast<std::int32_t>(m - i);
    for (std::size_t j = 0; j <= n; ++j) s[m * w + j] = static_cast<std::int32_t>(n - j);
    for (std::size_t i = m; i-- > 0;) {
        for (std::size_t j = n; j-- > 0;) {
            const std::int32_t c = o[i] == p[j] ? 0 : 1;
            s[i * w + j] = std::min({s[(i + 1) * w + j + 1] + c, s[i * w + j + 1] + 1, s[(i + 1) * w + j] + 1});
        }
    }
    const std::int32_t total = f.at(m, n);
    // Worked out once per reply unit, so the double loop below does not decode the same string
    // again for each original unit.
    std::vector<bool> polishedHasCJK(n);
    for (std::size_t j = 0; j < n; ++j) polishedHasCJK[j] = isCJKUnitString(p[j]);
    for (std::size_t i = 0; i < m; ++i) {
        bool has = false;
        const char32_t c = firstScalar(o[i], has);
        if (!has || text::CharacterClass::isCJKScalar(c)) continue;
        for (std::size_t j = 0; j < n; ++j) {
            if (!polishedHasCJK[j]) continue;
            // The cost before the pair, 1 for the substitution and the cost after it must add up
            // to the best total. For {ok, yes} against {好} the total is 2, and ok/好 gives 0 + 1 +
            // 1, so it lies on an optimal alignment.
            if (f.at(i, j) + s[(i + 1) * w + j + 1] + 1 != total) continue;
            if (isSameNumeralValue(o[i], p[j])) continue;
            return UnitPair{o[i], p[j]};
        }
    }
    return std::nullopt;
}

// Reports a changed word where neither side is CJK, as 0-based unit indices; the walk's own
// indices are 1-based. It too starts at the end of the text.
std::optional<PolishTrustGuard::IndexPair> PolishTrustGuard::firstLatinSubstitutionIndices(const Units& o,
                                                                                           const Units& p) {
    if (o.empty() || p.empty() || overLimit(o.size(), p.size())) return std::nullopt;
    const EditTable t = editTable(o, p);
    std::optional<IndexPair> found;
    walkSubstitutions(t, o, p, [&](std::size_t i, std::size_t j) {
        const auto& a = o[i - 1];
        const auto& b = p[j - 1];
        bool hasA = false, hasB = false;
        const char32_t ca = firstScalar(a, hasA), cb = firstScalar(b, hasB);
        if (!hasA || !hasB || text::CharacterClass::isCJKScalar(ca) || text::CharacterClass::isCJKScalar(cb))
            return false;
        const std::size_t la = characterCount(a), lb = characterCount(b);
        const bool originalIsShorter = la <= lb;
        const std::string& shorter = originalIsShorter ? a : b;
        const std::string& longer = originalIsShorter ? b : a;
        const std::size_t shorterLength = originalIsShorter ? la : lb;
        // A one- or two-character unit contained in the other is taken as a small correction: "a"
        // to "an" passes, while "car" to "cars" is reported because the shorter side has three
        // characters.
        if (shorterLength <= 2 && longer.find(shorter) != std::string::npos) return false;
        found = IndexPair{i - 1, j - 1};
        return true;
    });
    return found;
}

// ----- rejection checks -----

bool PolishTrustGuard::isTerminalScalar(char32_t c) {
    return c == U'。' || c == U'！' || c == U'？' || c == U'…' || c == U'!' || c == U'?' || c == U'.';
}

// Each mark counts singly, so three ASCII dots are 3 and one … is 1; the dot in "3.5" counts as
// well.
std::size_t PolishTrustGuard::terminalCount(std::string_view source) {
    std::size_t count = 0;
    for (const char32_t c : text::toU32(source)) {
        if (isTerminalScalar(c)) ++count;
    }
    return count;
}

// These checks do not depend on the polish level or on the length of the text. The first finding
// wins, so their order decides which reason is reported.
std::optional<PolishRejection> PolishTrustGuard::scaleFreeRejection(const Units& o, const Units& p) {
    // Handled first because an empty reply would otherwise be reported as dropped words. An empty
    // original with an empty reply is no fault.
    if (p.empty()) {
        if (!o.empty()) return PolishRejection::emptyReply();
        return std::nullopt;
    }
    if (auto pair = firstScriptCrossingFine(o, p, false)) return PolishRejection::translated(pair->from, pair->to);
    // Only the reply is merged, so unchanged Chinese text no longer matches itself here, and one
    // of its characters could be paired with a Latin word by accident. Requiring a Latin source
    // discards such pairs.
    if (auto pair = firstScriptCrossingFine(o, mergedCJKRuns(p), true)) {
        return PolishRejection::translated(pair->from, pair->to);
    }
    if (auto pair = latinCrossingOnOptimalAlignment(o, p)) return PolishRejection::translated(pair->from, pair->to);
    // Comes before the dropped-word check, because a swapped word is also missing from the reply.
    // restoringSubstitutedWords goes on only while the verdict is of the substituted kind.
    if (auto indices = firstLatinSubstitutionIndices(o, p)) {
        return PolishRejection::substituted(o[indices->originalIndex], p[indices->polishedIndex]);
    }
    if (auto dropped = asciiWordDrop(o, p)) return PolishRejection::droppedWords(dropped->count, dropped->minLength);
    if (auto count = causativeDrop(o, p)) return PolishRejection::droppedCausative(*count);
    if (auto span = repeatedSpan(o, p)) return PolishRejection::repeatedSpan(span->units, span->copies);
    return std::nullopt;
}

// Looks for a particle before a question mark in the reply whose sentence matches a plain
// statement in the original. For 你明天来。 polished to 你明天来吗？ the anchor 明天来 is found, the sentences
// have similarity 1, and the original neither asks nor holds a licensing particle, so the count is
// 1.
std::int64_t PolishTrustGuard::inventedQuestionParticleCheck(std::string_view original, std::string_view polished) {
    const std::vector<std::string> co = text::graphemes(original);
    const std::vector<std::string> cp = text::graphemes(polished);
    std::int64_t invented = 0;
    for (std::size_t j = 0; j < cp.size(); ++j) {
        if (!questionParticles().count(cp[j])) continue;
        std::size_t k = j + 1;
        while (k < cp.size() && cp[k] == " ") ++k;
        if (k >= cp.size() || (cp[k] != "？" && cp[k] != "?")) continue;
        // The sentence is taken up to the particle but without it, so the added particle does not
        // lower the similarity.
        const std::size_t s = sentenceStart(cp, static_cast<std::ptrdiff_t>(j));
        const std::vector<std::string> polishedSentence(cp.begin() + static_cast<std::ptrdiff_t>(s),
                                                        cp.begin() + static_cast<std::ptrdiff_t>(j));
        // Longer anchors are tried first because they point to fewer places. A shorter one is used
        // only when too few characters stand before the particle or the longer one is not in the
        // original.
        for (const std::size_t length : {3u, 2u, 1u}) {
            std::size_t collected = 0;
            while (collected < length && collected < j && !isPunctOrSymbolOrSpace(cp[j - 1 - collected])) ++collected;
            if (collected < length) continue;
            const std::vector<std::string> anchor(cp.begin() + static_cast<std::ptrdiff_t>(j - length),
                                                  cp.begin() + static_cast<std::ptrdiff_t>(j));
            const auto hits = occurrences(anchor, co);
            if (hits.empty()) continue;
            bool anchored = false, licensed = false;
            std::size_t consumedUntil = 0;
            for (const std::size_t h : hits) {
                // Several hits may fall in one sentence; each sentence is judged once, up to its
                // closing mark.
                if (h < consumedUntil) continue;
                const SentenceAround around = sentenceAround(co, h, h + length);
                consumedUntil = around.end;
                if (similarity(around.text, polishedSentence) >= kSimilarityThreshold) {
                    const bool holdsLicence =
                        std::any_of(around.text.begin(), around.text.end(),
                                    [](const std::string& c) { return questionLicensing().count(c) > 0; });
                    // A sentence that already asks, by its mark or by a particle anywhere in it,
                    // permits the question in the reply.
                    if (around.endsWithQuestionMark || holdsLicence) {
                        licensed = true;
                    } else {
                        anchored = true;
                    }
                }
            }
            // One matching question outweighs any number of matching statements. When both occur
            // in the original, the particle is given the benefit of the doubt.
            if (anchored && !licensed) ++invented;
            // The first anchor length with a hit settles this particle, even if none of the
            // sentences was similar enough.
            break;
        }
    }
    return invented;
}

std::optional<PolishRejection> PolishTrustGuard::appendedTailRejection(std::string_view original,
                                                                       std::string_view polished, Scale scale) {
    if (const std::int64_t invented = inventedQuestionParticleCheck(original, polished); invented >= 1) {
        return PolishRejection::inventedQuestionParticle(invented);
    }
    const std::string trimmed = text::trim(polished);
    if (trimmed.empty()) return std::nullopt;
    const std::u32string scalars = text::toU32(trimmed);
    // Past the particle check, only a reply that ends in a terminal mark is examined further.
    if (scalars.empty() || !isTerminalScalar(scalars.back())) return std::nullopt;
    // At sentence scale the number of terminal marks decides: one in the original and two in the
    // reply is rejected, whatever the words are.
    if (scale == Scale::sentence) {
        const auto o = terminalCount(original), p = terminalCount(polished);
        if (o < p) return PolishRejection::appendedTail(static_cast<std::int64_t>(o), static_cast<std::int64_t>(p));
        return std::nullopt;
    }
    const auto tail = appendedContent(original, polished);
    if (!tail) return std::nullopt;
    std::int64_t count = 0, minLength = 0;
    for (const auto& unit : units(*tail)) {
        if (!containsRealWord(unit)) continue;
        const auto length = static_cast<std::int64_t>(characterCount(unit));
        minLength = count == 0 ? length : std::min(minLength, length);
        ++count;
    }
    if (count == 0) return std::nullopt;
    return PolishRejection::appendedWords(count, minLength);
}

// Rejects a reply when fewer than half of its units align with the original: of 10 units, 4
// aligned is rejected and 5 passes. Replies under 8 units are too short to judge this way, and a
// missing alignment gives no verdict.
std::optional<PolishRejection> PolishTrustGuard::unrelatedRejection(const Units& o, const Units& p) {
    if (p.size() < 8) return std::nullopt;
    const auto flags = alignedFlags(o, p);
    if (!flags) return std::nullopt;
    const auto aligned = static_cast<std::int64_t>(std::count(flags->begin(), flags->end(), true));
    if (static_cast<double>(p.size()) * 0.5 > static_cast<double>(aligned)) {
        return PolishRejection::unrelated(aligned, static_cast<std::int64_t>(p.size()));
    }
    return std::nullopt;
}

// The checks that hold for every level run first, then those that depend on the amount of change.
// None means the reply is accepted.
std::optional<PolishRejection> PolishTrustGuard::rejection(std::string_view original, std::string_view polished,
                                                           PolishLevel level) {
    const Units o = units(original);
    const Units p = units(polished);
    if (auto r = scaleFreeRejection(o, p)) return r;
    if (auto r = appendedTailRejection(original, polished, Scale::whole)) return r;
    // An empty original has to leave here, since the ratio below divides by its unit count.
    if (level == PolishLevel::unbounded || o.empty()) return std::nullopt;
    // A long gap is tested apart from the overall ratio, because in a long text it could stay
    // under the limit.
    const std::size_t run = longestDroppedRun(o, p);
    if (static_cast<std::int64_t>(run) > kDroppedRunAllowance) {
        return PolishRejection::truncated(static_cast<std::int64_t>(run), kDroppedRunAllowance);
    }
    const double base = level == PolishLevel::exact ? 0.0 : level == PolishLevel::light ? 0.15 : 0.6;
    const double m = static_cast<double>(o.size());
    const double ratio = static_cast<double>(text::editDistance(o, p)) / m;
    // The added term grants two edits at any length, so short texts are not rejected over one fix.
    // With 20 units, exact allows 0.1, or two edits, and light allows 0.25, so six edits at 0.3
    // are rejected.
    const double limit = base + 2.0 / m;
    // A reply within the edit limit can still be mostly foreign material, so it has to pass the
    // alignment check as well.
    if (limit >= ratio) return unrelatedRejection(o, p);
    return PolishRejection::drifted(ratio, limit);
}

// ----- restoration and reports -----

std::optional<PolishTrustGuard::Restoration> PolishTrustGuard::restoringSubstitutedWords(std::string_view original,
                                                                                         std::string_view polished,
                                                                                         int maxRepairs,
                                                                                         const Verify& verify) {
    // Puts original words back one per round and asks `verify` after each. A result comes back
    // only when `verify` raises no objection; on every other exit the partly repaired text is
    // discarded.
    const std::vector<UnitSpan> originalSpans = unitSpans(original);
    Units o;
    for (const auto& span : originalSpans) o.push_back(span.unit);
    if (maxRepairs <= 0) return std::nullopt;
    Restoration state{std::string(polished), {}};
    int repairs = 0;
    while (true) {
        // Spans are computed again each round, because the last replacement may have shifted the
        // byte offsets.
        const std::vector<UnitSpan> spans = unitSpans(state.text);
        Units p;
        for (const auto& span : spans) p.push_back(span.unit);
        const auto indices = firstLatinSubstitutionIndices(o, p);
        // Nothing is left to swap back, so whatever is wrong with the reply cannot be cured here.
        if (!indices) return std::nullopt;
        const std::size_t i = indices->originalIndex, j = indices->polishedIndex;
        // A word is put back only when it stands alone between agreeing neighbours: in "red car
        // here" against "red cat here", red and here agree. The start of both texts counts as
        // agreement, and the start of only one does not.
        const bool beforeAgrees = (i == 0 && j == 0) || (i != 0 && j != 0 && o[i - 1] == p[j - 1]);
        const bool iLast = i + 1 == o.size(), jLast = j + 1 == p.size();
        const bool afterAgrees = (iLast && jLast) || (!iLast && !jLast && o[i + 1] == p[j + 1]);
        if (!beforeAgrees || !afterAgrees) return std::nullopt;
        state.pairs.push_back({o[i], p[j]});
        const UnitSpan& from = originalSpans[i];
        const UnitSpan& to = spans[j];
        // The bytes come from the original text, not from its unit, so the capitals lost in
        // lower-casing return. The pair recorded above holds the lower-cased units.
        state.text.replace(to.begin, to.end - to.begin, original.substr(from.begin, from.end - from.begin));
        const auto verdict = verify(state.text);
        if (!verdict) return state;
        // Another substitution is worth one more round; any other kind of rejection cannot be
        // mended by swapping words.
        if (verdict->kind() != PolishRejection::Kind::substituted) return std::nullopt;
        // With maxRepairs = 2, two replacements may be made, and if the second is still rejected
        // the attempt ends.
        if (++repairs >= maxRepairs) return std::nullopt;
    }
}

namespace {

// Merges the lambdas into one overload set, so std::visit picks a case by record type and a record
// type with no matching case fails to compile.
template <typename... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

}  // namespace

// Gives numbers and script labels only, never the words themselves; describeForDeliveryLog is the
// variant that adds them.
std::string PolishTrustGuard::describe(const PolishRejection& r) {
    using R = PolishRejection;
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    const auto chars = [](const std::string& s) { return std::to_string(characterCount(s)); };
    return std::visit(
        Overloaded{
            [](const R::Drifted& d) -> std::string {
                char buffer[96];
                // snprintf cuts the text at the buffer's size, so an unusually large ratio cannot
                // write past it.
                std::snprintf(buffer, sizeof buffer, "drifted ratio=%.3f limit=%.3f", d.ratio, d.limit);
                return buffer;
            },
            [&](const R::Truncated& t) { return "truncated run=" + n(t.run) + " allowed=" + n(t.allowed); },
            [&](const R::Translated& t) {
                return "translated " + scriptOf(t.from) + "->" + scriptOf(t.to) + " chars=" + chars(t.from) + "->" +
                       chars(t.to);
            },
            [&](const R::Substituted& s) { return "substituted chars=" + chars(s.from) + "->" + chars(s.to); },
            [&](const R::AppendedTail& a) {
                return "appendedTail terminals=" + n(a.originalTerminals) + "->" + n(a.polishedTerminals);
            },
            [&](const R::AppendedWords& a) {
                return "appended words count=" + n(a.count) + " min-len=" + n(a.minLength);
            },
            [&](const R::InventedQuestionParticle& i) { return "invented question particle count=" + n(i.count); },
            [&](const R::DroppedWords& d) {
                return "dropped ascii words count=" + n(d.count) + " min-len=" + n(d.minLength);
            },
            [&](const R::DroppedCausative& d) { return "dropped causative pivots count=" + n(d.count); },
            [&](const R::RepeatedSpan& s) { return "repeated span units=" + n(s.units) + " copies=" + n(s.copies); },
            [&](const R::Unrelated& u) { return "unrelated aligned=" + n(u.aligned) + "/" + n(u.polished); },
            [](const R::Empty&) { return std::string("empty"); },
        },
        r.record);
}

// Adds the words for translated and substituted rejections, as in: substituted chars=3->3
// pair="car"->"cat". Other kinds give the same line as describe.
std::string PolishTrustGuard::describeForDeliveryLog(const PolishRejection& r) {
    const auto pair = [](const std::string& from, const std::string& to) {
        return " pair=\"" + from + "\"->\"" + to + "\"";
    };
    if (const auto* t = std::get_if<PolishRejection::Translated>(&r.record)) return describe(r) + pair(t->from, t->to);
    if (const auto* s = std::get_if<PolishRejection::Substituted>(&r.record)) return describe(r) + pair(s->from, s->to);
    return describe(r);
}

std::string PolishTrustGuard::sentence(const PolishRejection& r) {
    using K = PolishRejection::Kind;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a new kind that has no sentence.
    switch (r.kind()) {
        case K::drifted: return text::tx("Polish changed too much — you got the raw text");
        case K::truncated: return text::tx("Polish dropped part of what you said — you got the raw text");
        case K::translated:
            return text::tx(
                "Polish translated instead of polishing — it was skipped and your dictation was delivered as spoken");
        case K::substituted:
            return text::tx("Polish swapped a word you said for a different one — you got the raw text");
        case K::appendedTail:
        case K::appendedWords:
        case K::inventedQuestionParticle:
            return text::tx(
                "Polish added words you didn't say — it was skipped and your dictation was delivered as spoken");
        case K::droppedWords:
        case K::droppedCausative:
            return text::tx(
                "Polish dropped a word you said — it was skipped and your dictation was delivered as spoken");
        case K::repeatedSpan:
        case K::unrelated:
            return text::tx(
                "Polish repeated or replaced what you said — it was skipped and your dictation was delivered as "
                "spoken");
        case K::empty: return text::tx("Polish came back empty — you got the raw text");
    }
    // Reached only for a value outside the enumerators; it gives the function a result on every
    // path.
    return text::tx("Polish came back empty — you got the raw text");
}

// None when either text has no units or the alignment is too large, so a real 0 stays distinct
// from not measured.
std::optional<int> PolishTrustGuard::alignedPercent(std::string_view original, std::string_view polished) {
    const Units p = units(polished);
    if (p.empty()) return std::nullopt;
    const auto flags = alignedFlags(units(original), p);
    if (!flags) return std::nullopt;
    const auto aligned = std::count(flags->begin(), flags->end(), true);
    // Multiplying before dividing keeps the precision, and the result is cut, not rounded: 2 of 3
    // aligned units give 66.
    return static_cast<int>(aligned * 100 / static_cast<std::ptrdiff_t>(p.size()));
}

}  // namespace orvel::polish
