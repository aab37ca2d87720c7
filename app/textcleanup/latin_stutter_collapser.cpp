#include "app/textcleanup/latin_stutter_collapser.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// Two words said again together ('did you did you', 'it is, it is').
const text::Regex& twoWordPair() {
    static const text::Regex regex(std::string("(?<![" ORVEL_WORD_CHARS "])(") +
                                       "[\\x{00C0}-\\x{00FF}A-Za-z][" ORVEL_WORD_CHARS
                                       "]*)[ \\t]+([\\x{00C0}-\\x{00FF}A-Za-z][" ORVEL_WORD_CHARS
                                       "]*)([,，][ \\t]*|[ \\t]+)\\1[ \\t]+\\2(?![" ORVEL_WORD_CHARS "])",
                                   text::Regex::kCaseless);
    return regex;
}

// The interjection 'my, my', said two or more times ('my my my look at that').
const text::Regex& interjectionRun() {
    static const text::Regex regex("(?<![" ORVEL_WORD_CHARS "])(my)((?:[,，]?[ \\t]+my)+)(?![" ORVEL_WORD_CHARS "])",
                                   text::Regex::kCaseless);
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

// Everyday finite verbs of French, Spanish, Italian and Portuguese: said twice with nothing between
// they are a restart («C'est c'est fini», «Il faut faut manger», «Vou vou sair»). Not the
// imperatives the languages say twice to urge («Vamos vamos», «Dai dai», «Vai vai»).
bool isEverydayRomanceVerb(const std::string& word) {
    static const std::set<std::string> kWords = {
        // French
        "c'est", "c’est", "est", "suis", "sommes", "êtes", "sont", "faut", "fait", "font", "fais", "vais", "allons",
        "vont", "sais", "sait", "dit", "dis", "était", "étais", "avait", "avais", "vient", "viens", "prend", "prends",
        "met", "mets", "j'ai", "j’ai",
        // Spanish
        "es", "está", "están", "estoy", "estamos", "soy", "somos", "son", "era", "fue", "voy", "hace", "hago", "hay",
        "sabe", "dice", "digo",
        // Portuguese
        "estão", "estou", "sou", "são", "foi", "vou", "faz", "faço", "sei", "diz", "há",
        // Italian
        "sono", "sei", "siamo", "siete", "sta", "sto", "stai", "stanno", "ero", "vado", "faccio", "fa", "fai", "dico",
        "c'è", "c’è"};
    return in(kWords, word);
}

// A free relative clause ends with the first copy of its verb, and the main clause goes on with the
// second («Lo que es es lo que hay», «Ce qui est est bien», «O que foi foi»); after
// a bare "que" («Il dit que c'est c'est fini») the copy is a restart.
bool afterRomanceRelative(const std::string& text, std::size_t at) {
    static const std::set<std::string> kRelatives = {"que", "qui", "che"};
    static const std::set<std::string> kHeads = {"lo",   "ce",   "o",    "a",    "quello", "ciò",   "aquilo",
                                                 "isso", "el",   "la",   "los",  "las",    "celui", "celle",
                                                 "ceux", "tudo", "todo", "tout", "os",     "as",    "quella"};
    static const std::set<std::string> kOwnRelatives = {"quien", "chi", "quem"};
    std::size_t open = at == 0 ? std::string::npos : text.find_last_of(",;:.!?\n", at - 1);
    open = open == std::string::npos ? 0 : open + 1;
    bool found = false;
    std::string previous;
    eachWord(std::string_view(text).substr(open, at - open), [&](const std::string& w) {
        found |= in(kOwnRelatives, w) || (in(kRelatives, w) && in(kHeads, previous));
        previous = w;
    });
    return found;
}

// Intensifiers a speaker says twice for emphasis, which a writer sets apart with a comma ('very, very
// good', 'many, many years', «sehr, sehr lang», «très, très bien»).
bool isIntensifier(const std::string& word) {
    static const std::set<std::string> kWords = {"very",     "really", "much",     "many", "far",   "sehr",
                                                 "wirklich", "très",   "vraiment", "muy",  "muito", "molto"};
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
    static const std::set<std::string> kSubjectPronouns = {"i", "we", "you", "he", "she", "they"};
    // 'she said that that we could go': "that" before a subject opens the clause twice.
    if (word == "that" && in(kSubjectPronouns, followingWord(text, m.end()))) return false;
    if (in(kEnglishDoubled, word)) return !opensSentence(text, m.begin());
    if (in(kDoubled, word)) return true;
    if (in(kGermanArticles, word)) return germanRelativeOrDemonstrative(text, m.begin());
    if (in(kObjectAndSubject, word)) {
        if (startsClause(text, m.begin())) return false;
        if (word == "you" || word == "it") {
            // 'can you you help me', 'I think it it works': after an auxiliary or a verb whose object is a
            // clause the copy goes on with the same words, unless a verb of its own follows ('is it it is').
            const std::string prior = before(text, m.begin()).word;
            if (isEnglishAuxiliary(prior)) return isEnglishAuxiliary(followingWord(text, m.end()));
            if (takesAClause(prior)) return false;
        }
        return true;
    }
    if (particleThenPreposition(text, m.begin(), word)) return true;
    if (cannotCloseAClause(word)) return false;
    if (afterEnglishSubordinateClause(text, m.begin())) return true;
    const std::string_view sentence = sentenceAround(text, m.begin());
    if (!readsRomance(sentence)) return false;
    if (isEverydayRomanceVerb(word)) return afterRomanceRelative(text, m.begin());
    return !in(romanceFunctionWords(), word) && !isRomanceModalOrAuxiliary(word);
}

// A secret spelled out after its name is said as it is, twice or not ('the password is tiger tiger');
// a closed word said twice there is still a stutter ('enter your PIN to to go on').
bool afterASecretsName(const std::string& text, std::size_t at) {
    static const std::set<std::string> kNames = {"password", "passcode", "passphrase", "pin",   "passwort",
                                                 "kennwort", "senha",    "contraseña", "passe", "codice"};
    static constexpr std::size_t kWordsBack = 3;
    static constexpr std::size_t kReach = 64;  // bytes: three words before the pair, and their blanks
    std::size_t from = at > kReach ? at - kReach : 0;
    // A word the reach cuts into is none of the names ('spin' is no "pin").
    while (from > 0 && from < at && text[from - 1] != ' ' && text[from - 1] != '\t') ++from;
    std::string_view reach = std::string_view(text).substr(from, at - from);
    const std::size_t open = reach.find_last_of(".!?\n");
    if (open != std::string_view::npos) reach.remove_prefix(open + 1);
    std::vector<std::string> words;
    eachWord(reach, [&](const std::string& w) { words.push_back(w); });
    for (std::size_t k = words.size() > kWordsBack ? words.size() - kWordsBack : 0; k < words.size(); ++k) {
        if (in(kNames, words[k])) return true;
    }
    return false;
}

bool capitalised(const std::string& word) { return !word.empty() && word[0] >= 'A' && word[0] <= 'Z'; }

// A pair that is said on purpose: an answer, a number read out digit by digit or a year ('five five
// five', 'twenty twenty', 'seis cero cero'), a name written twice ('Bora Bora'), a word the writer
// wrote twice across a comma, or a doubling the language means with a blank between.
bool meantTwice(const std::string& text, const text::Regex::Match& m) {
    const std::string first = m.str(text, 1);
    const std::string word = text::toLower(first);
    if (isAnswerWord(word) || SpokenWordHints::isNumberWord(first)) return true;
    if (!cannotCloseAClause(word) && !isEnglishAuxiliary(word) && afterASecretsName(text, m.begin())) return true;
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

// The comforting 'there, there' opening a sentence, 'okay, okay', and an intensifier said twice: meant,
// and written as a writer writes them, with their commas; 'so so' ending a clause, or after "a", is
// the word 'so-so'. 'there there is a leak' starts the same clause again: before its verb the pair is
// a restart.
std::optional<std::string> writtenWithCommas(const std::string& text, const text::Regex::Match& m) {
    static const std::set<std::string> kBeVerbs = {"is", "are", "was", "were", "isn't", "aren't", "wasn't", "weren't"};
    static const std::set<std::string> kAgreeing = {"okay", "ok", "alright"};
    const std::string word = text::toLower(m.str(text, 1));
    if (m.str(text, 2).find_first_not_of(" \t") != std::string::npos) return std::nullopt;
    const std::string first = m.str(text, 1);
    const std::string second = text.substr(m.end() - first.size(), first.size());
    const bool closes = isClosingMark(nextAfterBlanks(text, m.end()));
    if (isIntensifier(word) && !closes) return first + ", " + second;
    if (word == "so" && (closes || before(text, m.begin()).word == "a")) return first + "-" + second;
    if (in(kAgreeing, word)) return first + ", " + second + (closes ? "" : ",");
    if (word == "there" && opensSentence(text, m.begin()) && !in(kBeVerbs, followingWord(text, m.end()))) {
        return first + ", " + second + (closes ? "" : ",");
    }
    return std::nullopt;
}

// 'My, my, look at that': "my" said again at the start of a sentence, before what no possessive
// comes before, is the interjection, written once with its comma whatever the number of copies.
std::string writeInterjections(const std::string& text) {
    static const std::set<std::string> kAfterTheInterjection = {
        "look",   "what",   "how",     "oh",  "well",     "isn't", "aren't", "you",  "you've",
        "you're", "that's", "what's",  "who", "goodness", "gosh",  "god",    "dear", "just",
        "aren't", "wasn't", "haven't", "is",  "are",      "was",   "this",   "that"};
    if (!interjectionRun().matches(text)) return text;
    std::string out;
    std::size_t copied = 0;
    for (const auto& m : interjectionRun().searchAll(text)) {
        if (!opensSentence(text, m.begin())) continue;
        const bool closes = isClosingMark(nextAfterBlanks(text, m.end()));
        if (!closes && !in(kAfterTheInterjection, followingWord(text, m.end()))) continue;
        out.append(text, copied, m.begin() - copied);
        out += m.str(text, 1) + ", my";
        if (!closes) out += ',';
        copied = m.end();
    }
    out.append(text, copied, std::string::npos);
    return out;
}

// Closed words a speaker says again two at a time before going on ('did you did you call her', 'it
// is, it is fine', 'to the to the store'); a pair of content words is meant ('thank you thank you',
// 'I know, I know').
bool isRestartableFunctionWord(const std::string& word) {
    static const std::set<std::string> kWords = {
        "i", "you", "he", "she", "it", "we", "they", "is", "are", "was", "were", "am", "do", "does", "did", "can",
        "could", "will", "would", "should", "shall", "may", "might", "must", "have", "has", "had", "the", "a", "an",
        "to", "of", "in", "on", "at", "for", "with", "and", "but", "if", "that", "this", "there", "my", "your", "our",
        "their", "his", "her", "its", "not", "when", "it's", "i'm", "don't", "we're", "you're", "they're",
        // German
        "ich", "du", "er", "es", "wir", "ist", "bin", "sind", "war", "hat", "habe", "kann", "muss", "der", "das", "ein",
        "eine", "und", "wenn", "dass", "zu", "mit",
        // French, Spanish, Italian, Portuguese
        "je", "il", "elle", "on", "nous", "ils", "est", "suis", "c'est", "que", "de", "la", "le", "un", "une", "yo",
        "es", "el", "en", "eu", "ele", "ela", "sou", "estou", "vou", "io", "sono", "che", "non"};
    return in(kWords, word);
}

std::string collapseTwoWordRestarts(const std::string& text) {
    if (!twoWordPair().matches(text)) return text;
    std::string out;
    std::size_t copied = 0;
    for (const auto& m : twoWordPair().searchAll(text)) {
        const std::string first = text::toLower(m.str(text, 1));
        const std::string second = text::toLower(m.str(text, 2));
        if (!isRestartableFunctionWord(first) || !isRestartableFunctionWord(second)) continue;
        if (first == second) continue;  // 'that that that that' is the pair pass's
        if (isClosingMark(nextAfterBlanks(text, m.end()))) continue;
        out.append(text, copied, m.groups[2].end - copied);
        copied = m.end();
    }
    out.append(text, copied, std::string::npos);
    return out;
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

bool isFragmentWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '\'' || c == '-' ||
           (c >= 0x80 && c != 0xE2);
}

// The end of the run of sentence marks ('.', '?', '!', '…') at `at`; `at` when there is none.
std::size_t afterSentenceMarks(const std::string& text, std::size_t at) {
    static constexpr std::string_view kEllipsis = "\u2026";
    while (at < text.size()) {
        if (text[at] == '.' || text[at] == '?' || text[at] == '!') {
            ++at;
        } else if (std::string_view(text).substr(at, kEllipsis.size()) == kEllipsis) {
            at += kEllipsis.size();
        } else {
            break;
        }
    }
    return at;
}

std::size_t afterBlanks(const std::string& text, std::size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// The words from `at` up to the first character that is neither a word's nor a blank, at most
// `limit` of them, in lower case; `end` is where the last word ends.
std::vector<std::string> wordsFrom(const std::string& text, std::size_t at, std::size_t limit, std::size_t& end) {
    std::vector<std::string> words;
    end = at;
    while (words.size() < limit) {
        const std::size_t begin = words.empty() ? at : afterBlanks(text, end);
        if (!words.empty() && begin == end) break;
        std::size_t stop = begin;
        while (stop < text.size() && isFragmentWordByte(static_cast<unsigned char>(text[stop]))) ++stop;
        if (stop == begin) break;
        words.push_back(text::toLower(text.substr(begin, stop - begin)));
        end = stop;
    }
    return words;
}

// A clause a "what" opened, closed as a sentence at the pause before the verb it is the subject of
// ('What it is. Is fine.', 'What he said. Said it all.'): a statement, not a question, whose first
// word is the clause's last.
bool splitMeantPair(const std::string& text, const std::vector<std::string>& fragment, std::size_t fragmentEnd,
                    std::size_t next) {
    if (fragment.size() < 2 || fragment.front() != "what" || text[fragmentEnd] != '.') return false;
    if (fragmentEnd + 1 < text.size() && text[fragmentEnd + 1] == '.') return false;
    std::size_t openingEnd = next;
    const std::vector<std::string> opening = wordsFrom(text, next, 2, openingEnd);
    if (opening.size() < 2 || opening.front() != fragment.back()) return false;
    if (static_cast<unsigned char>(text[next]) >= 0x80) return false;
    const std::size_t close = text.find_first_of(".?!", next);
    return close == std::string::npos || text[close] != '?';
}

// A fragment of one to three closed words that the next sentence opens with again is a restart the
// recogniser closed at the speaker's pause, whichever mark it gave it ('We. We need more time', 'Did
// you? Did you see it?'). Content words are meant ('I know. I know it is hard', 'Stop. Stop it').
std::string dropRestartedFragments(const std::string& text) {
    static constexpr std::size_t kMostWords = 3;
    std::string out;
    std::size_t copied = 0;
    std::size_t start = afterBlanks(text, 0);
    while (start < text.size()) {
        std::size_t fragmentEnd = start;
        const std::vector<std::string> fragment = wordsFrom(text, start, kMostWords + 1, fragmentEnd);
        const std::size_t marksEnd = afterSentenceMarks(text, fragmentEnd);
        std::size_t next = afterBlanks(text, marksEnd);
        if (fragment.empty() || fragment.size() > kMostWords || marksEnd == fragmentEnd || next == marksEnd) {
            // On to the next sentence.
            const std::size_t close = text.find_first_of(".?!", start);
            if (close == std::string::npos) break;
            start = afterBlanks(text, afterSentenceMarks(text, close));
            continue;
        }
        std::size_t openingEnd = next;
        const std::vector<std::string> opening = wordsFrom(text, next, fragment.size(), openingEnd);
        const bool restart = opening == fragment &&
                             std::all_of(fragment.begin(), fragment.end(), isRestartableFunctionWord) &&
                             openingEnd < text.size() && (text[openingEnd] == ' ' || text[openingEnd] == '\t') &&
                             isFragmentWordByte(static_cast<unsigned char>(text[afterBlanks(text, openingEnd)]));
        if (restart) {
            out.append(text, copied, start - copied);
            copied = next;
        } else if (splitMeantPair(text, fragment, fragmentEnd, next)) {
            // 'What it is. Is fine.': the clause and the verb after it are one sentence.
            out.append(text, copied, fragmentEnd - copied);
            out += ' ';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[next])));
            copied = next + 1;
        }
        start = next;
    }
    if (copied == 0) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace

std::string LatinStutterCollapser::apply(const std::string& text) {
    std::string out = pronounPair().replaceAll(text, "");
    out = writeInterjections(collapseTwoWordRestarts(dropRestartedFragments(out)));
    if (!pair().matches(out)) return out;
    for (int pass = 0; pass < kMaxPairPasses; ++pass) {
        std::string next = collapsePairs(out);
        if (next == out) break;
        out = std::move(next);
    }
    return out;
}

}  // namespace orvel::textcleanup
