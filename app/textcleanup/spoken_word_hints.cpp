/*
 * Guesses the language of a short text by counting function words, and tells whether a word is a
 * number word in one of several languages. The language checks send the text through `eachWord`,
 * look each word up in the constant lists and compare the counts. The comparisons are strict, so
 * an empty text, a tie or a text without listed words gives false: false means no evidence, not
 * evidence of the opposite. The lists hold lower-case whole words, so lookups work only with
 * lower-cased input.
 */
#include "app/textcleanup/internal/spoken_word_hints.h"

#include <set>
#include <vector>

#include "app/text/unicode_text.h"

namespace orvel::textcleanup {
namespace {

// One pool for all languages, with no record of which one a word came from: 'once' counts because
// it is Spanish for eleven. A word shared by several languages need stand only once, as 'six' does
// under English for French too.
const std::set<std::string>& numberWords() {
    static const std::set<std::string> words = {
        // English
        "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve",
        "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty", "forty",
        "fifty", "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million", "billion",
        // German
        "null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun", "zehn", "elf", "zwölf",
        "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn", "zwanzig", "dreißig",
        "vierzig", "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig", "hundert", "tausend", "million",
        // French
        "zéro", "deux", "trois", "quatre", "cinq", "sept", "huit", "neuf", "dix", "onze", "douze", "treize", "quatorze",
        "quinze", "seize", "vingt", "trente", "quarante", "cinquante", "soixante", "cent", "mille",
        // Spanish
        "cero", "uno", "dos", "tres", "cuatro", "cinco", "seis", "siete", "ocho", "nueve", "diez", "once", "doce",
        "trece", "catorce", "quince", "dieciséis", "diecisiete", "dieciocho", "diecinueve", "veinte", "treinta",
        "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa", "cien", "ciento", "mil",
        // Italian
        "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove", "dieci", "undici", "dodici", "venti",
        "trenta", "quaranta", "cinquanta", "sessanta", "settanta", "ottanta", "novanta", "cento",
        // Portuguese
        "dois", "duas", "três", "sete", "oito", "dez", "doze", "vinte", "trinta", "quarenta", "cem",
        // Russian
        "ноль", "один", "одна", "два", "две", "три", "четыре", "пять", "шесть", "семь", "восемь", "девять", "десять",
        "двадцать", "тридцать", "сорок", "пятьдесят", "сто", "тысяча"};
    return words;
}

// Function words that belong to one of the two languages only ('die', 'will', 'so' are both).
const std::set<std::string>& germanWords() {
    static const std::set<std::string> words = {
        "der",    "das",     "den",     "dem",    "des",     "ein",   "eine",  "einen",  "einem",  "einer",  "und",
        "ist",    "sind",    "war",     "wir",    "ich",     "sie",   "es",    "ihr",    "uns",    "euch",   "mich",
        "dich",   "sich",    "nicht",   "zu",     "mit",     "von",   "auf",   "für",    "bei",    "nach",   "aus",
        "im",     "vom",     "zum",     "zur",    "wie",     "wer",   "wo",    "auch",   "noch",   "schon",  "aber",
        "oder",   "wenn",    "dass",    "weil",   "ob",      "haben", "habe",  "wird",   "werden", "kann",   "können",
        "muss",   "soll",    "mein",    "meine",  "dein",    "sein",  "seine", "unser",  "heute",  "morgen", "bitte",
        "danke",  "ja",      "nein",    "sehr",   "gut",     "bis",   "über",  "unter",  "vor",    "hinter", "zwischen",
        "ohne",   "gegen",   "durch",   "mal",    "jetzt",   "hier",  "dort",  "dann",   "immer",  "uhr",    "viertel",
        "halb",   "prozent", "stieg",   "kostet", "treffen", "lerne", "bin",   "bist",   "hast",   "kommt",  "komme",
        "kommen", "geht",    "gehe",    "gehen",  "sehen",   "sehe",  "macht", "machen", "gibt",   "sagt",   "weiß",
        "denke",  "glaube",  "brauche", "möchte", "hause",   "ecke"};
    return words;
}

const std::set<std::string>& englishWords() {
    // The contractions are written with the straight apostrophe; a word with a typographic one
    // does not match them.
    static const std::set<std::string> words = {
        "the",   "a",     "and",  "is",   "are",   "were", "i",     "you",    "he",   "she",  "it",    "we",    "they",
        "to",    "of",    "on",   "at",   "for",   "with", "this",  "that",   "have", "has",  "would", "can",   "could",
        "not",   "do",    "does", "my",   "your",  "our",  "their", "please", "what", "when", "where", "why",   "how",
        "there", "then",  "but",  "or",   "if",    "just", "me",    "us",     "them", "be",   "been",  "about", "from",
        "by",    "think", "like", "know", "going", "get",  "let",   "let's",  "i'm",  "it's", "don't"};
    return words;
}

// An English function word that is a word of Portuguese, Spanish, Italian or French too ("a", "do",
// "me") is no evidence of either language.
bool countsForEnglish(const std::string& lower) {
    // Without this exception 'Vou do Porto a Lisboa' would score two English words, 'do' and 'a',
    // against one Portuguese, 'vou', and `readsPortuguese` would say no. With it the count is 1 to
    // 0.
    static const std::set<std::string> shared = {"a", "do", "me", "i", "he", "on"};
    return englishWords().count(lower) > 0 && shared.count(lower) == 0;
}

// Function words of French, Spanish, Italian and Portuguese that English does not have.
const std::set<std::string>& romanceWords() {
    // Repeated entries such as 'il' and 'para' do no harm, as a set keeps one of each.
    static const std::set<std::string> words = {
        "le", "la", "les", "des", "du", "une", "est", "et", "dans", "pour", "avec", "sur", "que", "qui", "ne", "pas",
        "je", "tu", "il", "elle", "nous", "vous", "ils", "au", "aux", "ce", "cette", "mon", "ma", "mes", "el", "los",
        "las", "del", "y", "en", "es", "por", "para", "una", "lo", "se", "mi", "su", "muy", "pero", "il", "di", "della",
        "che", "sono", "gli", "uma", "os", "não", "com", "para", "é", "à", "où", "très", "ça",
        // Italian
        "questo", "questa", "questi", "nel", "nella", "nei", "alla", "allo", "alle", "dei", "delle", "degli", "anche",
        "più", "molto", "sempre", "perché", "essere", "viene", "ogni", "dove", "ci", "si", "della",
        // Spanish and Portuguese
        "las", "muy", "algunos", "algunas", "está", "pode", "puede", "cada", "todos", "todas", "seu", "você"};
    return words;
}

// Function words of Portuguese that English and German do not have ("a", "do", "no" are English too).
const std::set<std::string>& portugueseWords() {
    // Neither English nor Spanish, French or Italian ("que", "para", "mais" are shared).
    static const std::set<std::string> words = {
        "uma",    "das",   "dos",    "nas",    "em",    "não",     "com",      "é",        "eu",
        "você",   "ele",   "ela",    "nós",    "eles",  "elas",    "meu",      "minha",    "seu",
        "sua",    "muito", "também", "isso",   "tenho", "tem",     "temos",    "estou",    "está",
        "são",    "foi",   "vou",    "vai",    "quero", "preciso", "obrigado", "obrigada", "hoje",
        "amanhã", "ontem", "onde",   "quando", "ao",    "pelo",    "pela",     "numa",     "num"};
    return words;
}

}  // namespace

// Example: 'Wir treffen uns at the station' has three German words and two English ones, so it is
// true. Russian has no function words in the lists, so a purely Russian text scores 0 to 0 and
// gives false.
bool SpokenWordHints::readsOtherThanEnglish(std::string_view input) {
    int other = 0, english = 0;
    eachWord(input, [&](const std::string& lower) {
        // One test for both lists, so that a word in both, such as 'des' or 'es', counts once.
        if (germanWords().count(lower) || romanceWords().count(lower)) ++other;
        if (countsForEnglish(lower)) ++english;
    });
    return other > english;
}

// Expects a bare word: 'five,' with its comma is not found. Compounds are not listed but checked
// part by part, so 'quatre-vingt-dix' passes while 'five-a-day' fails at 'a'.
bool SpokenWordHints::isNumberWord(std::string_view word) {
    const std::string lower = text::toLower(word);
    if (numberWords().count(lower)) return true;
    // 'twenty-one', 'vingt-deux': every part a number word (French 'et' joins them).
    if (lower.find('-') == std::string::npos) return false;
    int parts = 0;
    for (const std::string& part : text::split(lower, "-")) {
        // Passed over without being counted: 'soixante-et-onze' has two parts, not three.
        if (part == "et") continue;
        if (!numberWords().count(part)) return false;
        ++parts;
    }
    // At least two real number words are needed; 'et-deux' has a hyphen but only one, and is
    // refused.
    return parts >= 2;
}

// Only English is weighed against Portuguese, so German or other words in the text do not lower
// the result. Example: 'Eu preciso do report for hoje' counts 'eu', 'preciso' and 'hoje' against
// 'for', since 'do' is left out as shared.
bool SpokenWordHints::readsPortuguese(std::string_view input) {
    int portuguese = 0, english = 0;
    eachWord(input, [&](const std::string& lower) {
        if (portugueseWords().count(lower)) ++portuguese;
        if (countsForEnglish(lower)) ++english;
    });
    return portuguese > english;
}

// English must beat each of the other two on its own, not their sum: 3 English words against 2
// German and 2 Portuguese are enough. French, Spanish and Italian words are not counted here, so
// this is not the reverse of `readsOtherThanEnglish`: a text with four French and two English
// function words makes both true.
bool SpokenWordHints::readsEnglish(std::string_view input) {
    int english = 0, german = 0, portuguese = 0;
    eachWord(input, [&](const std::string& lower) {
        if (countsForEnglish(lower)) ++english;
        if (germanWords().count(lower)) ++german;
        if (portugueseWords().count(lower)) ++portuguese;
    });
    return english > german && english > portuguese;
}

// Umlauts and 'ß' count as evidence beside the word list, which helps with nouns and names that
// are not listed. `readsEnglish` has no such points, so both can be true: 'Grüße from Köln' is
// German here by 2 to 1 and English there by 1 to 0. A caller that asks both must therefore choose
// which to ask first.
bool SpokenWordHints::readsGerman(std::string_view input) {
    int german = 0, english = 0;
    eachWord(input, [&](const std::string& lower) {
        if (germanWords().count(lower)) ++german;
        if (countsForEnglish(lower)) ++english;
        for (const char* umlaut : {"ä", "ö", "ü", "ß"}) {
            // A plain byte search is enough, because in UTF-8 the bytes of one character cannot
            // match in the middle of another.
            if (lower.find(umlaut) != std::string::npos) {
                ++german;
                // Leaves only the umlaut loop, so a word gains at most one point here: 'grüße'
                // gets one for 'ü' and none for 'ß'. A listed word such as 'für' still scores two,
                // one from the list and one for its umlaut.
                break;
            }
        }
    });
    return german > english;
}

}  // namespace orvel::textcleanup
