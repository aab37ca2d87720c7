#include "app/textcleanup/latin_stutter_collapser.h"

#include <set>
#include <string_view>

#include "app/text/unicode_text.h"
#include "app/textcleanup/internal/spoken_word_hints.h"

namespace orvel::textcleanup {
namespace {

// Word characters: Latin-1 letters, ASCII letters and digits, apostrophes and the hyphen.
#define ORVEL_WORD_CHARS "\\x{00C0}-\\x{00FF}A-Za-z0-9'\\x{2019}\\-"

constexpr int kMaxPairPasses = 8;  // each pass halves a run: 256 copies collapse completely

const text::Regex& pair() {
    static const text::Regex regex(std::string("(?<![" ORVEL_WORD_CHARS "])(") +
                                       "[\\x{00C0}-\\x{00FF}A-Za-z][" ORVEL_WORD_CHARS "]+" +
                                       ")([,，][ \\t]*|[ \\t]+)\\1(?![" ORVEL_WORD_CHARS "])",
                                   text::Regex::kCaseless);
    return regex;
}

const text::Regex& pronounPair() {
    static const text::Regex regex("(?<![" ORVEL_WORD_CHARS "])I(?:[,，][ \\t]*|[ \\t]+)(?=I(?![" ORVEL_WORD_CHARS
                                   "]))");
    return regex;
}

#undef ORVEL_WORD_CHARS

// German says "sie sie" inside a clause, subject and object after a conjunction or a verb ('…, dass
// sie sie gesehen hat', 'Haben Sie sie gesehen?'); at the start of a clause the verb must come
// second, so the pair is a stutter there ('Ich glaube, sie sie hat es gesehen').
bool startsClause(const std::string& text, std::size_t at) {
    std::size_t end = at;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (end == 0) return true;
    const char before = text[end - 1];
    if (before == ',' || before == ';' || before == ':' || before == '.' || before == '!' || before == '?' ||
        before == '\n' || before == '(' || before == '"') {
        return true;
    }
    std::size_t start = end;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t' && text[start - 1] != '\n') --start;
    static const std::set<std::string> kJoiners = {"und", "aber", "oder", "denn", "sondern", "doch"};
    return kJoiners.count(text::toLower(text.substr(start, end - start))) > 0;
}

// Grammar says these twice ('I had had enough', 'I think that that is fine', 'what it is is fine',
// 'nous nous sommes rencontrés', 'die Frau, die die Zeitung liest', 'vai piano piano'): with only a
// blank between the copies they are meant, not a stutter.
// 'Wenn ich müde bin, bin ich …', 'Wer zuerst kommt, kommt …': in German the finite verb closes a
// clause that a subordinating word opens and, after the comma, opens the main clause.
bool germanVerbAcrossClauses(const std::string& text, const text::Regex::Match& m) {
    static const std::set<std::string> kSubordinators = {
        "wenn", "wer",     "was",    "als",   "weil",   "dass",   "ob",      "obwohl",  "nachdem", "bevor",
        "ehe",  "während", "da",     "falls", "sobald", "seit",   "seitdem", "solange", "indem",   "wie",
        "wo",   "damit",   "sodass", "bis",   "sofern", "soweit", "wohin",   "woher"};
    const std::string word = m.str(text, 1);
    if (word.empty() || !(word[0] >= 'a' && word[0] <= 'z')) return false;  // a verb, written small
    std::size_t start = m.begin();
    while (start > 0 && std::string_view(".!?;:,\n\"(").find(text[start - 1]) == std::string_view::npos) --start;
    while (start < m.begin() && (text[start] == ' ' || text[start] == '\t')) ++start;
    const std::size_t stop = text.find_first_of(" \t", start);
    if (stop == std::string::npos || stop >= m.begin()) return false;
    return kSubordinators.count(text::toLower(text.substr(start, stop - start))) > 0 &&
           SpokenWordHints::readsGerman(text);
}

bool grammaticalDoubling(const std::string& text, const text::Regex::Match& m) {
    static const std::set<std::string> kDoubled = {
        "had",   "that",   "is",                                          // English
        "nous",  "vous",                                                  // French reflexives
        "der",   "die",    "das",    "den",   "dem",                      // German relative pronouns and articles
        "piano", "papale", "subito", "passo", "quasi", "così", "adagio",  // Italian reduplication
        "zitto", "caldo",  "lemme",  "pari"};
    const std::string separator = m.str(text, 2);
    const bool blanksOnly = separator.find_first_not_of(" \t") == std::string::npos;
    if (!blanksOnly && germanVerbAcrossClauses(text, m)) return true;
    const std::string word = text::toLower(m.str(text, 1));
    if (word == "sie") return blanksOnly && !startsClause(text, m.begin());
    return blanksOnly && kDoubled.count(word) > 0;
}

bool capitalised(const std::string& word) { return !word.empty() && word[0] >= 'A' && word[0] <= 'Z'; }

// A pair that is said on purpose: a grammatical doubling, a number read out digit by digit or a year
// ('five five five', 'twenty twenty', 'seis cero cero'), or a name written twice ('Bora Bora').
bool meantTwice(const std::string& text, const text::Regex::Match& m) {
    if (grammaticalDoubling(text, m)) return true;
    if (SpokenWordHints::isNumberWord(m.str(text, 1))) return true;
    const std::size_t second = m.end() - m.str(text, 1).size();
    return capitalised(m.str(text, 1)) && capitalised(text.substr(second, 1));
}

// One pass: each pair becomes its first copy unless it is meant twice.
std::string collapsePairs(const std::string& text) {
    std::string out;
    std::size_t copied = 0;
    for (const auto& m : pair().searchAll(text)) {
        if (meantTwice(text, m)) continue;
        out.append(text, copied, m.begin() - copied);
        out += m.str(text, 1);
        copied = m.end();
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

std::string LatinStutterCollapser::apply(const std::string& text) {
    std::string out = pronounPair().replaceAll(text, "");
    if (!pair().matches(out)) return out;
    for (int pass = 0; pass < kMaxPairPasses; ++pass) {
        std::string next = collapsePairs(out);
        if (next == out) break;
        out = std::move(next);
    }
    return out;
}

}  // namespace orvel::textcleanup
