// Six regex passes over German number words, each replacing from its last match to its first.
#include "app/numbers/german_number_normalizer.h"

#include <algorithm>
#include <set>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/numbers/internal/text_edits.h"
#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

using text::Regex;

// A spelled unit and whether value() may turn it into a numeral by itself. "null" is the one entry
// where it may not, so it counts in fractions, chains and digit runs while value() returns nothing
// for it.
struct Unit {
    int value;
    bool bareAllowed;
};

// Holds 0 to 12, because elf and zwölf are words of their own and cannot be built from a stem. The
// table is a function-local static, so it is ready whenever the Patterns constructor asks for it.
const std::map<std::string, Unit>& units() {
    static const std::map<std::string, Unit> table = {
        {"null", {0, false}}, {"eins", {1, true}},  {"zwei", {2, true}},   {"drei", {3, true}}, {"vier", {4, true}},
        {"fünf", {5, true}},  {"sechs", {6, true}}, {"sieben", {7, true}}, {"acht", {8, true}}, {"neun", {9, true}},
        {"zehn", {10, true}}, {"elf", {11, true}},  {"zwölf", {12, true}}};
    return table;
}

const std::map<std::string, int>& teens() {
    static const std::map<std::string, int> table = {{"dreizehn", 13}, {"vierzehn", 14}, {"fünfzehn", 15},
                                                     {"sechzehn", 16}, {"siebzehn", 17}, {"achtzehn", 18},
                                                     {"neunzehn", 19}};
    return table;
}

const std::map<std::string, int>& tens() {
    static const std::map<std::string, int> table = {{"zwanzig", 20}, {"dreißig", 30}, {"vierzig", 40},
                                                     {"fünfzig", 50}, {"sechzig", 60}, {"siebzig", 70},
                                                     {"achtzig", 80}, {"neunzig", 90}};
    return table;
}

// Stems accepted before "und" in a one-word compound. "ein" is listed here although units() has
// only "eins", so 'einundzwanzig' reads as 1 + 20; short forms such as "sieb" map to the same
// digit as the full word.
const std::map<std::string, int>& compoundStems() {
    static const std::map<std::string, int> table = {{"eins", 1},   {"ein", 1},  {"zwei", 2}, {"drei", 3},
                                                     {"vier", 4},   {"fünf", 5}, {"sech", 6}, {"sechs", 6},
                                                     {"sieben", 7}, {"sieb", 7}, {"acht", 8}, {"neun", 9}};
    return table;
}

bool isMarker(const std::string& lower) {
    return lower == "punkt" || lower == "komma" || lower == "point" || lower == "comma";
}

// Regex alternation takes the first branch that fits, not the longest, so longer words go first.
// Length is counted in code points, so an umlaut does not count double. Ties keep the order they
// came in.
std::string alternation(std::vector<std::string> words) {
    std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
        return text::codePointCount(a) > text::codePointCount(b);
    });
    return text::join(words, "|");
}

template <typename Map>
void appendKeys(std::vector<std::string>& out, const Map& map) {
    for (const auto& entry : map) out.push_back(entry.first);
}

// Hand-made word boundaries that know the umlauts and ß. Digits are not excluded, so a numeral
// directly before a word does not block a match; patterns that care about digits spell out their
// own lookarounds.
constexpr const char* kNoLetterBefore = "(?<![A-Za-zÄÖÜäöüß])";
constexpr const char* kNoLetterAfter = "(?![A-Za-zÄÖÜäöüß])";
// Holds one capture group, so each use shifts the group numbers after it. In spokenDecimal it is
// group 2 and the fraction is group 3, and the handlers read the groups by those numbers.
constexpr const char* kMarker = "([Pp]unkt|[Kk]omma|[Pp]oint|[Cc]omma)";

// Builds the word lists and regexes from the tables above, so a word added to a table reaches the
// patterns too. Members are filled in the constructor in dependency order: compoundPattern first,
// then bare and fraction, then the regexes that embed them.
struct Patterns {
    std::string compoundPattern;
    std::string bare;
    std::string fraction;
    Regex spokenDecimal{""};
    Regex spokenNumberChain{""};
    Regex trailingMarker{""};
    Regex versionTail{""};
    Regex clockTime{""};
    Regex bareWord{""};
    Regex fusedCompoundAnchored{""};
    std::vector<std::u32string> fusedPlainPieces;

    Patterns() {
        std::vector<std::string> stems;
        appendKeys(stems, compoundStems());
        std::vector<std::string> tensWords;
        appendKeys(tensWords, tens());
        // Non-capturing groups only: this text is pasted into larger patterns, and a capture here
        // would move the group numbers the handlers rely on.
        compoundPattern = "(?:" + alternation(stems) + ")und(?:" + alternation(tensWords) + ")";

        std::vector<std::string> bareWords;
        for (const auto& [word, unit] : units()) {
            if (unit.bareAllowed) bareWords.push_back(word);
        }
        appendKeys(bareWords, teens());
        appendKeys(bareWords, tens());
        // The compound is added as pattern text, far longer than any single word, so alternation()
        // puts it first and 'fünfundzwanzig' is tried before 'fünf'.
        bareWords.push_back(compoundPattern);
        bare = alternation(bareWords);

        // What may be said after a marker: units including "null", tens and compounds, but no
        // teens. 'drei Komma dreizehn' therefore does not match as a decimal.
        std::vector<std::string> fractionWords;
        appendKeys(fractionWords, units());
        appendKeys(fractionWords, tens());
        fractionWords.push_back(compoundPattern);
        fraction = alternation(fractionWords);

        const std::string ki = kNoLetterBefore;
        const std::string ko = kNoLetterAfter;
        const std::string marker = kMarker;
        spokenDecimal =
            Regex(ki + "([0-9]+|" + bare + ")[ \\t]+" + marker + "[ \\t]+(" + fraction + ")" + ko, Regex::kCaseless);
        // Needs at least two marker and number pairs after the first number, so three numbers in
        // all. 'eins Punkt zwei' is left to spokenDecimal, 'eins Punkt zwei Punkt drei' is a
        // chain.
        spokenNumberChain =
            Regex(ki + "([0-9]+|" + fraction + ")(?:[ \\t]+" + marker + "[ \\t]+([0-9]+|" + fraction + ")){2,}" + ko,
                  Regex::kCaseless);
        // A marker with no number after it, as in 'zehn Punkt'. The second lookahead leaves the
        // marker alone when a fraction word follows, and the letter check keeps 'Punkte' from
        // matching as 'Punkt'.
        trailingMarker = Regex(ki + "([0-9]+|" + bare + ")[ \\t]+" + marker + ko + "(?![ \\t]+(" + fraction + "))",
                               Regex::kCaseless);
        // A dotted number that ends in "Punkte" or "Kommas" and one single letter or digit, such
        // as 'eins Punkt zwei Punkte x'. The inner markers are non-capturing because the handler
        // splits the matched text instead of reading groups.
        versionTail = Regex(ki + "([0-9]+|" + fraction + ")[ \\t]+" + marker + "[ \\t]+([0-9]+|" + fraction + ")" +
                                "(?:[ \\t]+(?:[Pp]unkt|[Kk]omma|[Pp]oint|[Cc]omma)[ \\t]+([0-9]+|" + fraction + "))*" +
                                "[ \\t]+(?:[Pp]unkte|[Kk]ommas)[ \\t]+([A-Za-z0-9])(?![A-Za-z0-9])",
                            Regex::kCaseless);
        // Hour and minute accept any word or one to two digits; clockPart() decides afterwards
        // what is a number. 'acht Uhr morgens' matches here and is then turned down.
        clockTime = Regex(
            "(?<![A-Za-zÄÖÜäöüß0-9])([A-Za-zÄÖÜäöüß]+|[0-9]{1,2})[ \\t]+Uhr[ \\t]+([A-Za-zÄÖÜäöüß]+|[0-9]{1,2})"
            "(?![A-Za-zÄÖÜäöüß0-9])",
            Regex::kCaseless);
        bareWord = Regex(ki + "(" + bare + ")" + ko, Regex::kCaseless);
        // Matches lower case only, since fusedDecompositionLengths() passes text that is already
        // lowered. The anchor makes it test just the start of the remaining token.
        fusedCompoundAnchored = Regex("^(" + compoundPattern + ")");

        std::vector<std::string> plain;
        appendKeys(plain, units());
        appendKeys(plain, teens());
        appendKeys(plain, tens());
        plain.push_back("punkt");
        plain.push_back("komma");
        // Kept as UTF-32 so that piece lengths are code point counts, the same unit as the
        // positions in the decomposition.
        for (const auto& word : plain) fusedPlainPieces.push_back(text::toU32(word));
        // Longest first, so 'achtzehn' is taken as one piece rather than as 'acht' and 'zehn',
        // which would make splitFusedToken() break up an ordinary number word.
        std::stable_sort(fusedPlainPieces.begin(), fusedPlainPieces.end(),
                         [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
    }
};

// Built once on first use and then shared, since compiling these regexes for each call would be
// costly.
const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

// --- Word values ---------------------------------------------------------------------------------

std::optional<int> compoundValue(const std::string& word) {
    // Cuts at the first "und" and needs both halves to be known: 'vierundfünfzig' gives "vier" and
    // "fünfzig", so 4 + 50 = 54. 'hundert' also contains "und", but its first half "h" is no stem,
    // so it yields nothing.
    const std::string lower = text::toLower(word);
    const auto at = lower.find("und");
    if (at == std::string::npos) return std::nullopt;
    const auto stem = compoundStems().find(lower.substr(0, at));
    const auto ten = tens().find(lower.substr(at + 3));
    if (stem == compoundStems().end() || ten == tens().end()) return std::nullopt;
    return stem->second + ten->second;
}

// Wider than value(): it also accepts "null". The passes use it to see whether a neighbouring word
// continues the number. Plain "ein" does not count, since it is in none of the three tables.
bool isNumberWord(const std::string& word) {
    const std::string lower = text::toLower(word);
    return units().count(lower) || teens().count(lower) || tens().count(lower) || compoundValue(lower).has_value();
}

// The numeral for a word standing by itself. A numeral such as "12" is not in the tables and
// yields nothing, so callers that accept digits have to handle them first.
std::optional<int> value(const std::string& word) {
    const std::string lower = text::toLower(word);
    if (auto u = units().find(lower); u != units().end()) {
        if (u->second.bareAllowed) return u->second.value;
        // Returns here instead of falling through, so a unit that is not allowed bare stays a
        // word.
        return std::nullopt;
    }
    if (auto t = teens().find(lower); t != teens().end()) return t->second;
    if (auto t = tens().find(lower); t != tens().end()) return t->second;
    return compoundValue(lower);
}

// The digits a word adds after the decimal marker. A tens word gives its leading digit, so 'drei
// Komma zwanzig' becomes 3,2. Teens and compounds yield nothing.
std::optional<int> fractionDigit(const std::string& word) {
    const std::string lower = text::toLower(word);
    if (auto u = units().find(lower); u != units().end()) return u->second.value;
    if (auto t = tens().find(lower); t != tens().end()) return t->second / 10;
    return std::nullopt;
}

// Joins two words said after the marker. A unit before a tens word is added, 'fünf zwanzig' giving
// 5 + 20 = "25"; otherwise the digits are placed side by side, 'eins vier' giving "14" and
// 'zwanzig fünf' giving "25". Nothing is returned if either word has no fraction digit.
std::optional<std::string> fractionPairValue(const std::string& a, const std::string& b) {
    const std::string la = text::toLower(a);
    const std::string lb = text::toLower(b);
    const auto unit = units().find(la);
    const auto ten = tens().find(lb);
    if (unit != units().end() && ten != tens().end()) return std::to_string(unit->second.value + ten->second);
    const auto da = fractionDigit(la);
    const auto db = fractionDigit(lb);
    if (da && db) return std::to_string(*da) + std::to_string(*db);
    return std::nullopt;
}

bool allNumerals(const std::string& piece) {
    if (piece.empty()) return false;
    for (char32_t c : text::toU32(piece)) {
        if (!text::isDigit(c)) return false;
    }
    return true;
}

// One part of a dotted number. Unlike value() it accepts "null" as 0, and numerals pass unchanged,
// which keeps leading zeros. An unknown piece comes back as it is, so no part of a match gets
// lost.
std::string chainComponent(const std::string& piece) {
    if (allNumerals(piece)) return piece;
    const std::string lower = text::toLower(piece);
    if (auto u = units().find(lower); u != units().end()) return std::to_string(u->second.value);
    if (auto t = teens().find(lower); t != teens().end()) return std::to_string(t->second);
    if (auto t = tens().find(lower); t != tens().end()) return std::to_string(t->second);
    if (auto c = compoundValue(lower)) return std::to_string(*c);
    return piece;
}

// A word copied out of the text, with the byte offset just past it so that an edit can be
// stretched to cover it.
struct Word {
    std::string text;
    std::size_t end = 0;
};

// Skips blanks but stops at a line break, so a number is not continued on the next line; there the
// word found is empty, which is no number word. Punctuation stays attached to the word.
std::optional<Word> nextWord(std::string_view s, std::size_t from) {
    std::size_t p = from;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p >= s.size()) return std::nullopt;
    std::size_t e = p;
    while (e < s.size() && s[e] != ' ' && s[e] != '\t' && s[e] != '\n') ++e;
    return Word{std::string(s.substr(p, e - p)), e};
}

// The last space-separated word before `at` is a number word: the match continues a longer number.
bool previousWordIsNumber(std::string_view s, std::size_t at) {
    std::size_t e = at;
    while (e > 0 && s[e - 1] == ' ') --e;
    if (e == 0) return false;
    std::size_t b = e;
    while (b > 0 && s[b - 1] != ' ') --b;
    return isNumberWord(std::string(s.substr(b, e - b)));
}

// Splits a match at runs of spaces or tabs without producing empty pieces, since the patterns
// allow several blanks between words.
std::vector<std::string> blankPieces(std::string_view s) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t e = i;
        while (e < s.size() && s[e] != ' ' && s[e] != '\t') ++e;
        if (e > i) pieces.emplace_back(s.substr(i, e - i));
        i = e;
    }
    return pieces;
}

// "halb acht", "viertel vor acht", "dreiviertel acht": the number word names the hour to come.
bool followsHalfHourWord(std::string_view s, std::size_t at) {
    std::size_t e = at;
    while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    // Without a blank before the number there is no separate word to look at.
    if (e == at) return false;
    // Sixteen bytes are enough for the longest phrase, "viertel nach" with twelve. The loop below
    // moves the cut back to the start of a UTF-8 character, so toLower() is not handed half of
    // one.
    std::size_t b = e > 16 ? e - 16 : 0;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    const std::string tail = text::toLower(s.substr(b, e - b));
    for (const char* word : {"halb", "viertel vor", "viertel nach", "dreiviertel"}) {
        if (text::endsWith(tail, word)) return true;
    }
    return false;
}

// English text may hold the word "elf" ('Buy an elf costume'): it is 11 only amid more German than
// English words.
bool readsAsEnglish(std::string_view s) {
    static const char* const kEnglish[] = {"the",  "a",    "is",  "are",  "were", "of",  "and", "to",   "with",
                                           "this", "that", "my",  "your", "it",   "you", "he",  "she",  "they",
                                           "we",   "have", "has", "i",    "on",   "at",  "for", "from", "be"};
    static const char* const kGerman[] = {
        "der",  "das",  "und",  "ist", "sind",  "ein",    "eine", "einen", "mit",     "zu",      "von",
        "ich",  "du",   "er",   "sie", "wir",   "nicht",  "auf",  "für",   "den",     "dem",     "des",
        "im",   "es",   "habe", "wie", "uhr",   "uns",    "bin",  "hat",   "haben",   "oder",    "aber",
        "auch", "noch", "nach", "bei", "jahre", "jahren", "tage", "tagen", "minuten", "stunden", "um"};
    // Counts common function words of both languages. In 'Wir sind elf' two German words stand
    // against none in English, so the word is read as 11.
    int english = 0;
    int german = 0;
    for (const auto& segment : text::words(s)) {
        const std::string w = text::toLower(segment.text);
        for (const char* e : kEnglish) english += w == e;
        for (const char* g : kGerman) german += w == g;
    }
    // A tie counts as English, so a text with none of the listed words keeps "elf" as a word.
    return english >= german;
}

// A cheap substring test that lets most other text skip the regex passes. "zig" and "ßig" cover
// the tens and the compounds ending in them, "zehn" covers the teens. A false hit merely costs the
// passes, which then decide for themselves.
bool mayHoldGermanNumber(std::string_view s) {
    const std::string lower = text::toLower(s);
    static const char* const kStems[] = {"null",   "eins",  "zwei",  "drei",  "vier",  "fünf",  "sechs",
                                         "sieben", "acht",  "neun",  "zehn",  "elf",   "zwölf", "zig",
                                         "ßig",    "punkt", "komma", "point", "comma", "uhr"};
    for (const char* stem : kStems) {
        if (lower.find(stem) != std::string::npos) return true;
    }
    return false;
}

// --- Fused tokens ----------------------------------------------------------------------------------

using Memo = std::map<std::size_t, std::optional<std::vector<std::size_t>>>;

// Finds piece lengths that cover chars from position i to its end, or nothing if that cannot be
// done. An empty list means the end was reached, which is success and differs from no value. The
// memo is keyed by position only, so it belongs to a single token.
std::optional<std::vector<std::size_t>> fusedDecompositionLengths(const std::u32string& chars, std::size_t i,
                                                                  Memo& memo) {
    if (i == chars.size()) return std::vector<std::size_t>{};
    if (auto known = memo.find(i); known != memo.end()) return known->second;
    std::optional<std::vector<std::size_t>> result;
    const std::string rest = text::toUtf8(std::u32string_view(chars).substr(i));
    // The compound is tried before the plain pieces: in 'fünfundzwanzigkommadrei' the piece 'fünf'
    // would leave 'und…', and no plain piece starts with "und".
    if (auto m = patterns().fusedCompoundAnchored.search(rest); m && m->end() > 0) {
        // The regex reports bytes while positions here are code points, so the match length has to
        // be converted.
        const std::size_t d = text::codePointCount(std::string_view(rest).substr(0, m->end()));
        if (auto more = fusedDecompositionLengths(chars, i + d, memo)) {
            more->insert(more->begin(), d);
            result = std::move(more);
        }
    }
    if (!result) {
        for (const auto& piece : patterns().fusedPlainPieces) {
            if (chars.compare(i, piece.size(), piece) != 0) continue;
            if (auto more = fusedDecompositionLengths(chars, i + piece.size(), memo)) {
                more->insert(more->begin(), piece.size());
                result = std::move(more);
                break;
            }
        }
    }
    // Failures are stored as well, so a position that cannot be completed is worked out once
    // however many ways lead to it.
    memo[i] = result;
    return result;
}

// Breaks a token such as 'zweipunktfünf' into 'zwei', 'punkt', 'fünf' so that the later patterns,
// which expect blanks, can read it. The token has to consist of known pieces entirely; one with
// attached punctuation is left alone.
std::optional<std::vector<std::string>> splitFusedToken(const std::string& token) {
    if (token.empty()) return std::nullopt;
    const std::u32string original = text::toU32(token);
    const std::u32string lower = text::toU32(text::toLower(token));
    // Lengths are found on the lowered text and applied to the original. If lowering changes the
    // number of code points, the two no longer line up and the token is not split.
    if (lower.size() != original.size()) return std::nullopt;
    Memo memo;
    const auto lengths = fusedDecompositionLengths(lower, 0, memo);
    // A single piece is an ordinary number word and needs no split.
    if (!lengths || lengths->size() < 2) return std::nullopt;
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (std::size_t length : *lengths) {
        // Cut from the original spelling, so capitals survive for the later test that tells nouns
        // from numbers.
        pieces.push_back(text::toUtf8(std::u32string_view(original).substr(at, length)));
        at += length;
    }
    return pieces;
}

// --- Whole number phrases ----------------------------------------------------------------------------
//
// 'zwei hundert vier und fünfzig' is 254, not '2 hundert 4 und 50': a number said in several words
// through "hundert", "tausend" or a spaced "und" is written whole before the one-word passes run.

struct PhraseWord {
    std::string lower;
    std::size_t begin = 0;
    std::size_t end = 0;
    // A part of a number written as one word ('zwei' of 'zweihundertfünfzig'): the parts before and
    // after it in that word follow without a blank.
    bool joinsPrevious = false;
    bool joinsNext = false;
};

// Counts each byte from 0x80 up as a letter, which keeps umlauts inside a word without decoding
// UTF-8.
bool isPhraseLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }

// The parts of a number written as one word with its hundreds or thousands ('zweihundertfünfzig',
// 'zwanzigtausend', 'einhundertundeins'), longest first; none unless the word is made of them entirely
// and holds "hundert" or "tausend".
std::optional<std::vector<std::string>> scaleWordParts(const std::string& lower) {
    // Longest first, so 'dreizehntausend' splits into 'dreizehn' and 'tausend', not into 'drei',
    // 'zehn' and 'tausend', which would not read as 13000. "ein" is added because units() has only
    // "eins", and "null" is left out.
    static const std::vector<std::string> kParts = [] {
        std::vector<std::string> parts = {"hundert", "tausend", "und", "ein"};
        for (const auto& [word, unit] : units()) {
            if (unit.value > 0) parts.push_back(word);
        }
        appendKeys(parts, teens());
        appendKeys(parts, tens());
        std::stable_sort(parts.begin(), parts.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        return parts;
    }();
    if (lower.find("hundert") == std::string::npos && lower.find("tausend") == std::string::npos) return std::nullopt;
    // Longest parts first; a position that led nowhere once is not tried again.
    std::vector<std::string> parts;
    // One flag for each byte position, with one extra for the end, which keeps the backtracking
    // from repeating failed branches.
    std::vector<bool> deadEnd(lower.size() + 1, false);
    std::function<bool(std::size_t)> from = [&](std::size_t at) {
        if (at == lower.size()) return true;
        if (deadEnd[at]) return false;
        for (const std::string& part : kParts) {
            if (lower.compare(at, part.size(), part) != 0) continue;
            // Pushed before the recursion and popped when it fails, so after a success parts holds
            // exactly the path that covers the word.
            parts.push_back(part);
            if (from(at + part.size())) return true;
            parts.pop_back();
        }
        deadEnd[at] = true;
        return false;
    };
    // A bare 'hundert' or 'tausend' is one part and stays an ordinary word.
    if (!from(0) || parts.size() < 2) return std::nullopt;
    return parts;
}

// Words of letters separated by blanks only; any other character ends a phrase. A number written as
// one word is read in its parts, as the same number said in several words is.
std::vector<PhraseWord> phraseWords(const std::string& s) {
    std::vector<PhraseWord> words;
    std::size_t i = 0;
    while (i < s.size()) {
        if (!isPhraseLetter(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        std::size_t e = i;
        bool ascii = true;
        while (e < s.size() && isPhraseLetter(static_cast<unsigned char>(s[e]))) {
            ascii = ascii && static_cast<unsigned char>(s[e]) < 0x80;
            ++e;
        }
        std::string word = s.substr(i, e - i);
        // Pure ASCII words are lowered in place; text::toLower() is needed only where bytes from
        // 0x80 up occur.
        if (ascii) {
            for (auto& ch : word) ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        } else {
            word = text::toLower(word);
        }
        // Part offsets are counted from the start of the source word, so they are valid only if
        // lowering kept its byte length. Otherwise the word is kept whole.
        const auto parts = word.size() == e - i ? scaleWordParts(word) : std::nullopt;
        if (parts) {
            std::size_t at = i;
            for (std::size_t k = 0; k < parts->size(); ++k) {
                const std::string& part = (*parts)[k];
                // Neighbouring parts touch each other, so the two flags, not a blank, mark them as
                // connected. The first part has no joinsPrevious and the last has no joinsNext.
                words.push_back({part, at, at + part.size(), k > 0, k + 1 < parts->size()});
                at += part.size();
            }
        } else {
            words.push_back({std::move(word), i, e});
        }
        i = e;
    }
    return words;
}

// True if only spaces or tabs lie between two words. Punctuation or a line break ends the phrase,
// and words that touch give false, which is why joined() looks at joinsNext first.
bool blankBetween(const std::string& s, const PhraseWord& a, const PhraseWord& b) {
    if (b.begin <= a.end) return false;
    for (std::size_t k = a.end; k < b.begin; ++k) {
        if (s[k] != ' ' && s[k] != '\t') return false;
    }
    return true;
}

// Accepts "ein" and "eine" as 1, which value() does not, because before "hundert" or "und" they
// count rather than serve as an article.
std::optional<int> unitWordValue(const std::string& lower) {  // 1 to 9
    if (lower == "ein" || lower == "eine") return 1;
    const auto u = units().find(lower);
    if (u == units().end() || u->second.value < 1 || u->second.value > 9) return std::nullopt;
    return u->second.value;
}

// Result of reading one phrase. next is an index into the word list, not a byte offset, and lies
// past at least one word in a successful reading, so next - 1 is a valid index.
struct PhraseReading {
    long value = 0;
    std::size_t next = 0;  // index of the first word after the phrase
    bool spoken = false;   // holds a number word other than 'ein' and the scale words
};

// Recursive descent over the word list: number() handles thousands and builds on below1000(),
// which builds on below100(). Nothing is consumed or changed, so a reading can be tried and
// dropped. It keeps references, so the text and the words have to outlive it.
class PhraseReader {
public:
    PhraseReader(const std::string& s, const std::vector<PhraseWord>& words) : s_(s), w_(words) {}

    // Below 100, from word i: one word, or a unit, "und" and a tens word.
    std::optional<PhraseReading> below100(std::size_t i) const {
        if (i >= w_.size()) return std::nullopt;
        const std::string& lower = w_[i].lower;
        // Tried before the single word, so 'vier und fünfzig' is 54 rather than 4 with the rest
        // left over. "ein" is fine here, 'ein und zwanzig' being 21.
        if (joined(i, 2)) {
            if (const auto unit = unitWordValue(lower); unit && lower != "eine" && w_[i + 1].lower == "und") {
                if (const auto ten = tens().find(w_[i + 2].lower); ten != tens().end()) {
                    return PhraseReading{*unit + ten->second, i + 3, true};
                }
            }
        }
        // Alone these are articles, so 'ein' is not read as 1 at this level.
        if (lower == "ein" || lower == "eine") return std::nullopt;
        const auto v = value(lower);
        if (!v) return std::nullopt;
        return PhraseReading{*v, i + 1, true};
    }

    // Below 10000: [unit, teen or tens] "hundert" ["und"] [below 100], or below 100. A teen or tens
    // word before "hundert" counts hundreds as a year or a price is said ('neunzehn hundert' 1900).
    std::optional<PhraseReading> below1000(std::size_t i) const {
        if (i >= w_.size()) return std::nullopt;
        PhraseReading r{0, i, false};
        if (const auto unit = unitWordValue(w_[i].lower); unit && joined(i, 1) && w_[i + 1].lower == "hundert") {
            // 'ein hundert' does not count as spoken, so without further number words it is left
            // as written.
            r = {*unit * 100L, i + 2, w_[i].lower != "ein" && w_[i].lower != "eine"};
        } else if (const auto many = hundredsCount(i); many && joined(i, 1) && w_[i + 1].lower == "hundert") {
            r = {*many * 100L, i + 2, true};
        } else if (w_[i].lower == "hundert") {
            r = {100, i + 1, false};
        } else {
            return below100(i);
        }
        return withRest(r, 100);
    }

    // Reads the longest number starting at word i, up to 999999: a head below 1000 times a
    // thousand, plus a rest below 1000. 'zwanzig tausend fünf hundert' gives 20 * 1000, then 500,
    // so 20500. Without "tausend" the head is returned as it is.
    std::optional<PhraseReading> number(std::size_t i) const {
        std::optional<PhraseReading> head = below1000(i);
        PhraseReading r{0, i, false};
        // A head such as 'neunzehn hundert' (1900) is not multiplied by a following "tausend".
        if (head && head->value < 1000 && head->next < w_.size() && joined(head->next - 1, 1) &&
            w_[head->next].lower == "tausend") {
            r = {head->value * 1000, head->next + 1, head->spoken};
        } else if (!head && i < w_.size() && w_[i].lower == "tausend") {
            r = {1000, i + 1, false};
        } else if (!head && oneThousand(i)) {  // 'ein tausend': "ein" alone is no number, before "tausend" it is 1
            r = {1000, i + 2, false};
        } else {
            return head;
        }
        if (r.next < w_.size() && joined(r.next - 1, 1)) {
            // "und" is stepped over only tentatively. If no usable rest follows, r is returned
            // with next still before the "und", so the conjunction stays in the text.
            std::size_t at = r.next;
            if (w_[at].lower == "und" && joined(at, 1)) ++at;
            if (const auto rest = below1000(at); rest && rest->value < 1000 && !scaleFollows(rest->next)) {
                return PhraseReading{r.value + rest->value, rest->next, r.spoken || rest->spoken};
            }
        }
        return r;
    }

private:
    const std::string& s_;
    const std::vector<PhraseWord>& w_;

    // Words i .. i + count are each one blank run apart.
    bool joined(std::size_t i, std::size_t count) const {
        // Also the bounds check for the callers: once joined(i, n) holds, the words up to i + n
        // may be read.
        if (i + count >= w_.size()) return false;
        for (std::size_t k = i; k < i + count; ++k) {
            if (!w_[k].joinsNext && !blankBetween(s_, w_[k], w_[k + 1])) return false;
        }
        return true;
    }

    // Adds the part below 100 after the hundreds, with or without "und". If there is none, the
    // hundreds are returned unchanged and a trailing "und" is not consumed.
    PhraseReading withRest(PhraseReading r, long limit) const {
        if (r.next >= w_.size() || !joined(r.next - 1, 1)) return r;
        std::size_t at = r.next;
        if (w_[at].lower == "und" && joined(at, 1)) ++at;
        // 'hundert fünfzig tausend' is 150 thousand; 'zwei hundert und drei hundert' is two numbers.
        if (const auto rest = below100(at); rest && rest->value < limit && !hundredFollows(rest->next)) {
            return PhraseReading{r.value + rest->value, rest->next, true};
        }
        return r;
    }

    bool hundredFollows(std::size_t next) const {
        return next < w_.size() && joined(next - 1, 1) && w_[next].lower == "hundert";
    }

    // A teen or a tens word, or 10 to 12, as the count of hundreds.
    std::optional<long> hundredsCount(std::size_t i) const {
        const std::string& lower = w_[i].lower;
        if (const auto t = teens().find(lower); t != teens().end()) return t->second;
        if (const auto t = tens().find(lower); t != tens().end()) return t->second;
        if (const auto u = units().find(lower); u != units().end() && u->second.value >= 10) return u->second.value;
        return std::nullopt;
    }

    bool oneThousand(std::size_t i) const {
        return i < w_.size() && (w_[i].lower == "ein" || w_[i].lower == "eine") && joined(i, 1) &&
               w_[i + 1].lower == "tausend";
    }

    // 'zwei hundert und drei hundert': the rest would be the head of the next number.
    bool scaleFollows(std::size_t next) const {
        return next < w_.size() && joined(next - 1, 1) && (w_[next].lower == "hundert" || w_[next].lower == "tausend");
    }
};

// Whether a phrase of several number words may be here at all: each one holds one of these words.
bool mayHoldPhrase(const std::string& s) {
    for (const char* word : {"und", "Und", "UND", "hundert", "Hundert", "HUNDERT", "tausend", "Tausend", "TAUSEND"}) {
        if (s.find(word) != std::string::npos) return true;
    }
    return false;
}

// German writers group from 10.000 up with a dot, as prices are written ('20.000 Euro'); '1200 Euro'
// and years stay whole.
std::string germanGrouped(long value) {
    const std::string digits = std::to_string(value);
    if (value < 10000) return digits;
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // A dot goes in wherever the number of digits left is a multiple of three: for 20500 that
        // is at k = 2 with three left, giving '20.500'.
        if (k > 0 && (digits.size() - k) % 3 == 0) out += '.';
        out += digits[k];
    }
    return out;
}

// 'Postleitzahl zehn tausend einhundert siebzehn', 'Kundennummer ...', 'Nr. ...': a number the phrase
// of such a word names is an identifier, written without the thousands dot ('10117'). The phrase runs
// back over linking words and names ('Die PLZ von Berlin-Mitte ist …'); a verb, a number the identifier
// took already or another clause ends it ('Nummer zwei kostet fünfzehntausend Euro').
bool afterIdentifierNoun(const std::string& s, std::size_t begin) {
    static const std::set<std::string> kLinks = {"ist",  "lautet", "lauten", "sind",  "war",    "heißt", "von",
                                                 "vom",  "der",    "des",    "die",   "das",    "dem",   "den",
                                                 "mein", "meine",  "meiner", "unser", "unsere", "ihr",   "ihre",
                                                 "sein", "seine",  "dein",   "deine", "neue",   "alte",  "genaue"};
    constexpr int kLongestPhrase = 6;  // words between the number and its identifier noun
    std::vector<std::string> before = text::split(std::string_view(s).substr(0, begin), " ");
    int looked = 0;
    for (auto it = before.rbegin(); it != before.rend() && looked < kLongestPhrase; ++it) {
        if (it->empty()) continue;
        ++looked;
        // The word is lowered for the comparisons, while the unlowered *it is kept for the test on
        // a capital letter further down.
        std::string word = text::toLower(*it);
        while (!word.empty() && word.back() == ':') word.pop_back();
        // Tested before the punctuation check, since the dot of 'Nr.' would otherwise end the
        // search.
        if (word == "postleitzahl" || word == "plz" || word == "nr" || word == "nr.") return true;
        if (text::endsWith(word, "nummer")) return true;  // also "Kundennummer", "Rechnungsnummer"
        if (word.empty() || std::string_view(",.;!?").find(word.back()) != std::string_view::npos) return false;
        if (std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        // A capitalised word counts as a name and is passed over; a lower-case word has to be a
        // listed link. Thus "kostet" in 'Nummer zwei kostet …' stops the walk.
        const bool name = (*it)[0] >= 'A' && (*it)[0] <= 'Z';
        if (!name && !kLinks.count(word)) return false;
    }
    return false;
}

// Replaces numbers made of several words or parts by numerals. Single number words are left for
// the later passes, which know about decimals, clock times and nouns.
std::string applyPhrases(const std::string& s) {
    if (!mayHoldPhrase(s)) return s;
    const std::vector<PhraseWord> words = phraseWords(s);
    const PhraseReader reader(s, words);
    BackwardEdits edits;
    std::vector<TextEdit> found;
    for (std::size_t i = 0; i < words.size();) {
        if (words[i].joinsPrevious) {  // a number written as one word is read whole or not at all
            ++i;
            continue;
        }
        const auto r = reader.number(i);
        // True when the reading covers more than one entry of words, whether blanks separate them
        // or they are parts of one written word.
        const bool spaced = r && r->next > i + 1;
        const bool afterZwischen = i > 0 && words[i - 1].lower == "zwischen";  // 'zwischen fünf und zwanzig' is a range
        // A reading that ends inside a one-word number is refused, so no half of a word is
        // replaced. A refused reading is skipped as a whole, so its tail is not read as a new
        // number: after 'zwischen', 'fünf und zwanzig' does not become 25.
        if (!spaced || !r->spoken || afterZwischen || words[r->next - 1].joinsNext) {
            i += spaced ? r->next - i : 1;
            continue;
        }
        const bool identifier = afterIdentifierNoun(s, words[i].begin);
        const std::string digits = identifier ? std::to_string(r->value) : germanGrouped(r->value);
        found.push_back({words[i].begin, words[r->next - 1].end, digits});
        i = r->next;
    }
    // Found from left to right but handed over from right to left, the order BackwardEdits is
    // given in eachMatchBackward() too.
    for (auto it = found.rbegin(); it != found.rend(); ++it) edits.add(std::move(*it));
    return edits.applyTo(s);
}

// --- Passes ------------------------------------------------------------------------------------------

template <typename Handler>
std::string eachMatchBackward(const Regex& pattern, const std::string& input, Handler handle) {
    const auto matches = pattern.searchAll(input);
    if (matches.empty()) return input;
    BackwardEdits edits;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        if (auto edit = handle(*it)) edits.add(std::move(*edit));
    }
    return edits.applyTo(input);
}

std::string separatorOf(const std::string& marker) {
    const std::string lower = text::toLower(marker);
    return lower == "punkt" || lower == "point" ? "." : ",";
}

// Writes 'eins Punkt zwei Punkte x' as '1.2.x'. The parts are joined with dots even where "Komma"
// was said.
std::string applyVersionTails(const std::string& s) {
    return eachMatchBackward(patterns().versionTail, s, [&](const Regex::Match& m) -> std::optional<TextEdit> {
        if (previousWordIsNumber(s, m.begin())) return std::nullopt;
        std::vector<std::string> pieces = blankPieces(m.str(s));
        if (pieces.size() < 3) return std::nullopt;
        const std::string tail = pieces.back();
        // Drops the "Punkte" or "Kommas" and the tail character, which is added again at the end.
        // The markers left between the numbers are filtered out in the loop.
        pieces.resize(pieces.size() - 2);
        std::vector<std::string> components;
        for (const auto& piece : pieces) {
            if (!isMarker(text::toLower(piece))) components.push_back(chainComponent(piece));
        }
        return TextEdit{m.begin(), m.end(), text::join(components, ".") + "." + tail};
    });
}

// Three or more numbers with markers between them become one dotted number, 'eins Punkt zwei Punkt
// drei' giving '1.2.3'. A number word directly before or after makes the grouping unclear, and the
// text is kept.
std::string applyChains(const std::string& s) {
    return eachMatchBackward(patterns().spokenNumberChain, s, [&](const Regex::Match& m) -> std::optional<TextEdit> {
        if (previousWordIsNumber(s, m.begin())) return std::nullopt;
        if (auto next = nextWord(s, m.end()); next && isNumberWord(next->text)) return std::nullopt;
        std::vector<std::string> components;
        for (const auto& piece : blankPieces(m.str(s))) {
            if (!isMarker(text::toLower(piece))) components.push_back(chainComponent(piece));
        }
        return TextEdit{m.begin(), m.end(), text::join(components, ".")};
    });
}

// Writes 'drei Komma eins vier' as '3,14'. The match covers one fraction word; a second one is
// looked up behind it, and spanEnd grows to take it in.
std::string applyDecimals(const std::string& s) {
    return eachMatchBackward(patterns().spokenDecimal, s, [&](const Regex::Match& m) -> std::optional<TextEdit> {
        if (previousWordIsNumber(s, m.begin())) return std::nullopt;
        const std::string integerPart = m.str(s, 1);
        std::string integerText;
        if (allNumerals(integerPart)) {
            integerText = integerPart;
        } else if (auto v = value(integerPart)) {
            integerText = std::to_string(*v);
        } else {
            return std::nullopt;
        }
        const std::string f = m.str(s, 3);
        const auto compound = compoundValue(f);
        std::size_t spanEnd = m.end();
        std::optional<std::string> w;
        // A compound such as 'fünfundzwanzig' already gives both digits, so no second word is
        // taken with it.
        if (!compound) {
            if (auto next = nextWord(s, m.end()); next && isNumberWord(next->text)) {
                w = next->text;
                spanEnd = next->end;
            }
        }
        // One more number word after the fraction means a longer sequence that cannot be divided
        // with certainty, so nothing is replaced.
        if (auto next = nextWord(s, spanEnd); next && isNumberWord(next->text)) return std::nullopt;
        std::optional<std::string> fractionText;
        if (compound) {
            fractionText = std::to_string(*compound);
        } else if (w) {
            fractionText = fractionPairValue(f, *w);
            // A following word that pairs with nothing (a teen, a compound) is not swallowed: the
            // decimal ends at its fraction word and that word stays as spoken.
            if (!fractionText) spanEnd = m.end();
        }
        if (!fractionText) {
            const auto digit = fractionDigit(f);
            if (!digit) return std::nullopt;
            fractionText = std::to_string(*digit);
        }
        return TextEdit{m.begin(), spanEnd, integerText + separatorOf(m.str(s, 2)) + *fractionText};
    });
}

// Turns 'zehn Punkt' into '10.'. A numeral before the marker yields no value(), so '10 Punkt' is
// not changed here.
std::string applyTrailingMarkers(const std::string& s) {
    return eachMatchBackward(patterns().trailingMarker, s, [&](const Regex::Match& m) -> std::optional<TextEdit> {
        if (previousWordIsNumber(s, m.begin())) return std::nullopt;
        const auto v = value(m.str(s, 1));
        if (!v) return std::nullopt;
        const std::string separator = separatorOf(m.str(s, 2));
        // If the text already has the same mark right after the spoken one, only the number is
        // written, so the mark is not doubled.
        const bool separatorFollows = m.end() < s.size() && s.compare(m.end(), 1, separator) == 0;
        return TextEdit{m.begin(), m.end(), std::to_string(*v) + (separatorFollows ? "" : separator)};
    });
}

// Reads an hour or a minute up to limit from numerals or a number word. The pattern admits at most
// two digits, so stoi cannot overflow. Nothing is returned for an ordinary word or a value above
// the limit.
std::optional<int> clockPart(const std::string& part, int limit) {
    std::optional<int> v;
    if (!part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // "ein" needs its own case below because value() knows only "eins", while the hour is said
        // as 'ein Uhr zehn', giving 1:10.
        v = std::stoi(part);
    } else if (text::toLower(part) == "ein") {
        v = 1;
    } else {
        v = value(part);
    }
    if (!v || *v > limit) return std::nullopt;
    return v;
}

std::string applyClocks(const std::string& s) {
    return eachMatchBackward(patterns().clockTime, s, [&](const Regex::Match& m) -> std::optional<TextEdit> {
        const auto hour = clockPart(m.str(s, 1), 24);
        const auto minute = clockPart(m.str(s, 2), 59);
        if (!hour || !minute) return std::nullopt;
        // Minutes are padded to two digits: 'acht Uhr fünf' becomes '8:05 Uhr'. The hour is not
        // padded.
        const std::string mm = (*minute < 10 ? "0" : "") + std::to_string(*minute);
        return TextEdit{m.begin(), m.end(), std::to_string(*hour) + ":" + mm + " Uhr"};
    });
}

// A number word with a capital inside a sentence is a noun ('Gib Acht', 'eine Eins im Zeugnis'):
// German writes the number itself in lower case there.
bool isNounInSentence(const std::string& s, std::size_t begin, const std::string& word) {
    if (word.empty() || word[0] < 'A' || word[0] > 'Z') return false;
    std::size_t at = begin;
    while (at > 0 && (s[at - 1] == ' ' || s[at - 1] == '\t')) --at;
    // At the start of the text or after one of the marks below a capital says nothing about the
    // word class, so 'Acht Leute' may become '8 Leute'.
    if (at == 0) return false;
    const char before = s[at - 1];
    return before != '.' && before != '!' && before != '?' && before != ':' && before != '\n' && before != '"';
}

// Converts the single number words the earlier passes left. original is the text before any pass,
// so the language is judged on the words as they came in.
std::string applyBareWords(const std::string& s, std::string_view original) {
    std::optional<bool> english;  // decided on the first "elf" only
    return eachMatchBackward(patterns().bareWord, s, [&](const Regex::Match& m) -> std::optional<TextEdit> {
        if (followsHalfHourWord(s, m.begin())) return std::nullopt;
        const std::string word = m.str(s, 1);
        if (isNounInSentence(s, m.begin(), word)) return std::nullopt;
        if (text::toLower(word) == "elf") {
            if (!english) english = readsAsEnglish(original);
            if (*english) return std::nullopt;
        }
        const auto v = value(word);
        if (!v) return std::nullopt;
        return TextEdit{m.begin(), m.end(), std::to_string(*v)};
    });
}

// 'um neunzehn hundert Uhr' is an hour, not the year 1900: hundreds before "Uhr" are written as the
// clock time '19:00 Uhr'.
std::string applyHundredHours(const std::string& s) {
    static const text::Regex pattern(
        "(?<![0-9A-Za-z\\x{00C4}\\x{00D6}\\x{00DC}\\x{00E4}\\x{00F6}\\x{00FC}\\x{00DF}.,:])([0-9]{1,2})([0-9]{2})([ "
        "\\t]+Uhr)"
        "(?![0-9A-Za-z\\x{00C4}\\x{00D6}\\x{00DC}\\x{00E4}\\x{00F6}\\x{00FC}\\x{00DF}])");
    std::string out;
    std::size_t copied = 0;
    for (const auto& m : pattern.searchAll(s)) {
        const int hour = std::stoi(m.str(s, 1));
        const int minute = std::stoi(m.str(s, 2));
        // Hour 24 is allowed only with minute 00. Skipped matches are not lost: copied stays where
        // it is, and the next append carries them over.
        if (hour > 24 || minute > 59 || (hour == 24 && minute > 0)) continue;
        out.append(s, copied, m.begin() - copied);
        out += std::to_string(hour) + ":" + m.str(s, 2) + m.str(s, 3);
        copied = m.end();
    }
    out.append(s, copied, std::string::npos);
    return out;
}

// 'neunzehn Euro neunundneunzig' is the price 19,99 Euro: cents said after the euros end the amount,
// so the end of the text, a mark or "Cent" follows them. Before another word the number belongs to
// it ('zehn Euro zwanzig Mal') and stays as said.
std::string applyEuroCents(const std::string& s) {
    // Returns before the pattern below is compiled, which most texts never need.
    if (text::toLower(s).find("euro") == std::string::npos) return s;
    static const text::Regex pattern = [] {
        const std::string bare = "(" + patterns().bare + ")";
        // The amount may already be digits, also grouped ones, as applyPhrases() may have written
        // it: '1.200 Euro fünfzig' becomes '1.200,50 Euro'. The cents have to be a word still, so
        // this pass belongs before applyBareWords().
        return text::Regex("(?<![\\p{L}\\p{N}.,])([0-9]{1,3}(?:\\.[0-9]{3})+|[0-9]+|" + patterns().bare +
                               ")[ \\t]+Euro[ \\t]+" + bare + "(?![\\p{L}\\p{N}])",
                           text::Regex::kCaseless);
    }();
    return eachMatchBackward(pattern, s, [&](const Regex::Match& m) -> std::optional<TextEdit> {
        const std::string amountWord = m.str(s, 1);
        std::string amount = amountWord;
        if (!std::isdigit(static_cast<unsigned char>(amountWord[0]))) {
            const auto v = value(amountWord);
            if (!v) return std::nullopt;
            amount = std::to_string(*v);
        }
        const auto cents = value(m.str(s, 2));
        if (!cents || *cents < 1 || *cents > 99) return std::nullopt;
        std::size_t end = m.end();
        std::size_t at = end;
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
        // Four bytes hold at least one whole UTF-8 character, and only the first character is
        // looked at.
        const std::u32string next = text::toU32(std::string_view(s).substr(at, 4));
        if (!next.empty() && (text::isLetter(next[0]) || text::isDigit(next[0]))) {
            static const text::Regex cent("Cent(?![\\p{L}\\p{N}])", text::Regex::kCaseless);
            const auto word = cent.search(std::string_view(s).substr(at));
            // The search runs over the rest of the text, so a later "Cent" is no use: it has to be
            // the very next word. In that case it is swallowed, and 'zehn Euro fünf Cent' becomes
            // '10,05 Euro'.
            if (!word || word->begin() != 0) return std::nullopt;
            end = at + word->end();
        }
        return TextEdit{m.begin(), end, amount + "," + (*cents < 10 ? "0" : "") + std::to_string(*cents) + " Euro"};
    });
}

// 'null eins sieben zwei' is a number read out digit by digit (a telephone number, a code): three or
// more digit words one blank apart are written as one run of digits, '0172', never 'null 1 7 2'.
std::string applyReadOutDigits(const std::string& s) {
    static const std::map<std::string, char> kDigits = {{"null", '0'},   {"eins", '1'}, {"zwei", '2'}, {"zwo", '2'},
                                                        {"drei", '3'},   {"vier", '4'}, {"fünf", '5'}, {"sechs", '6'},
                                                        {"sieben", '7'}, {"acht", '8'}, {"neun", '9'}};
    static const text::Regex pattern = [] {
        std::string words;
        for (const auto& [word, digit] : kDigits) words += (words.empty() ? "" : "|") + word;
        // Exactly one space is allowed between the words, so the split on " " below yields digit
        // words only. The repeat of two or more sets the minimum of three digits.
        return text::Regex("(?<![\\p{L}\\p{N}])(?:" + words + ")(?: (?:" + words + ")){2,}(?![\\p{L}\\p{N}])",
                           text::Regex::kCaseless);
    }();
    std::string out;
    std::size_t copied = 0;
    for (const auto& m : pattern.searchAll(s)) {
        out.append(s, copied, m.begin() - copied);
        // at() would throw for an unknown word; the pattern is built from the same map, so what it
        // matches is a key once lowered.
        for (const std::string& word : text::split(m.str(s), " ")) out += kDigits.at(text::toLower(word));
        copied = m.end();
    }
    out.append(s, copied, std::string::npos);
    return out;
}

}  // namespace

std::string GermanNumberNormalizer::apply(std::string_view input) {
    // Returns the input unchanged, without the split and join below.
    if (!mayHoldGermanNumber(input)) return std::string(input);
    std::vector<std::string> pieces = text::split(input, " ");
    for (auto& piece : pieces) {
        // Fused tokens are opened up first, because the patterns of the later passes expect blanks
        // between numbers and markers.
        if (auto split = splitFusedToken(piece)) piece = text::join(*split, " ");
    }
    std::string s = text::join(pieces, " ");
    s = applyPhrases(s);
    // Version tails, chains and decimals run from the longest form to the shortest. If decimals
    // came first, 'eins Punkt zwei Punkt drei' would turn into '1.2 Punkt drei' and the chain
    // would be lost.
    s = applyVersionTails(s);
    s = applyChains(s);
    s = applyDecimals(s);
    // Follows the decimals, so a marker between two numbers has had its turn as a decimal point
    // before single markers are looked at.
    s = applyTrailingMarkers(s);
    s = applyClocks(s);
    s = applyEuroCents(s);
    // Digit runs go before bare words, which would otherwise convert 'eins sieben zwei' one by
    // one. The hour pass comes last and works on numerals, such as the 1900 that applyPhrases()
    // made of 'neunzehn hundert'.
    return applyHundredHours(applyBareWords(applyReadOutDigits(s), input));
}

}  // namespace orvel::numbers
