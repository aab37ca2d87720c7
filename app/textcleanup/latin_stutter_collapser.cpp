#include "app/textcleanup/latin_stutter_collapser.h"

#include <optional>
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

// Whether the word at `at` opens a sentence: nothing before it but a sentence's closing mark, a line
// break or an opening quote or bracket.
bool opensSentence(const std::string& text, std::size_t at) {
    const Before b = before(text, at);
    return b.word.empty() && b.mark != ',' && b.mark != ';' && b.mark != ':';
}

// The first character after the blanks from `at`; NUL at the end of the text.
char nextAfterBlanks(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at < text.size() ? text[at] : 0;
}

// The word after the blanks from `at`, in lower case; empty before a mark.
std::string followingWord(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < text.size() && std::string_view(" \t,;:.!?\n\"()").find(text[end]) == std::string_view::npos) ++end;
    return text::toLower(text.substr(at, end - at));
}

bool isClosingMark(char c) { return c == 0 || std::string_view(",;:.!?\n").find(c) != std::string_view::npos; }

// English auxiliaries and modal verbs: said again after a comma they start the same clause again ('the
// problem is, is that'), unless a clause a subordinating word opened ends with the first ('what it is,
// is fine').
bool isEnglishAuxiliary(const std::string& word) {
    static const std::set<std::string> kWords = {
        "is",  "are",   "was",  "were", "am",   "be",  "been", "can", "could", "will",  "would", "shall", "should",
        "may", "might", "must", "do",   "does", "did", "have", "has", "had",   "can't", "don't", "won't", "isn't"};
    return in(kWords, word);
}

// Words that cannot end a clause: subject pronouns and determiners. After a comma their copy goes on
// with the clause they began ('we, we need', 'my, my phone is dead', «un, un problème», «Es que, que»).
bool restartsAfterAComma(const std::string& word) {
    static const std::set<std::string> kWords = {
        // English subject pronouns and determiners
        "we", "they", "he", "she", "the", "an", "my", "your", "our", "their", "every",
        // the first-person pronoun of German, French, Italian, Spanish and Portuguese
        "ich", "je", "io", "yo", "eu",
        // Romance articles, and the conjunctions that open a clause
        "il", "el", "los", "las", "les", "un", "uno", "una", "um", "uma", "une", "des", "que", "che", "porque",
        "perché", "parce", "pero", "mais", "mas"};
    return in(kWords, word);
}

// Verbs whose object is a clause ('I think it, it is broken'): the pronoun after them opens that clause.
bool takesAClause(const std::string& word) {
    static const std::set<std::string> kWords = {"think", "thought", "guess", "believe", "suppose", "hope",
                                                 "say",   "said",    "mean",  "know",    "feel",    "bet"};
    return in(kWords, word);
}

// Across a comma a word said again is the writer's («Das ist der, der …», «Lo que es, es», 'If it helps
// you, you should', 'very, very good'), but for a speaker who starts the same clause again: a word that
// cannot end a clause, an auxiliary or a pronoun that begins a clause ('can you, you send', 'I think it,
// it is'), 'that' that no clause a subordinating word opened ends with. A copy with a mark after it is
// said twice on purpose ('My, my, what a day').
bool restartAcrossAComma(const std::string& text, const text::Regex::Match& m, const std::string& word) {
    if (isClosingMark(nextAfterBlanks(text, m.end()))) return false;
    if (restartsAfterAComma(word)) return true;
    const std::string_view sentence = sentenceAround(text, m.begin());
    if (SpokenWordHints::readsGerman(sentence) || readsRomance(sentence)) return false;
    if (afterEnglishSubordinateClause(text, m.begin())) return false;
    if (word == "that" || isEnglishAuxiliary(word)) return true;
    if (word == "you" || word == "it" || word == "her") {
        // After an auxiliary the copy goes on with the question ('can you, you send'), unless a verb of
        // its own follows: then it opens a clause of its own ('is it, it is late').
        const std::string prior = before(text, m.begin()).word;
        if (isEnglishAuxiliary(prior)) return !isEnglishAuxiliary(followingWord(text, m.end()));
        return startsClause(text, m.begin()) || takesAClause(prior);
    }
    return false;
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

// Finite forms of the French, Spanish, Italian and Portuguese modal verbs (want, can, must, need) and
// of the auxiliary "have": said twice with nothing between they are a stutter («Voglio voglio andare»,
// «preciso preciso de», «Je voudrais voudrais»), unlike the adverbs and adjectives the languages double.
bool isRomanceModalOrAuxiliary(const std::string& word) {
    static const std::set<std::string> kWords = {
        // Italian: volere, potere, dovere, avere
        "voglio", "vuoi", "vuole", "vogliamo", "volete", "vogliono", "vorrei", "vorrebbe", "posso", "puoi", "può",
        "possiamo", "potete", "possono", "potrei", "potrebbe", "devo", "devi", "deve", "dobbiamo", "dovete", "devono",
        "dovrei", "dovrebbe", "ho", "hai", "abbiamo", "avete", "hanno",
        // Spanish: querer, poder, deber, necesitar, tener, haber
        "quiero", "quieres", "quiere", "queremos", "quieren", "quisiera", "puedo", "puedes", "puede", "podemos",
        "pueden", "podría", "debo", "debes", "debe", "debemos", "deben", "necesito", "necesitas", "necesita",
        "necesitamos", "tengo", "tienes", "tiene", "tenemos", "tienen", "he", "has", "hemos", "han",
        // Portuguese: querer, poder, dever, precisar, ter
        "quero", "queres", "quer", "queremos", "querem", "queria", "posso", "podes", "pode", "podemos", "podem",
        "poderia", "devo", "deves", "deve", "devemos", "devem", "deveria", "preciso", "precisas", "precisa",
        "precisamos", "precisam", "tenho", "tens", "tem", "temos", "têm", "tinha",
        // French: vouloir, pouvoir, devoir, avoir
        "veux", "veut", "voulons", "voulez", "veulent", "voudrais", "voudrait", "voudrions", "peux", "peut", "pouvons",
        "pouvez", "peuvent", "pourrais", "pourrait", "dois", "doit", "devons", "devez", "doivent", "devrais", "devrait",
        "ai", "as", "avons", "avez", "ont"};
    return in(kWords, word);
}

// Intensifiers a speaker says twice for emphasis, which a writer sets apart with a comma ('very, very
// good', 'many, many years').
bool isIntensifier(const std::string& word) {
    static const std::set<std::string> kWords = {"very", "really", "much", "many", "far"};
    return in(kWords, word);
}

// With only a blank between the copies: what grammar says twice inside a sentence ('I had had enough',
// 'I think that that is fine', 'I do do', «nous nous sommes», «vai piano piano»; at the start of a
// sentence or question the copy is a stutter, 'Is is this'), a pronoun that ends one clause and opens
// the next ('when I saw it it was', «dass sie sie gesehen hat»; at the start of a clause it is a
// stutter), a clause a subordinating word opened ('what it is is fine'), and in a Romance sentence
// every word but an article and the like or a modal verb («via via che», «stanco stanco», «já já»).
bool meantWithABlank(const std::string& text, const text::Regex::Match& m, const std::string& word) {
    // An auxiliary pair ('had had'), a determiner and its pronoun ('that that'), emphatic 'do do'.
    static const std::set<std::string> kEnglishDoubled = {"had", "that", "do"};
    static const std::set<std::string> kDoubled = {"nous",  "vous",                                // French reflexives
                                                   "piano", "papale", "subito", "passo", "quasi",  // Italian
                                                   "così",  "adagio", "zitto",  "caldo", "lemme", "pari"};
    static const std::set<std::string> kGermanArticles = {"der", "die", "das", "den", "dem"};
    static const std::set<std::string> kObjectAndSubject = {"it", "you", "her", "sie", "ihr"};
    if (in(kEnglishDoubled, word)) return !opensSentence(text, m.begin());
    if (in(kDoubled, word)) return true;
    if (in(kGermanArticles, word)) return germanRelativeOrDemonstrative(text, m.begin());
    if (in(kObjectAndSubject, word)) return !startsClause(text, m.begin());
    if (particleThenPreposition(text, m.begin(), word)) return true;
    if (cannotCloseAClause(word)) return false;
    if (afterEnglishSubordinateClause(text, m.begin())) return true;
    const std::string_view sentence = sentenceAround(text, m.begin());
    if (!readsRomance(sentence)) return false;
    return !in(romanceFunctionWords(), word) && !isRomanceModalOrAuxiliary(word);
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
        return !restartAcrossAComma(text, m, word) ||
               (word == "an" && SpokenWordHints::readsGerman(sentenceAround(text, m.begin())));
    return meantWithABlank(text, m, word);
}

// The comforting 'there, there' opening a sentence, and an intensifier said twice: meant, and written
// as a writer writes them, with their commas.
std::optional<std::string> writtenWithCommas(const std::string& text, const text::Regex::Match& m) {
    const std::string word = text::toLower(m.str(text, 1));
    if (m.str(text, 2).find_first_not_of(" \t") != std::string::npos) return std::nullopt;
    const std::string first = m.str(text, 1);
    const std::string second = text.substr(m.end() - first.size(), first.size());
    if (isIntensifier(word) && !isClosingMark(nextAfterBlanks(text, m.end()))) return first + ", " + second;
    if (word == "there" && opensSentence(text, m.begin())) {
        return first + ", " + second + (isClosingMark(nextAfterBlanks(text, m.end())) ? "" : ",");
    }
    return std::nullopt;
}

// One pass: each pair becomes its first copy unless it is meant twice.
std::string collapsePairs(const std::string& text) {
    std::string out;
    std::size_t copied = 0;
    for (const auto& m : pair().searchAll(text)) {
        const std::optional<std::string> written = writtenWithCommas(text, m);
        if (!written && meantTwice(text, m)) continue;
        out.append(text, copied, m.begin() - copied);
        out += written ? *written : m.str(text, 1);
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
