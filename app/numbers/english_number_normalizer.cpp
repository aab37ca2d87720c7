// Clock patterns, then a backward token scan from each "percent".
#include "app/numbers/english_number_normalizer.h"

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/numbers/internal/text_edits.h"
#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

using text::Regex;

// Rewrites spoken clock times and percentages in English text as digits, working on byte offsets.
// The clock patterns run first; on their result, each "percent" then starts a scan back over the
// number words before it, which are checked and parsed into one value. Both stages collect their
// edits against an unchanged string, add them from last to first and apply them together. A failed
// check leaves the words as spoken.
const std::map<std::string, int>& units() {
    static const std::map<std::string, int> table = {{"zero", 0}, {"one", 1}, {"two", 2},   {"three", 3}, {"four", 4},
                                                     {"five", 5}, {"six", 6}, {"seven", 7}, {"eight", 8}, {"nine", 9}};
    return table;
}

const std::map<std::string, int>& teens() {
    static const std::map<std::string, int> table = {
        {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
    return table;
}

const std::map<std::string, int>& tens() {
    static const std::map<std::string, int> table = {{"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
                                                     {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
    return table;
}

const std::map<std::string, int>& scales() {
    static const std::map<std::string, int> table = {{"hundred", 100}, {"thousand", 1000}};
    return table;
}

// A run right after one of these is only part of a phrase. Without this 'ten or twenty percent'
// would become 'ten or 20 percent', and 'one hundred and five percent' would end up half in
// digits.
const std::set<std::string> kBlockers = {"and", "or", "to"};
// These matter only when the run is a single scale word: 'a hundred percent' stays, while 'a
// hundred five percent' becomes 'a 105 percent'.
const std::set<std::string> kBareScaleBlockers = {"a",       "an",    "the", "another", "every", "some", "couple",
                                                  "several", "dozen", "few", "half",    "many",  "more", "most"};

// In both clock patterns group 1 is the hour and group 2 the minute; applyClockPattern() and
// readsAsYear() rely on these numbers.
struct Patterns {
    Regex percentWord{"(?<![A-Za-zÄÖÜäöüß])percent(?![A-Za-zÄÖÜäöüß])", Regex::kCaseless};
    Regex clockLead{""};
    Regex clockTrail{""};

    Patterns() {
        const std::string hour =
            "(zero|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|sixteen|"
            "seventeen|eighteen|nineteen|twenty(?:[ -](?:one|two|three))?)";
        // A minute below ten needs 'oh' or 'o' before it. This keeps 'at twenty one' from being
        // read as hour twenty and minute one.
        const std::string minute =
            "((?:oh|o)[ -](?:one|two|three|four|five|six|seven|eight|nine)|ten|eleven|twelve|thirteen|fourteen|"
            "fifteen|sixteen|seventeen|eighteen|nineteen|(?:twenty|thirty|forty|fifty)(?:[ -](?:one|two|three|four|"
            "five|six|seven|eight|nine))?)";
        // The lead word is part of the match but outside the groups, so it stays in the text and
        // readsAsYear() can look at it.
        clockLead = Regex("(?<![A-Za-z])(?:at|by|until|till|around|before|after|from|since|about|to|between)[ \\t]+" +
                              hour + "[ \\t]+" + minute + "(?![A-Za-zÄÖÜäöüß])",
                          Regex::kCaseless);
        // Needs no lead word, but a.m. or p.m. has to follow. That stands in a lookahead and so
        // stays outside the match: 'five thirty pm' becomes '5:30 pm'.
        clockTrail = Regex(
            "(?<![A-Za-zÄÖÜäöüß])" + hour + "[ \\t]+" + minute + "(?=[ \\t]*(?:a\\.?m\\.?|p\\.?m\\.?)(?![A-Za-z]))",
            Regex::kCaseless);
    }
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

bool isNumberWord(const std::string& lower) {
    return units().count(lower) || teens().count(lower) || tens().count(lower) || scales().count(lower);
}

// Adds up the words between blanks and hyphens: 'forty-five' is 40 + 5 = 45, and 'oh five' is 5
// because 'oh' adds nothing. The plain sum works because the patterns pass on only a single number
// word, a tens word with a unit, or 'oh' with a unit.
std::optional<int> clockWordValue(const std::string& spoken) {
    const std::string lower = text::toLower(spoken);
    int sum = 0;
    bool any = false;
    std::size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '-' || lower[i] == '\t')) ++i;
        std::size_t e = i;
        while (e < lower.size() && lower[e] != ' ' && lower[e] != '-' && lower[e] != '\t') ++e;
        if (e == i) break;
        const std::string piece = lower.substr(i, e - i);
        i = e;
        any = true;
        if (piece == "oh" || piece == "o") continue;
        if (auto u = units().find(piece); u != units().end())
            sum += u->second;
        else if (auto t = teens().find(piece); t != teens().end())
            sum += t->second;
        else if (auto t = tens().find(piece); t != tens().end())
            sum += t->second;
        else
            return std::nullopt;
    }
    if (!any) return std::nullopt;
    return sum;
}

// The word after a clock reading that makes it a time of day whatever the lead: 'o'clock', 'hours',
// an a.m. or p.m. form.
bool clockWordFollows(const std::string& s, std::size_t end) {
    std::size_t b = end;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    std::size_t e = b;
    while (e < s.size() && s[e] != ' ' && s[e] != '\t' && s[e] != ',' && s[e] != '!' && s[e] != '?') ++e;
    std::string next = text::toLower(s.substr(b, e - b));
    while (!next.empty() && next.back() == '.') next.pop_back();
    // Trailing full stops are gone by now, so 'a.m' here stands for 'a.m.' in the text.
    static const std::set<std::string> kClockWords = {"o'clock", "o’clock", "hours", "hrs", "am", "pm", "a.m", "p.m"};
    if (kClockWords.count(next)) return true;
    // 'a m' and 'p m' said as letters.
    return (next == "a" || next == "p") && e + 1 < s.size() && s[e] == ' ' && (s[e + 1] == 'm' || s[e + 1] == 'M') &&
           (e + 2 == s.size() || !std::isalpha(static_cast<unsigned char>(s[e + 2])));
}

// 'since nineteen fifty-five' is a year: after these words an hour of 13 to 21 and a minute of 10 to
// 59 stay words; 'at twenty-one thirty' is still a time. After "before" and "after" a teen or
// "twenty" with its minute ('before nineteen fifty five', 'after twenty nineteen') is a year unless a
// clock word follows.
bool readsAsYear(const std::string& s, const Regex::Match& m, int hour, int minute) {
    // 'at nineteen oh five' has minute 5 and stays a time under any lead word.
    if (hour < 13 || hour > 21 || minute < 10) return false;
    // The lead is the text between the start of the match and the hour. For clockTrail it is
    // empty, so the year rule does not hold back a match followed by a.m. or p.m.
    std::string lead = text::toLower(s.substr(m.begin(), m.groups[1].begin - m.begin()));
    while (!lead.empty() && (lead.back() == ' ' || lead.back() == '\t')) lead.pop_back();
    static const std::set<std::string> kYearLeads = {"since", "from", "until", "till", "by", "around", "in"};
    if (kYearLeads.count(lead) > 0) return true;
    // 'before twenty nineteen' has hour 20 and is a year; 'before twenty-one thirty' has hour 21
    // and becomes 21:30.
    return (lead == "before" || lead == "after") && hour <= 20 && !clockWordFollows(s, m.groups[2].end);
}

// 'at five thirty thousand feet': the minute is part of a longer number, no clock time.
bool numberGoesOn(const std::string& s, std::size_t end) {
    std::size_t b = end;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    // Only a word set off by blanks can continue the number.
    if (b == end) return false;
    std::size_t e = b;
    while (e < s.size() && ((s[e] >= 'a' && s[e] <= 'z') || (s[e] >= 'A' && s[e] <= 'Z'))) ++e;
    const std::string next = text::toLower(s.substr(b, e - b));
    // 'million' and 'billion' are named here because scales() holds only the words wholeValue()
    // can work with.
    return isNumberWord(next) || next == "million" || next == "billion";
}

// Replaces only the span from hour to minute: 'at five oh five' becomes 'at 5:05', with the minute
// padded to two digits. The offsets stay valid because s is not changed until applyTo().
std::string applyClockPattern(const Regex& pattern, const std::string& s) {
    const auto matches = pattern.searchAll(s);
    BackwardEdits edits;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const auto hour = clockWordValue(it->str(s, 1));
        const auto minute = clockWordValue(it->str(s, 2));
        if (!hour || *hour > 23 || !minute || *minute > 59) continue;
        if (readsAsYear(s, *it, *hour, *minute) || numberGoesOn(s, it->groups[2].end)) continue;
        const std::string mm = (*minute < 10 ? "0" : "") + std::to_string(*minute);
        edits.add({it->groups[1].begin, it->groups[2].end, std::to_string(*hour) + ":" + mm});
    }
    return edits.applyTo(s);
}

std::string applyClocks(const std::string& s) {
    // The a.m./p.m. pattern runs on the result of the lead pattern, so it sees only the times
    // still in words, among them those the first pass kept as a year.
    return applyClockPattern(patterns().clockTrail, applyClockPattern(patterns().clockLead, s));
}

// Empty pieces are kept so that callers can tell 'five-' or '-five' from a proper pair such as
// 'forty-five'.
std::vector<std::string> splitKeepingEmpty(const std::string& s, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(separator, start);
        pieces.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return pieces;
}

// Decides only whether a token may belong to a run; whether the run makes a number is left to
// parse(). A hyphenated token needs exactly two number words.
bool isNumericCandidate(const std::string& token) {
    const std::string lower = text::toLower(token);
    if (lower == "point") return true;
    if (!lower.empty() && lower.find_first_not_of("0123456789") == std::string::npos) return true;
    const auto pieces = splitKeepingEmpty(lower, '-');
    if (pieces.size() == 1) return isNumberWord(pieces[0]);
    return pieces.size() == 2 && !pieces[0].empty() && !pieces[1].empty() && isNumberWord(pieces[0]) &&
           isNumberWord(pieces[1]);
}

// Word limits of a number run: long enough for 'seven thousand eight hundred forty five point five'.
constexpr std::size_t kMaxRunTokens = 12;
constexpr std::size_t kMaxWholeWords = 12;
// Room for the 12 whole words, 'point' and two fraction digits: 12 + 1 + 2 = 15. Words are counted
// after hyphenated tokens are split, so a run within the token limit can still exceed this.
constexpr std::size_t kMaxParsedWords = 15;

// group holds the value waiting for a scale word, total what is already scaled. 'seven thousand
// eight hundred forty five' takes total to 7000 and then 7800, leaves 45 in group and returns
// 7845.
std::optional<std::string> wholeValue(const std::vector<std::string>& words) {
    if (words.empty() || words.size() > kMaxWholeWords) return std::nullopt;
    // Digits are accepted only as the sole word and are returned as written.
    if (words.size() == 1 && words[0].find_first_not_of("0123456789") == std::string::npos) return words[0];
    long total = 0;
    long group = 0;
    bool thousandSeen = false;
    for (const auto& w : words) {
        if (auto u = units().find(w); u != units().end()) {
            // 'zero' stands only alone, as in the whole part of 'zero point five'.
            if (w == "zero") {
                if (words.size() == 1) return std::string("0");
                return std::nullopt;
            }
            // A unit cannot follow another unit: 'five three' is two numbers, not a sum of 8.
            if (group % 10 != 0 || group > 90) return std::nullopt;
            group += u->second;
        } else if (teens().count(w) || tens().count(w)) {
            if (group != 0) return std::nullopt;
            group = teens().count(w) ? teens().at(w) : tens().at(w);
        } else if (w == "hundred") {
            // Refuses 'twenty hundred' as well as a bare 'hundred' after a total, as in 'two
            // thousand hundred'. At the very start a bare 'hundred' counts as 100.
            if (group > 9 || (group == 0 && total != 0)) return std::nullopt;
            total += 100 * (group <= 1 ? 1 : group);
            group = 0;
        } else if (w == "thousand") {
            if (thousandSeen) return std::nullopt;
            thousandSeen = true;
            // A bare 'thousand' is 1000 only at the start. In 'five hundred thousand' total is
            // already 500, and adding 1000 would give 1500, so the words stay.
            if (group == 0) {
                if (total != 0) return std::nullopt;
                total += 1000;
            } else {
                if (group > 9) return std::nullopt;
                total += 1000 * group;
            }
            group = 0;
        } else {
            return std::nullopt;
        }
    }
    return std::to_string(total + group);
}

// Splits hyphenated tokens, then reads the words before 'point' as a whole number and those after
// it digit by digit: 'two point zero five' gives 2.05.
std::optional<std::string> parse(const std::vector<std::string>& spoken) {
    std::vector<std::string> words;
    for (const auto& s : spoken) {
        const std::string lower = text::toLower(s);
        if (lower.find('-') != std::string::npos) {
            const auto pieces = splitKeepingEmpty(lower, '-');
            if (pieces.size() != 2 || pieces[0].empty() || pieces[1].empty()) return std::nullopt;
            words.push_back(pieces[0]);
            words.push_back(pieces[1]);
        } else {
            words.push_back(lower);
        }
    }
    if (words.empty() || words.size() > kMaxParsedWords) return std::nullopt;
    std::size_t points = 0;
    std::size_t p = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (words[k] == "point") {
            ++points;
            p = k;
        }
    }
    if (points > 1) return std::nullopt;
    if (points == 0) return wholeValue(words);
    const std::size_t after = words.size() - p - 1;
    // One or two unit words have to follow the point; 'five point twenty' fails in the loop below
    // because twenty is no single digit.
    if (after < 1 || after > 2) return std::nullopt;
    std::string digits;
    for (std::size_t k = p + 1; k < words.size(); ++k) {
        const auto u = units().find(words[k]);
        if (u == units().end()) return std::nullopt;
        digits += std::to_string(u->second);
    }
    // With 'point' as the first word this list is empty, and wholeValue() refuses it, so 'point
    // five percent' stays in words.
    const auto whole =
        wholeValue(std::vector<std::string>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(p)));
    if (!whole) return std::nullopt;
    return *whole + "." + digits;
}

// The hyphen counts so that 'forty-five' is one token. Bytes outside ASCII do not, so an en or em
// dash ends the scan.
bool isTokenByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Half-open byte range in the scanned string.
struct Token {
    std::size_t begin;
    std::size_t end;
};

// The whole run of number words before "percent", or nothing: a run cut off at the token limit
// would write the tail of a longer number ('seven thousand 845.5 percent').
std::optional<TextEdit> digitRunEnding(std::size_t before, const std::string& s) {
    std::vector<Token> tokens;  // nearest last
    std::size_t p = before;
    // Collects up to 13 tokens, one more than a run may have. The extra one shows either that the
    // run is too long or which word stands before it.
    while (tokens.size() <= kMaxRunTokens) {
        std::size_t q = p;
        while (q > 0 && (s[q - 1] == ' ' || s[q - 1] == '\t')) --q;
        if (q == 0) break;
        std::size_t b = q;
        while (b > 0 && isTokenByte(s[b - 1])) --b;
        // Anything but blanks between two words, such as a comma, ends the collection.
        if (b == q) break;
        tokens.insert(tokens.begin(), Token{b, q});
        p = b;
        if (b == 0) break;
    }
    // Moves first back from the end while the tokens can belong to a number; tokens from first on
    // are the run.
    std::size_t first = tokens.size();
    while (first > 0 &&
           isNumericCandidate(s.substr(tokens[first - 1].begin, tokens[first - 1].end - tokens[first - 1].begin))) {
        --first;
    }
    if (first == tokens.size() || tokens.size() - first > kMaxRunTokens) return std::nullopt;
    std::optional<std::string> preceding;
    // preceding is set only for a word separated from the run by nothing but blanks.
    if (first > 0)
        preceding = text::toLower(s.substr(tokens[first - 1].begin, tokens[first - 1].end - tokens[first - 1].begin));
    if (preceding && kBlockers.count(*preceding)) return std::nullopt;
    std::vector<std::string> run;
    for (std::size_t k = first; k < tokens.size(); ++k)
        run.push_back(s.substr(tokens[k].begin, tokens[k].end - tokens[k].begin));
    // 'a hundred percent' is a figure of speech; 'hundred percent' alone is the number.
    if (run.size() == 1 && scales().count(text::toLower(run[0])) && preceding && kBareScaleBlockers.count(*preceding)) {
        return std::nullopt;
    }
    // A number after a dash is the second half of a range ('ten - five percent').
    std::size_t q = tokens[first].begin;
    while (q > 0 && (s[q - 1] == ' ' || s[q - 1] == '\t')) --q;
    if (q > 0) {
        if (s[q - 1] == '-') return std::nullopt;
        // The two byte strings are the UTF-8 forms of the en dash and the em dash; q >= 3 keeps
        // the offset from wrapping around.
        if (q >= 3 && (s.compare(q - 3, 3, "\xE2\x80\x93") == 0 || s.compare(q - 3, 3, "\xE2\x80\x94") == 0)) {
            return std::nullopt;
        }
    }
    const auto parsed = parse(run);
    if (!parsed) return std::nullopt;
    const std::size_t begin = tokens[first].begin;
    const std::size_t end = tokens.back().end;
    // A number already in digits, as in '45 percent', needs no edit.
    if (s.compare(begin, end - begin, *parsed) == 0) return std::nullopt;
    return TextEdit{begin, end, *parsed};
}

}  // namespace

std::string EnglishNumberNormalizer::apply(std::string_view input) {
    // Clock edits change the length of the text, so the "percent" offsets have to be taken
    // afterwards, from the new string.
    std::string s = applyClocks(std::string(input));
    if (text::toLower(s).find("percent") == std::string::npos) return s;
    const auto matches = patterns().percentWord.searchAll(s);
    std::vector<TextEdit> found;
    for (const auto& m : matches) {
        // A "percent" at the very start has no number before it.
        if (m.begin() == 0) continue;
        if (auto edit = digitRunEnding(m.begin(), s)) found.push_back(std::move(*edit));
    }
    BackwardEdits edits;
    // found is in text order and is handed over reversed. Its ranges do not overlap, because an
    // earlier "percent" is no number word and ends the run of the next one.
    for (auto it = found.rbegin(); it != found.rend(); ++it) edits.add(std::move(*it));
    return edits.applyTo(s);
}

}  // namespace orvel::numbers
