#include "app/textcleanup/latin_stutter_collapser.h"

#include <set>
#include <string>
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

bool in(const std::set<std::string>& words, const std::string& word) { return words.count(word) > 0; }

// The word before `at` in lower case (blanks skipped), and the character before that word; empty and
// NUL at the start of the text or after a mark.
struct Before {
    std::string word;
    char mark = 0;  // a mark right before `at`, or before the word
};

Before before(const std::string& text, std::size_t at) {
    std::size_t end = at;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    Before b;
    if (end == 0) return b;
    if (std::string_view(",;:.!?\n(\"").find(text[end - 1]) != std::string_view::npos) {
        b.mark = text[end - 1];
        return b;
    }
    std::size_t start = end;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t' && text[start - 1] != '\n') --start;
    b.word = text::toLower(text.substr(start, end - start));
    std::size_t prior = start;
    while (prior > 0 && (text[prior - 1] == ' ' || text[prior - 1] == '\t')) --prior;
    if (prior > 0) b.mark = text[prior - 1];
    return b;
}

// Whether the word at `at` opens a clause: nothing, a mark or a word that joins clauses before it.
bool startsClause(const std::string& text, std::size_t at) {
    static const std::set<std::string> kJoiners = {"und", "aber", "oder", "denn", "sondern", "doch",
                                                   "and", "but",  "or",   "so",   "then"};
    const Before b = before(text, at);
    return b.word.empty() || in(kJoiners, b.word);
}

// The sentence around `at`: from the mark that ends the one before to the mark that ends it.
std::string_view sentenceAround(const std::string& text, std::size_t at) {
    static constexpr std::string_view kEnds = ".!?\n";
    const std::size_t open = text.find_last_of(kEnds, at);
    const std::size_t first = open == std::string::npos ? 0 : open + 1;
    const std::size_t close = text.find_first_of(kEnds, at);
    return std::string_view(text).substr(first, (close == std::string::npos ? text.size() : close) - first);
}

// Articles, prepositions, conjunctions and clitics of French, Spanish, Italian and Portuguese: said
// twice with a blank between they are a stutter («il il libro», «para para casa»). Not "que" (Brazilian
// «o que que é») nor "se" («se se ne va»).
const std::set<std::string>& romanceFunctionWords() {
    static const std::set<std::string> words = {
        "il",  "lo",  "la",  "le",  "gli", "un",  "uno",   "una",  "di",   "da",   "in",   "con",   "su",   "per",
        "tra", "fra", "che", "ma",  "non", "del", "della", "dei",  "al",   "alla", "nel",  "nella", "mi",   "ti",
        "ci",  "vi",  "io",  "el",  "los", "las", "de",    "en",   "por",  "para", "pero", "me",    "te",   "nos",
        "yo",  "tu",  "su",  "os",  "as",  "um",  "uma",   "em",   "com",  "mas",  "do",   "dos",   "das",  "na",
        "nas", "ao",  "eu",  "les", "une", "des", "du",    "dans", "pour", "avec", "sur",  "et",    "mais", "je",
        "ne",  "ce",  "au",  "aux", "mon", "ma",  "mes",   "mio",  "mia",  "suo",  "sua",  "seu",   "meu",  "minha"};
    return words;
}

// Words that tell a sentence of French, Spanish, Italian or Portuguese: function words English does
// not have, and adverbs and verbs said every day («allora», «já», «muy», «sono»).
const std::set<std::string>& romanceWords() {
    static const std::set<std::string> words = {
        "il",    "lo",     "la",      "le",       "gli",    "un",     "uno",     "una",      "di",      "della",
        "che",   "ma",     "non",     "del",      "dei",    "alla",   "nel",     "nella",    "ci",      "vi",
        "io",    "el",     "los",     "las",      "de",     "en",     "por",     "para",     "pero",    "nos",
        "yo",    "tu",     "os",      "um",       "uma",    "em",     "com",     "mas",      "dos",     "das",
        "na",    "nas",    "ao",      "eu",       "les",    "une",    "des",     "du",       "dans",    "pour",
        "avec",  "sur",    "et",      "mais",     "je",     "ne",     "ce",      "au",       "aux",     "que",
        "qui",   "es",     "est",     "è",        "é",      "sono",   "sei",     "siamo",    "está",    "estoy",
        "estou", "soy",    "sou",     "muy",      "molto",  "muito",  "très",    "bien",     "bene",    "bem",
        "ya",    "já",     "ahora",   "agora",    "adesso", "ora",    "allora",  "anche",    "también", "também",
        "aussi", "ancora", "encore",  "todavía",  "ainda",  "sempre", "siempre", "toujours", "così",    "así",
        "assim", "ainsi",  "poi",     "después",  "depois", "après",  "aquí",    "aqui",     "ici",     "qua",
        "casa",  "domani", "mañana",  "amanhã",   "demain", "oggi",   "hoy",     "hoje",     "não",     "pas",
        "ciao",  "grazie", "gracias", "obrigado", "merci",  "voy",    "vou",     "vai",      "va",      "vas",
        "volto", "vuelvo"};
    return words;
}

const std::set<std::string>& englishWords() {
    static const std::set<std::string> words = {
        "the", "and", "is",   "are",  "was",   "were", "you",   "he",    "she", "it",   "we",    "they",
        "to",  "of",  "at",   "for",  "with",  "this", "that",  "have",  "has", "had",  "would", "can",
        "not", "my",  "your", "our",  "their", "what", "when",  "where", "why", "how",  "there", "but",
        "or",  "if",  "just", "them", "be",    "been", "about", "from",  "by",  "it's", "don't", "i'm"};
    return words;
}

const std::set<std::string>& germanWords() {
    static const std::set<std::string> words = {
        "der",  "die",  "das",  "den",   "dem",   "des",   "ein",   "eine",   "einen", "und",  "ist", "sind",
        "war",  "wir",  "ich",  "sie",   "es",    "nicht", "zu",    "mit",    "von",   "auf",  "für", "bei",
        "nach", "aus",  "auch", "noch",  "schon", "aber",  "oder",  "wenn",   "dass",  "weil", "ja",  "nein",
        "bin",  "bist", "hat",  "haben", "wird",  "kann",  "heute", "morgen", "bitte", "sehr", "gut", "hier"};
    return words;
}

// Whether the sentence reads as French, Spanish, Italian or Portuguese: more of their words than of
// English and than of German, and at least one.
bool readsRomance(std::string_view sentence) {
    int romance = 0, english = 0, german = 0;
    eachWord(sentence, [&](const std::string& word) {
        romance += in(romanceWords(), word);
        english += in(englishWords(), word);
        german += in(germanWords(), word);
    });
    return romance > 0 && romance > english && romance > german;
}

// Answers said twice on purpose, with a blank or a comma between («no no», «sí, sí», «ja, ja»).
bool isAnswerWord(const std::string& word) {
    static const std::set<std::string> kAnswers = {"no",   "yes", "yeah", "yep", "nope", "ja", "nein", "nee",
                                                   "doch", "oui", "non",  "si",  "sì",   "sí", "sim",  "não"};
    return in(kAnswers, word);
}

// Across a comma only the stutters of a speaker who starts again: 'that, that is fine', and the
// first-person pronoun of each language ('I, I think' is the pronoun rule's, «Ich, ich weiß»); an
// article cannot end what comes before the comma ('the, the door'). Every other word the writer wrote
// twice with a mark between is meant («Das ist der, der …», «Lo que es, es», «Wenn es klappt, klappt es»).
bool stutterAcrossAComma(const std::string& word) {
    static const std::set<std::string> kRestarts = {"that", "the", "an", "ich", "je", "io", "yo", "eu"};
    return in(kRestarts, word);
}

// Words that cannot end one clause and open the next: with a blank between, two copies are a stutter
// even where a clause ends ('if the the door', 'when we we left').
bool cannotCloseAClause(const std::string& word) {
    static const std::set<std::string> kWords = {"the",  "an",    "to",  "of", "and",  "or",   "but", "my",    "your",
                                                 "our",  "their", "its", "we", "they", "he",   "she", "about", "for",
                                                 "with", "from",  "at",  "in", "on",   "into", "by"};
    return in(kWords, word);
}

// English: a clause a subordinating word opened ends with the first copy, and the main clause opens
// with the second ('whatever you do do not', 'whoever called called twice').
bool afterEnglishSubordinateClause(const std::string& text, std::size_t at) {
    static const std::set<std::string> kSubordinators = {
        "if",     "when",     "whenever", "whatever", "whoever", "wherever", "whichever",
        "what",   "where",    "while",    "because",  "since",   "once",     "until",
        "unless", "although", "though",   "before",   "after",   "how",      "however"};
    std::size_t open = text.find_last_of(",;:.!?\n", at);
    open = open == std::string::npos ? 0 : open + 1;
    bool found = false;
    eachWord(std::string_view(text).substr(open, at - open),
             [&](const std::string& w) { found |= in(kSubordinators, w); });
    return found;
}

// A verb's particle and then the preposition that is the same word ('turned on on the device', 'logged
// in in the morning'): only after a verb that takes the particle, so 'focused on on the task' is
// still a stutter.
bool particleThenPreposition(const std::string& text, std::size_t at, const std::string& word) {
    static const std::set<std::string> kParticles = {"on", "in", "off", "out", "up", "down"};
    static const std::set<std::string> kParticleVerbs = {"turn", "switch", "log",  "sign", "plug", "check",
                                                         "put",  "try",    "shut", "hold", "keep", "leave"};
    static const std::set<std::string> kForms = {"", "s", "ed", "ged", "ing", "ging"};
    if (!in(kParticles, word)) return false;
    const std::string verb = before(text, at).word;
    if (verb == "kept" || verb == "held" || verb == "left" || verb == "tried") return true;
    for (const std::string& stem : kParticleVerbs) {
        if (verb.starts_with(stem) && in(kForms, verb.substr(stem.size()))) return true;
    }
    return false;
}

// German der, die, das, den and dem are said twice where the first opens a relative clause after the
// comma («die Frau, die die Zeitung liest»), after a preposition, whose pronoun the second copy's noun
// follows («in der der Unit entsprechenden Gruppe», «identisch zu der der Liste»), or after a
// subordinating word («dass das das Beste ist»); elsewhere the pair is a stutter («Ich habe den den
// Schlüssel»).
bool germanRelativeOrDemonstrative(const std::string& text, std::size_t at) {
    static const std::set<std::string> kSubordinators = {"dass", "weil", "ob",  "wenn", "obwohl",  "da",
                                                         "wie",  "wo",   "was", "als",  "nachdem", "bevor"};
    static const std::set<std::string> kPrepositions = {"in",   "mit", "von", "zu",     "auf",   "an",       "bei",
                                                        "nach", "aus", "für", "über",   "unter", "durch",    "gegen",
                                                        "ohne", "um",  "vor", "hinter", "neben", "zwischen", "wegen"};
    const Before b = before(text, at);
    if (b.word.empty()) return b.mark == ',';
    return in(kSubordinators, b.word) || in(kPrepositions, b.word);
}

// With only a blank between the copies: what grammar says twice ('I had had enough', 'I think that
// that is fine', 'what it is is fine', 'I do do', «nous nous sommes», «vai piano piano»), a pronoun
// that ends one clause and opens the next ('when I saw it it was', «dass sie sie gesehen hat»; at the
// start of a clause it is a stutter), a clause a subordinating word opened, and in a Romance sentence
// every word but an article and the like («via via che», «stanco stanco», «já já»).
bool meantWithABlank(const std::string& text, const text::Regex::Match& m, const std::string& word) {
    static const std::set<std::string> kDoubled = {"had",   "that",   "is",     "do",  // English
                                                   "nous",  "vous",                    // French reflexives
                                                   "piano", "papale", "subito", "passo",
                                                   "quasi", "così",   "adagio",  // Italian reduplication
                                                   "zitto", "caldo",  "lemme",  "pari"};
    static const std::set<std::string> kGermanArticles = {"der", "die", "das", "den", "dem"};
    static const std::set<std::string> kObjectAndSubject = {"it", "you", "her", "sie", "ihr"};
    if (in(kDoubled, word)) return true;
    if (in(kGermanArticles, word)) return germanRelativeOrDemonstrative(text, m.begin());
    if (in(kObjectAndSubject, word)) return !startsClause(text, m.begin());
    if (particleThenPreposition(text, m.begin(), word)) return true;
    if (cannotCloseAClause(word)) return false;
    if (afterEnglishSubordinateClause(text, m.begin())) return true;
    return !in(romanceFunctionWords(), word) && readsRomance(sentenceAround(text, m.begin()));
}

bool capitalised(const std::string& word) { return !word.empty() && word[0] >= 'A' && word[0] <= 'Z'; }

// A pair that is said on purpose: an answer, a number read out digit by digit or a year ('five five
// five', 'twenty twenty', 'seis cero cero'), a name written twice ('Bora Bora'), a word the writer
// wrote twice across a comma, or a doubling the language means with a blank between.
bool meantTwice(const std::string& text, const text::Regex::Match& m) {
    const std::string first = m.str(text, 1);
    const std::string word = text::toLower(first);
    if (isAnswerWord(word) || SpokenWordHints::isNumberWord(first)) return true;
    const std::size_t second = m.end() - first.size();
    if (capitalised(first) && capitalised(text.substr(second, 1))) return true;
    const std::string separator = m.str(text, 2);
    // German «an» across a comma is the particle that ends one clause and the preposition that opens
    // the next («Gibt den Port an, an dem …»), not the English article starting again.
    if (separator.find_first_not_of(" \t") != std::string::npos)
        return !stutterAcrossAComma(word) ||
               (word == "an" && SpokenWordHints::readsGerman(sentenceAround(text, m.begin())));
    return meantWithABlank(text, m, word);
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
