// Tables of number words per language and the readers of one number shape each.
#include "app/numbers/spoken_number_vocabulary.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>

#include "app/text/unicode_text.h"

namespace orvel::numbers::spoken {

namespace {

using WordTable = std::unordered_map<std::string, int>;
using WordSet = std::unordered_set<std::string>;

// Turns a language into its slot in the seven-entry tables here. They list English, German,
// French, Spanish, Italian, Portuguese and Russian in that order, so the enumerators must count
// from 0 in the same order. A reordered or added language would send lookups to another language's
// words or past the end.
std::size_t indexOf(Language language) { return static_cast<std::size_t>(language); }

// Holds the words that have a value of their own, not just 0 to 9: the teens, the fused Spanish 21
// to 29 and a lone 100 such as 'cien' or 'сто' are here too. French stops at 16 because 'dix-sept'
// is summed by frenchCompound. Keys are lower case, so callers must lower a word first.
const std::array<WordTable, 7>& unitsTables() {
    static const std::array<WordTable, 7> tables = {
        WordTable{{"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
                  {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
                  {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
                  {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}},
        // German 11 ("elf") is left out: it is an English word too.
        WordTable{{"null", 0},
                  {"eins", 1},
                  {"zwei", 2},
                  {"drei", 3},
                  {"vier", 4},
                  {"fünf", 5},
                  {"sechs", 6},
                  {"sieben", 7},
                  {"acht", 8},
                  {"neun", 9},
                  {"zehn", 10},
                  {"zwölf", 12},
                  {"dreizehn", 13},
                  {"vierzehn", 14},
                  {"fünfzehn", 15},
                  {"sechzehn", 16},
                  {"siebzehn", 17},
                  {"achtzehn", 18},
                  {"neunzehn", 19}},
        WordTable{{"zéro", 0},
                  {"un", 1},
                  {"une", 1},
                  {"deux", 2},
                  {"trois", 3},
                  {"quatre", 4},
                  {"cinq", 5},
                  {"six", 6},
                  {"sept", 7},
                  {"huit", 8},
                  {"neuf", 9},
                  {"dix", 10},
                  {"onze", 11},
                  {"douze", 12},
                  {"treize", 13},
                  {"quatorze", 14},
                  {"quinze", 15},
                  {"seize", 16}},
        WordTable{
            {"cero", 0},        {"uno", 1},           {"una", 1},          {"un", 1},          {"dos", 2},
            {"tres", 3},        {"cuatro", 4},        {"cinco", 5},        {"seis", 6},        {"siete", 7},
            {"ocho", 8},        {"nueve", 9},         {"diez", 10},        {"once", 11},       {"doce", 12},
            {"trece", 13},      {"catorce", 14},      {"quince", 15},      {"dieciséis", 16},  {"diecisiete", 17},
            {"dieciocho", 18},  {"diecinueve", 19},   {"veintiuno", 21},   {"veintiún", 21},   {"veintidós", 22},
            {"veintitrés", 23}, {"veinticuatro", 24}, {"veinticinco", 25}, {"veintiséis", 26}, {"veintisiete", 27},
            {"veintiocho", 28}, {"veintinueve", 29},  {"cien", 100}},
        WordTable{{"zero", 0},      {"uno", 1},          {"una", 1},       {"un", 1},      {"due", 2},
                  {"tre", 3},       {"quattro", 4},      {"cinque", 5},    {"sei", 6},     {"sette", 7},
                  {"otto", 8},      {"nove", 9},         {"dieci", 10},    {"undici", 11}, {"dodici", 12},
                  {"tredici", 13},  {"quattordici", 14}, {"quindici", 15}, {"sedici", 16}, {"diciassette", 17},
                  {"diciotto", 18}, {"diciannove", 19},  {"cento", 100}},
        WordTable{{"zero", 0},       {"um", 1},         {"uma", 1},        {"dois", 2},     {"duas", 2},
                  {"três", 3},       {"quatro", 4},     {"cinco", 5},      {"seis", 6},     {"sete", 7},
                  {"oito", 8},       {"nove", 9},       {"dez", 10},       {"onze", 11},    {"doze", 12},
                  {"treze", 13},     {"catorze", 14},   {"quatorze", 14},  {"quinze", 15},  {"dezesseis", 16},
                  {"dezasseis", 16}, {"dezessete", 17}, {"dezassete", 17}, {"dezoito", 18}, {"dezenove", 19},
                  {"dezanove", 19},  {"cem", 100}},
        WordTable{{"ноль", 0},        {"один", 1},          {"одна", 1},          {"одно", 1},
                  {"два", 2},         {"две", 2},           {"три", 3},           {"четыре", 4},
                  {"пять", 5},        {"шесть", 6},         {"семь", 7},          {"восемь", 8},
                  {"девять", 9},      {"десять", 10},       {"одиннадцать", 11},  {"двенадцать", 12},
                  {"тринадцать", 13}, {"четырнадцать", 14}, {"пятнадцать", 15},   {"шестнадцать", 16},
                  {"семнадцать", 17}, {"восемнадцать", 18}, {"девятнадцать", 19}, {"сто", 100}},
    };
    return tables;
}

// Ordered so the Italian compound reader tries tens words in a fixed order.
const std::array<std::vector<std::pair<std::string, int>>, 7>& tensTables() {
    // The German slot is empty, so tensValue finds nothing for German; its tens are only
    // recognised, by isGermanTens. French ends at 60 because 70, 80 and 90 are built from parts,
    // as in 'soixante-dix' or 'quatre-vingt'.
    static const std::array<std::vector<std::pair<std::string, int>>, 7> tables = {{
        {{"twenty", 20},
         {"thirty", 30},
         {"forty", 40},
         {"fifty", 50},
         {"sixty", 60},
         {"seventy", 70},
         {"eighty", 80},
         {"ninety", 90}},
        {},
        {{"vingt", 20}, {"trente", 30}, {"quarante", 40}, {"cinquante", 50}, {"soixante", 60}},
        {{"veinte", 20},
         {"treinta", 30},
         {"cuarenta", 40},
         {"cincuenta", 50},
         {"sesenta", 60},
         {"setenta", 70},
         {"ochenta", 80},
         {"noventa", 90}},
        {{"venti", 20},
         {"trenta", 30},
         {"quaranta", 40},
         {"cinquanta", 50},
         {"sessanta", 60},
         {"settanta", 70},
         {"ottanta", 80},
         {"novanta", 90}},
        {{"vinte", 20},
         {"trinta", 30},
         {"quarenta", 40},
         {"cinquenta", 50},
         {"sessenta", 60},
         {"setenta", 70},
         {"oitenta", 80},
         {"noventa", 90}},
        {{"двадцать", 20},
         {"тридцать", 30},
         {"сорок", 40},
         {"пятьдесят", 50},
         {"шестьдесят", 60},
         {"семьдесят", 70},
         {"восемьдесят", 80},
         {"девяносто", 90}},
    }};
    return tables;
}

// Expects a lower-case word. A linear scan is enough for at most eight entries per language.
std::optional<int> tensValue(const std::string& lower, Language language) {
    for (const auto& [word, value] : tensTables()[indexOf(language)]) {
        if (word == lower) return value;
    }
    return std::nullopt;
}

// Words that can mean either 'one' or an article. romanceWhole refuses to begin a number at one of
// them.
const WordSet kArticles = {"un", "une", "uno", "una", "um", "uma", "ein", "eine", "один", "одна", "одно"};
// Membership here does not take away a value: 'due' is still 2 in the Italian table. isOtherWord
// only reports the word, and what follows from that is up to the caller.
const WordSet kOtherWords = {"due",  "sei", "neuf", "otto", "elf",  "cent", "cento", "cem",
                             "cien", "сто", "null", "zero", "cero", "zéro", "ноль"};

// Full word forms, matched exactly and in lower case. The Russian slot is empty because isUnitWord
// matches Russian by stem instead. The German slot is empty too, so no German word counts as a
// unit word.
const std::array<WordSet, 7>& unitWordTables() {
    static const std::array<WordSet, 7> tables = {
        WordSet{"euro",       "euros",  "dollar",  "dollars", "cent",      "cents",     "pound",    "pounds",
                "yuan",       "minute", "minutes", "hour",    "hours",     "second",    "seconds",  "day",
                "days",       "week",   "weeks",   "month",   "months",    "year",      "years",    "kilometers",
                "kilometres", "meters", "metres",  "kilos",   "kilograms", "gigabytes", "megabytes"},
        WordSet{},
        WordSet{"euro",  "euros",  "centime", "centimes", "dollar", "dollars",    "minute",  "minutes",
                "heure", "heures", "seconde", "secondes", "jour",   "jours",      "semaine", "semaines",
                "mois",  "an",     "ans",     "année",    "années", "kilomètres", "mètres",  "kilos"},
        WordSet{"euro", "euros", "céntimo", "céntimos", "dólar",      "dólares", "minuto", "minutos",
                "hora", "horas", "segundo", "segundos", "día",        "días",    "semana", "semanas",
                "mes",  "meses", "año",     "años",     "kilómetros", "metros",  "kilos"},
        WordSet{"euro", "centesimi", "dollari", "minuti", "ore", "secondi", "giorni", "settimane", "mesi", "anni",
                "chilometri", "metri", "chili"},
        WordSet{"euro",    "euros",    "cêntimo", "cêntimos",    "centavo",     "centavos", "dólar",
                "dólares", "real",     "reais",   "minuto",      "minutos",     "hora",     "horas",
                "segundo", "segundos", "dia",     "dias",        "semana",      "semanas",  "mês",
                "meses",   "ano",      "anos",    "quilômetros", "quilómetros", "metros",   "quilos"},
        WordSet{},
    };
    return tables;
}

// Compared as prefixes, so one stem covers the case endings: 'минут' accepts 'минута' and
// 'минуты'. Forms whose stem itself changes are listed apart, as with 'день', 'дня' and 'дней', or
// 'год' and 'лет'.
constexpr const char* kRussianUnitStems[] = {"евро",   "цент", "доллар",   "рубл", "минут",    "час",
                                             "секунд", "дня",  "дней",     "день", "недел",    "месяц",
                                             "год",    "лет",  "километр", "метр", "килограмм"};

// Tells whether the word is spoken for a decimal point in this language. The language matters
// because decimalIn writes '.' for these words and ',' for those of isCommaMarker, so 'punto'
// gives a point only in Spanish and Italian.
bool isPointMarker(const std::string& lower, Language language) {
    if (lower == "point" || lower == "dot") return language == Language::en;
    if (lower == "punto") return language == Language::es || language == Language::it;
    if (lower == "ponto") return language == Language::pt;
    if (lower == "точка") return language == Language::ru;
    return false;
}

// Spanish and Italian have a word in both marker lists, so the separator written follows the word
// spoken: 'tres coma cinco' gives '3,5' and 'tres punto cinco' gives '3.5'.
bool isCommaMarker(const std::string& lower, Language language) {
    if (lower == "virgule") return language == Language::fr;
    if (lower == "coma") return language == Language::es;
    if (lower == "virgola") return language == Language::it;
    if (lower == "vírgula") return language == Language::pt;
    if (lower == "запятая") return language == Language::ru;
    return false;
}

// Cyrillic capitals that trailingLetters does not take as a label, because each is also a word by
// itself. They are compared as written, and the Latin letters that look the same do not match
// them.
const WordSet kCyrillicPrepositions = {"В", "К", "С", "У", "О", "И", "А", "Я", "Э", "Е"};
// Upper case only, so a caller holding a lower-case letter has to raise it first, as
// trailingLetters and hasTailLetter do.
const WordSet kLoneVowels = {"A", "E", "I", "O", "U", "Y", "À", "É", "È", "Á", "Ó", "Í", "Ú"};
const WordSet kRangeConnectors = {"or", "to", "and",  "ou",  "à",   "et",  "o",  "a",
                                  "y",  "e",  "oder", "bis", "und", "или", "до", "и"};
// Lower-case abbreviations that trailingLetters accepts after a number even when they are not all
// capitals. It looks up the lowered letters, so 'Km' is found as well as 'km'.
const WordSet kUnitAbbreviations = {"km", "kg",  "cm",  "mm",  "ml",  "mg", "kb",  "mb",  "gb",  "tb",
                                    "kw", "kwh", "ps",  "min", "std", "ct", "eur", "usd", "chf", "rmb",
                                    "hz", "khz", "mhz", "ghz", "m",   "g",  "l",   "h"};
const WordSet kReadoutNouns = {"ticket", "row", "issue", "version", "page", "step", "room", "gate", "line", "build"};
// Words of one to three letters that trailingLetters must not glue to a number as a unit or label.
// The test uses the lowered token, so 'IT' is refused just like 'it'. Longer entries would have no
// effect, since that reader drops tokens of more than three characters beforehand.
const WordSet kShortWords = {
    "a",   "e",   "i",   "o",   "u",   "y",   "à",   "é",   "á",   "ó",   "an",  "am",  "as",  "at",  "be",  "by",
    "do",  "go",  "he",  "if",  "in",  "is",  "it",  "me",  "my",  "no",  "of",  "oh",  "ok",  "on",  "or",  "so",
    "to",  "up",  "us",  "we",  "la",  "le",  "el",  "lo",  "il",  "de",  "di",  "da",  "du",  "en",  "et",  "es",
    "un",  "al",  "ao",  "os",  "ne",  "se",  "si",  "te",  "tu",  "je",  "ja",  "er",  "im",  "um",  "zu",  "ab",
    "ob",  "wo",  "the", "and", "for", "are", "but", "not", "you", "all", "can", "her", "was", "our", "out", "day",
    "get", "has", "him", "his", "how", "man", "new", "now", "old", "see", "way", "who", "did", "its", "let", "put",
    "say", "she", "too", "use", "les", "des", "del", "por", "per", "con", "sin", "das", "der", "die", "und", "den",
    "dem", "mit", "von", "ist", "auf", "aus", "bei", "que", "qui", "est", "sur", "mas", "mes", "nos", "vos", "una",
    "uno", "ein", "non", "che", "nel", "sul", "più", "pra", "com", "sem", "seu", "sua", "ich", "sie", "wir", "ihr",
    "tag", "mal", "bis", "any", "few", "one", "two", "six", "ten", "dos", "tre", "sei"};

// A single code point is judged by its Unicode property. A character of several code points is
// upper case if raising it changes nothing and lowering it changes something; the second test
// keeps out characters that have no case.
bool isUpperCharacter(const Character& c) {
    if (c.single) return u_hasBinaryProperty(static_cast<UChar32>(c.first), UCHAR_UPPERCASE);
    return text::toUpper(c.text) == c.text && text::toLower(c.text) != c.text;
}

std::vector<std::string> splitHyphens(const std::string& lower) { return text::split(lower, "-"); }

}  // namespace

// --- Character classes ---------------------------------------------------------------------------------

bool isWordChar(const Character& c) {
    // The range limits below keep words to Latin (under U+0250) and Cyrillic (U+0400 to U+04FF);
    // alphabetic characters of other scripts end a word. The emptiness test comes first, so an
    // empty character is refused.
    if (c.text.empty() || !u_hasBinaryProperty(static_cast<UChar32>(c.first), UCHAR_ALPHABETIC)) return false;
    if (c.single) return c.first < 0x250 || (c.first >= 0x400 && c.first <= 0x4FF);
    // Each code point must lie in those ranges, not just the first. A letter followed by the
    // combining acute U+0301 is therefore refused, because U+0301 falls between the two ranges.
    for (char32_t cp : text::toU32(c.text)) {
        if (!(cp < 0x250 || (cp >= 0x400 && cp <= 0x4FF))) return false;
    }
    return true;
}

// Narrower than isNumberChar on purpose of use: tokenize builds digit tokens from these ten
// characters alone, while the boundary checks use the wider test.
bool isAsciiDigit(const Character& c) { return c.single && c.first >= U'0' && c.first <= U'9'; }

// Checks only that no code point lies above U+024F, so digits, punctuation and an empty string
// pass as well. Callers that need letters have to test for them separately.
bool isLatinOnly(std::string_view s) {
    for (char32_t cp : text::toU32(s)) {
        if (cp > 0x24F) return false;
    }
    return true;
}

// Covers whatever Unicode gives a numeric type, such as '²' or '½', and not only 0 to 9. The
// readers use it to see whether a number touches the edge of what they read.
bool isNumberChar(const Character& c) {
    return !c.text.empty() && u_getIntPropertyValue(static_cast<UChar32>(c.first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// For tokens this picks out the digit tokens, since a word token begins with an alphabetic Latin
// or Cyrillic character.
bool startsWithNumberChar(std::string_view s) {
    const std::u32string cps = text::toU32(s);
    return !cps.empty() && u_getIntPropertyValue(static_cast<UChar32>(cps[0]), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// --- Vocabulary -----------------------------------------------------------------------------------------

std::optional<int> unitsValue(const std::string& lower, Language language) {
    // A missing word gives nullopt and 'zero' gives 0. Callers must test the optional before the
    // number, or a spoken zero would be taken for no number.
    const auto& table = unitsTables()[indexOf(language)];
    if (auto it = table.find(lower); it != table.end()) return it->second;
    return std::nullopt;
}

bool isArticle(const std::string& lower) { return kArticles.count(lower) > 0; }
bool isOtherWord(const std::string& lower) { return kOtherWords.count(lower) > 0; }
bool isRangeConnector(const std::string& lower) { return kRangeConnectors.count(lower) > 0; }
bool isUnitAbbreviation(const std::string& lower) { return kUnitAbbreviations.count(lower) > 0; }
bool isReadoutNoun(const std::string& lower) { return kReadoutNouns.count(lower) > 0; }
// Unlike the checks above, this one and the next take the word as written: their sets hold
// capitals, so a lowered word would never match.
bool isLoneVowel(const std::string& asWritten) { return kLoneVowels.count(asWritten) > 0; }
bool isCyrillicPreposition(const std::string& asWritten) { return kCyrillicPrepositions.count(asWritten) > 0; }

// 'once' is 11 in the Spanish table but also a common English word.
bool isEnglishLookalike(const std::string& lower) { return lower == "once"; }

// Knows English and German scale words together, in these exact forms. englishWhole filters the
// German ones out again, while numberGoesOnAfter and numberRunEnd want both.
std::optional<long long> scaleValue(const std::string& lower) {
    if (lower == "hundred" || lower == "hundert") return 100;
    if (lower == "thousand" || lower == "tausend") return 1000;
    if (lower == "million") return 1000000;
    if (lower == "billion") return 1000000000;
    return std::nullopt;
}

namespace {

// A hundreds word: 'cent', 'doscientos', 'duecento', 'quinhentos' (a count of hundreds below 1000).
std::optional<long long> hundredsWord(const std::string& lower, Language language) {
    // Built once, on the first call. The English, German and Russian slots stay empty, so those
    // languages get nullopt here.
    static const std::array<std::unordered_map<std::string, int>, 7> tables = [] {
        std::array<std::unordered_map<std::string, int>, 7> t;
        // French has just the bare word, because its count is a separate word: romanceGroup reads
        // 'huit cent' as 8 times 100.
        t[indexOf(Language::fr)] = {{"cent", 100}, {"cents", 100}};
        // Adds both genders from one stem: 'doscient' becomes 'doscientos' and 'doscientas', each
        // 200.
        auto feminine = [](std::unordered_map<std::string, int>& table, const char* stem, int value) {
            table[std::string(stem) + "os"] = value;
            table[std::string(stem) + "as"] = value;
        };
        auto& es = t[indexOf(Language::es)];
        es = {{"cien", 100}, {"ciento", 100}};
        for (const auto& [stem, value] : std::vector<std::pair<const char*, int>>{{"doscient", 200},
                                                                                  {"trescient", 300},
                                                                                  {"cuatrocient", 400},
                                                                                  {"quinient", 500},
                                                                                  {"seiscient", 600},
                                                                                  {"setecient", 700},
                                                                                  {"ochocient", 800},
                                                                                  {"novecient", 900}}) {
            feminine(es, stem, value);
        }
        t[indexOf(Language::it)] = {{"cento", 100},        {"duecento", 200},    {"trecento", 300},
                                    {"quattrocento", 400}, {"cinquecento", 500}, {"seicento", 600},
                                    {"settecento", 700},   {"ottocento", 800},   {"novecento", 900}};
        auto& pt = t[indexOf(Language::pt)];
        pt = {{"cem", 100}, {"cento", 100}};
        for (const auto& [stem, value] : std::vector<std::pair<const char*, int>>{{"duzent", 200},
                                                                                  {"trezent", 300},
                                                                                  {"quatrocent", 400},
                                                                                  {"quinhent", 500},
                                                                                  {"seiscent", 600},
                                                                                  {"setecent", 700},
                                                                                  {"oitocent", 800},
                                                                                  {"novecent", 900}}) {
            feminine(pt, stem, value);
        }
        return t;
    }();
    const auto& table = tables[indexOf(language)];
    if (auto it = table.find(lower); it != table.end()) return it->second;
    return std::nullopt;
}

// A word that multiplies the count before it: 'mille', 'mil', 'mila', 'millions'.
std::optional<long long> multiplierWord(const std::string& lower, Language language) {
    // Only says what the word is worth. Whether it may stand there, such as 'mille' without a
    // count or 'mila' with one, is decided in romanceWhole.
    switch (language) {
        case Language::fr:
            if (lower == "mille") return 1000;
            if (lower == "million" || lower == "millions") return 1000000;
            if (lower == "milliard" || lower == "milliards") return 1000000000;
            return std::nullopt;
        case Language::es:
            if (lower == "mil") return 1000;
            if (lower == "millón" || lower == "millones") return 1000000;
            return std::nullopt;
        case Language::it:
            if (lower == "mille" || lower == "mila") return 1000;
            if (lower == "milione" || lower == "milioni") return 1000000;
            return std::nullopt;
        case Language::pt:
            if (lower == "mil") return 1000;
            if (lower == "milhão" || lower == "milhões") return 1000000;
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Italian writes a number as one word: 'centoventi', 'duecentocinquanta', 'tremila', 'duemilacinquecento'.
std::optional<long long> italianBelow100(const std::string& s) {
    if (s.empty()) return std::nullopt;
    const auto v = wordValue(s, Language::it);
    // wordValue can also return 0 for 'zero' and 100 for 'cento'. Neither may follow a hundreds or
    // thousands head, so the range is cut to 1 to 99.
    if (!v || *v < 1 || *v > 99) return std::nullopt;
    return *v;
}

// Splits off a hundreds head and reads what is left as a number below 100: 'duecentocinquanta' is
// 200 plus 'cinquanta', 250. Without a head the whole word must itself be below 100.
std::optional<long long> italianBelow1000(const std::string& s) {
    if (s.empty()) return std::nullopt;
    static const std::vector<std::pair<std::string, int>> kHeads = {
        {"novecento", 900},    {"ottocento", 800}, {"settecento", 700}, {"seicento", 600}, {"cinquecento", 500},
        {"quattrocento", 400}, {"trecento", 300},  {"duecento", 200},   {"cento", 100}};
    // No head is the beginning of another, so at most one can match. That is why a head with an
    // unreadable rest ends the search with nullopt instead of trying the next.
    for (const auto& [head, value] : kHeads) {
        if (s.compare(0, head.size(), head) != 0) continue;
        const std::string rest = s.substr(head.size());
        if (rest.empty()) return value;
        // The plain rest is tried before the one with the 'o' put back. Both 'centootto' and
        // 'centotto' thus give 108: the first leaves 'otto', the second leaves 'tto'.
        if (const auto r = italianBelow100(rest)) return value + *r;
        if (const auto r = italianBelow100("o" + rest)) return value + *r;  // 'centottanta': cento + ottanta
        return std::nullopt;
    }
    return italianBelow100(s);
}

// Tries the largest parts first: a leading 'mille', then 'mila' with its count, then hundreds.
// 'millenovecentottantaquattro' is 1000 plus 'novecentottantaquattro', which is 900 plus 84, so
// 1984. The order matters because a thousands word can also contain 'cento'.
std::optional<long long> italianFused(const std::string& s) {
    // A bare 'mille' has nothing after its five letters and is left to multiplierWord.
    if (s.compare(0, 5, "mille") == 0 && s.size() > 5) {
        const auto rest = italianBelow1000(s.substr(5));
        return rest ? std::optional<long long>(1000 + *rest) : std::nullopt;
    }
    // The text before 'mila' is the count and the text after it the remainder:
    // 'duemilacinquecento' gives 2 times 1000 plus 500, 2500. At position 0 there is no count, so
    // that case is passed over.
    if (const auto at = s.find("mila"); at != std::string::npos && at > 0) {
        const auto count = italianBelow1000(s.substr(0, at));
        // One thousand is 'mille', so a count of 1 before 'mila' is no number.
        if (!count || *count < 2) return std::nullopt;
        const std::string rest = s.substr(at + 4);
        if (rest.empty()) return *count * 1000;
        const auto below = italianBelow1000(rest);
        return below ? std::optional<long long>(*count * 1000 + *below) : std::nullopt;
    }
    // Plain numbers below 100, such as 'venti', are not fused hundreds; they return nullopt here
    // and are read by phrase. A word like 'percento' gets past this line but has no matching head,
    // so it yields nothing either.
    if (s.find("cento") == std::string::npos) return std::nullopt;
    const auto v = italianBelow1000(s);
    return v && *v >= 100 ? v : std::nullopt;
}

}  // namespace

// Looks up hundreds, then multipliers, then Italian one-word numbers. For Italian the result may
// therefore be a whole number and not a scale: 'duemilacinquecento' returns 2500.
std::optional<long long> romanceScaleValue(const std::string& lower, Language language) {
    if (auto v = hundredsWord(lower, language)) return v;
    if (auto v = multiplierWord(lower, language)) return v;
    if (language == Language::it) return italianFused(lower);
    return std::nullopt;
}

// Recognises a German tens word without giving its value. The run checks need it because wordValue
// returns nothing for 'zwanzig', and 'zwei und zwanzig' must still be seen as one run.
bool isGermanTens(const std::string& lower) {
    static const WordSet kTens = {"zwanzig", "dreißig", "vierzig", "fünfzig",
                                  "sechzig", "siebzig", "achtzig", "neunzig"};
    return kTens.count(lower) > 0;
}

// Cuts the text into word tokens and digit tokens and drops everything else. Start and end are
// character indexes, with end exclusive, so readers can look at the characters between tokens.
// 'B12' becomes 'B' and '12' with no gap, and '3.5' becomes '3' and '5' with a point between them.
Tokens tokenize(const Characters& chars) {
    Tokens tokens;
    const std::size_t n = chars.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t start = i;
        if (isWordChar(chars[i])) {
            // A hyphen joins only when a word character follows it, so 'vingt-deux' is one token
            // while a hyphen at the end of a word stays outside. frenchCompound and the English
            // branch of wordValue rely on getting the hyphenated word whole.
            ++i;
            while (i < n) {
                if (isWordChar(chars[i]))
                    ++i;
                else if (chars[i].is(U'-') && i + 1 < n && isWordChar(chars[i + 1]))
                    ++i;
                else
                    break;
            }
        } else if (isAsciiDigit(chars[i])) {
            while (i < n && isAsciiDigit(chars[i])) ++i;
        } else {
            ++i;
            continue;
        }
        Token token{joinCharacters(chars, start, i), {}, start, i, {}};
        token.lower = lowered(token.text);
        // Words are valued once per language here, so readers only look the result up. Digit
        // tokens get no word value, which is why fraction and decimalIn test for digits before
        // they call phrase.
        if (!isAsciiDigit(chars[start])) {
            for (Language language : kEveryLanguage)
                token.value[static_cast<std::size_t>(language)] = wordValue(token.lower, language);
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Sums the parts of a hyphenated French number below 100. 'quatre-vingt-dix-sept' gives 80, then
// 10, then 7, so 97; 'vingt-et-un' loses its 'et' and gives 21. One unknown part makes the whole
// word no number.
std::optional<int> frenchCompound(const std::string& lower) {
    std::vector<std::string> parts;
    for (auto& part : splitHyphens(lower)) {
        if (!part.empty() && part != "et") parts.push_back(std::move(part));
    }
    if (parts.size() < 2) return std::nullopt;
    int sum = 0;
    // Starts at the largest value so that the first part passes the test for falling values.
    int previous = INT32_MAX;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        int value = 0;
        // 'quatre' directly before 'vingt' means 80 and uses up both parts, hence the extra step
        // of k. Elsewhere it is 4, as in 'trente-quatre', 34.
        if (parts[k] == "quatre" && k + 1 < parts.size() && (parts[k + 1] == "vingt" || parts[k + 1] == "vingts")) {
            if (previous <= 80 && previous != 60 && previous != 80) return std::nullopt;
            value = 80;
            ++k;
        } else {
            auto v = unitsValue(parts[k], Language::fr);
            if (!v) v = tensValue(parts[k], Language::fr);
            if (!v) return std::nullopt;
            // Parts must get smaller, so 'dix-vingt' is refused. After 60 or 80 this test is
            // waived and the limit on the sum decides.
            if (!(*v < previous || previous == 60 || previous == 80)) return std::nullopt;
            value = *v;
        }
        sum += value;
        previous = value;
    }
    // Drops what the waived order test lets through: 'soixante-quatre-vingt' would add up to 140.
    if (sum >= 100) return std::nullopt;
    return sum;
}

// Pure ASCII words are lowered byte by byte; one byte of 0x80 or more sends the word to the
// Unicode routine, since a capital like 'É' takes several bytes in UTF-8. The cast to unsigned is
// needed because char may be signed, and such bytes would then be negative and look like ASCII.
std::string lowered(const std::string& word) {
    bool ascii = true;
    for (char ch : word) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (!ascii) return text::toLower(word);
    std::string out = word;
    for (auto& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// Values one token: first as a listed word, then as a compound by the rules of its language. It
// lowers the word itself, so any case may be passed in. Numbers spread over several tokens are
// joined later, by phrase and the whole-number readers.
std::optional<int> wordValue(const std::string& word, Language language) {
    const std::string lower = lowered(word);
    if (auto v = unitsValue(lower, language)) return v;
    if (auto v = tensValue(lower, language)) return v;
    switch (language) {
        case Language::it: {
            // Each tens word as a whole head and without its final vowel (venti / vent).
            struct Heads {
                std::string full;
                std::string clipped;
                int value;
            };
            static const std::vector<Heads> kHeads = [] {
                std::vector<Heads> heads;
                for (const auto& [tensWord, tens] : tensTables()[indexOf(Language::it)]) {
                    const std::u32string cps = text::toU32(tensWord);
                    heads.push_back({tensWord, text::toUtf8(std::u32string_view(cps).substr(0, cps.size() - 1)), tens});
                }
                return heads;
            }();
            // 'ventitre' matches the full head 'venti' and leaves 'tre', 23. 'trentotto' does not
            // begin with 'trenta', so it matches the clipped 'trent' and leaves 'otto', 38.
            for (const auto& heads : kHeads) {
                for (int h = 0; h < 2; ++h) {
                    const std::string& head = h == 0 ? heads.full : heads.clipped;
                    // Something must remain after the head; the bare tens word was already
                    // answered by tensValue.
                    if (lower.size() <= head.size() || lower.compare(0, head.size(), head) != 0) continue;
                    const std::string rest = lower.substr(head.size());
                    std::optional<int> unit;
                    // The accented ending of 'ventitré' is not in the units table, which only has
                    // 'tre'.
                    if (rest == "tré")
                        unit = 3;
                    else if (auto u = unitsValue(rest, Language::it); u && *u >= 1 && *u <= 9)
                        unit = u;
                    if (!unit) continue;
                    // ventuno, ventotto drop the vowel; every other unit keeps it.
                    const bool clippedHeadNeeded = rest == "uno" || rest == "otto";
                    if (clippedHeadNeeded != (h == 1)) continue;
                    return heads.value + *unit;
                }
            }
            return std::nullopt;
        }
        case Language::fr:
            // Without a hyphen there is nothing to sum, and single words were looked up above.
            // 'vingt deux' with a blank is two tokens and is joined by phrase.
            if (lower.find('-') == std::string::npos) return std::nullopt;
            return frenchCompound(lower);
        case Language::en: {
            if (lower.find('-') == std::string::npos) return std::nullopt;
            const auto parts = splitHyphens(lower);
            // Exactly a tens word and a unit from 1 to 9: 'twenty-five' is 25, while
            // 'five-twenty', 'twenty-ten' and 'twenty-zero' are no numbers.
            if (parts.size() != 2) return std::nullopt;
            const auto tens = tensValue(parts[0], Language::en);
            const auto unit = unitsValue(parts[1], Language::en);
            if (tens && unit && *unit >= 1 && *unit <= 9) return *tens + *unit;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

// Lowers the word itself. Russian is matched by the beginning of the word, the other languages by
// the exact form.
bool isUnitWord(const std::string& word, Language language) {
    const std::string lower = lowered(word);
    if (language == Language::ru) {
        for (const char* stem : kRussianUnitStems) {
            if (text::startsWith(lower, stem)) return true;
        }
        return false;
    }
    return unitWordTables()[indexOf(language)].count(lower) > 0;
}

// True for one or two capitals, such as 'B' or 'AB', and false for an empty string. The limit
// counts characters and not bytes, so 'É' is one.
bool isCapitalToken(const std::string& s) {
    const Characters chars = splitCharacters(s);
    if (chars.empty() || chars.size() > 2) return false;
    for (const auto& c : chars) {
        if (!isUpperCharacter(c)) return false;
    }
    return true;
}

// --- Readers ----------------------------------------------------------------------------------------------

Reader::Reader(const Characters& text) : chars(text), tokens(tokenize(text)) {}

// The link the readers require between neighbouring words: one plain space and nothing else. A
// comma, a line break, a double blank or no gap at all breaks the number there. Indexes past the
// last token give false, so callers can look ahead without a bounds check.
bool Reader::oneBlankAfter(std::size_t a, std::size_t b) const {
    if (!exists(a) || !exists(b)) return false;
    const Token& ta = tokens[a];
    return tokens[b].start == ta.end + 1 && ta.end < chars.size() && chars[ta.end].is(U' ');
}

// Past the last token this returns an empty string that lives for the whole program. Look-ahead
// comparisons then simply fail, and the returned reference is never left dangling by a missing
// token.
const std::string& Reader::lower(std::size_t i) const {
    static const std::string kNone;
    return exists(i) ? tokens[i].lower : kNone;
}

// Reads a number of one token, or tens plus a unit over two or three tokens, and reports the last
// token used. 'twenty five' is 25 and 'treinta y cinco' is 35. When the continuation does not fit,
// the tens word alone is the result, and last stays at i.
std::optional<Reader::Value> Reader::phrase(std::size_t i, Language language) const {
    if (!exists(i)) return std::nullopt;
    const auto value = tokens[i].valueIn(language);
    if (!value) return std::nullopt;
    const bool roundTens = *value >= 20 && *value <= 90 && *value % 10 == 0;
    // Only a round 20 to 90 can take a unit. 'twenty-five' as one token, a teen or 100 is complete
    // as it is.
    if (!roundTens || !oneBlankAfter(i, i + 1)) return Value{*value, i};
    const char* joiner = language == Language::es   ? "y"
                         : language == Language::pt ? "e"
                         : language == Language::fr ? "et"
                                                    : nullptr;
    std::size_t candidate = i + 1;
    if (joiner) {
        if (lower(i + 1) == joiner) {
            candidate = i + 2;
            if (!oneBlankAfter(i + 1, i + 2)) return Value{*value, i};
        } else if (language != Language::fr) {
            // Spanish and Portuguese need their joiner: 'treinta cinco' stays 30 and leaves
            // 'cinco' unread. French may do without, so 'vingt deux' goes on to the lookup below
            // and gives 22.
            return Value{*value, i};
        }
    }
    if (const auto unit = unitsValue(lower(candidate), language)) {
        // French counts on from 60 with the teens: 'soixante douze' is 60 plus 12, 72. After other
        // tens only 1 to 9 may follow.
        const bool frenchTeen = language == Language::fr && *value == 60 && *unit >= 10 && *unit <= 19;
        if ((*unit >= 1 && *unit <= 9) || frenchTeen) return Value{*value + *unit, candidate};
    }
    return Value{*value, i};
}

// Reads the digits after a decimal marker as text, not as a number, because zeros count there.
std::optional<Reader::Text> Reader::fraction(std::size_t i, Language language) const {
    if (!exists(i)) return std::nullopt;
    // Written digits are copied unchanged; converting '05' to a number would turn 3.05 into 3.5.
    if (isAsciiDigit(chars[tokens[i].start])) return Text{tokens[i].text, i};
    const auto p = phrase(i, language);
    if (!p || p->value >= 100) return std::nullopt;
    // A value of two digits is the whole fraction: 'point twenty five' gives '25'.
    if (p->value >= 10) return Text{std::to_string(p->value), p->last};
    std::string digits = std::to_string(p->value);
    std::size_t last = p->last;
    // Single digits read out one after another are strung together, three at most: 'one four one'
    // gives '141'. A value of 10 or more ends the string, and last stays on the last digit taken.
    while (digits.size() < 3 && oneBlankAfter(last, last + 1)) {
        const auto unit = unitsValue(lower(last + 1), language);
        if (!unit || *unit >= 10) break;
        digits += std::to_string(*unit);
        ++last;
    }
    return Text{digits, last};
}

// Reads a number, then pairs of marker and fraction for as long as they follow. The integer may be
// written digits or words. Without a complete pair there is no decimal, except for the Russian
// form tried at the end.
std::optional<Reader::Decimal> Reader::decimalIn(std::size_t i, Language language) const {
    if (!exists(i)) return std::nullopt;
    std::string integer;
    std::size_t last = i;
    if (startsWithNumberChar(tokens[i].text)) {
        integer = tokens[i].text;
    } else if (const auto p = phrase(i, language)) {
        integer = std::to_string(p->value);
        last = p->last;
    } else {
        return std::nullopt;
    }
    std::vector<std::string> parts{integer};
    std::string separator;
    // A marker counts only with single blanks on both sides and a readable fraction after it.
    // Otherwise last stays before the marker, and the word remains in the text.
    while (oneBlankAfter(last, last + 1) && oneBlankAfter(last + 1, last + 2)) {
        const std::string marker = lower(last + 1);
        std::string sep;
        if (isPointMarker(marker, language))
            sep = ".";
        else if (isCommaMarker(marker, language))
            sep = ",";
        else
            break;
        const auto f = fraction(last + 2, language);
        if (!f) break;
        parts.push_back(f->text);
        separator = sep;
        last = f->last;
    }
    // With two or more markers the result is a dotted sequence, whichever marker words were
    // spoken: 'two point three point one' gives '2.3.1'. With a single marker its own separator is
    // kept.
    if (parts.size() >= 3) return Decimal{text::join(parts, "."), last, language};
    if (parts.size() == 2) return Decimal{parts[0] + separator + parts[1], last, language};
    if (language == Language::ru) {
        if (auto r = russianDecimal(integer, last)) return Decimal{r->text, r->last, Language::ru};
    }
    return std::nullopt;
}

// Reads the form that names the decimal place: 'три целых пять десятых' gives '3,5'. Here i is the
// last token of the integer, which the caller has already turned into text. The noun for the place
// is part of the result's span.
std::optional<Reader::Text> Reader::russianDecimal(const std::string& whole, std::size_t i) const {
    if (!exists(i + 3) || !oneBlankAfter(i, i + 1)) return std::nullopt;
    const std::string integerNoun = lower(i + 1);
    if (integerNoun != "целых" && integerNoun != "целая" && integerNoun != "целое") return std::nullopt;
    if (!oneBlankAfter(i + 1, i + 2)) return std::nullopt;
    const auto numerator = phrase(i + 2, Language::ru);
    if (!numerator || !oneBlankAfter(numerator->last, numerator->last + 1)) return std::nullopt;
    const std::string noun = lower(numerator->last + 1);
    std::size_t places = 0;
    if (text::startsWith(noun, "десят"))
        places = 1;
    else if (text::startsWith(noun, "сот"))
        places = 2;
    else if (text::startsWith(noun, "тысячн"))
        places = 3;
    else
        return std::nullopt;
    std::string digits = std::to_string(numerator->value);
    // The numerator must fit its place: 25 tenths would need two digits where there is one, so it
    // is refused.
    if (digits.size() > places) return std::nullopt;
    // Zeros on the left put the digits in the right place: five hundredths become '05', so 'три
    // целых пять сотых' gives '3,05'.
    digits.insert(0, places - digits.size(), '0');
    return Text{whole + "," + digits, numerator->last + 1};
}

// Returns how many tokens the percent word takes up, with 0 for none, so the caller knows how far
// to skip: 'pourcent' is 1, 'por ciento' is 2. The second word counts only after a single blank.
// English and German always give 0 here.
int Reader::percentWord(std::size_t i, Language language) const {
    if (!exists(i)) return 0;
    const std::string word = lower(i);
    const std::string next = oneBlankAfter(i, i + 1) ? lower(i + 1) : std::string();
    switch (language) {
        case Language::fr:
            if (word == "pourcent") return 1;
            return word == "pour" && next == "cent" ? 2 : 0;
        case Language::es:
            if (word == "porciento") return 1;
            return word == "por" && next == "ciento" ? 2 : 0;
        case Language::it:
            if (word == "percento") return 1;
            return word == "per" && next == "cento" ? 2 : 0;
        case Language::pt: return word == "por" && next == "cento" ? 2 : 0;
        case Language::ru: return text::startsWith(word, "процент") ? 1 : 0;
        default: return 0;
    }
}

// Reads the letters after a number that may be written against it, such as 'km' or 'B'. Ordinary
// short words are turned away, because joining them would destroy the sentence. allowWords lifts
// only the last check, the one on letters that are not all capitals.
std::optional<Reader::Text> Reader::trailingLetters(std::size_t i, bool allowWords) const {
    if (!exists(i)) return std::nullopt;
    const std::string& t = tokens[i].text;
    // Counted in characters; the byte length of the text would be too large for accented or
    // Cyrillic letters.
    const std::size_t length = tokens[i].end - tokens[i].start;
    if (startsWithNumberChar(t) || length < 1 || length > 3 || t.find('-') != std::string::npos) return std::nullopt;
    const bool oneUpper = length == 1 && isUpperCharacter(chars[tokens[i].start]);
    if (isLatinOnly(t)) {
        if (kShortWords.count(tokens[i].lower)) return std::nullopt;
        if (length == 1 && isLoneVowel(text::toUpper(t))) return std::nullopt;
    } else if (!oneUpper || isCyrillicPreposition(t)) {
        return std::nullopt;
    }
    std::string letters = t;
    std::size_t last = i;
    std::size_t count = 1;
    if (oneUpper) {
        // Spelled-out capitals are gathered up to three: 'B M W' becomes 'BMW'. A vowel ends the
        // run, since it may be a word such as 'I' or 'A'.
        while (count < 3 && oneBlankAfter(last, last + 1)) {
            const Token& next = tokens[last + 1];
            if (next.end - next.start != 1 || !isUpperCharacter(chars[next.start]) || !isLatinOnly(next.text) ||
                isLoneVowel(next.text)) {
                break;
            }
            letters += next.text;
            ++last;
            ++count;
        }
    }
    const std::size_t after = tokens[last].end;
    // If a digit or letter touches the end, the letters belong to something longer: in 'B12' the
    // 'B' must not be cut off and moved to the number before it.
    if (after < chars.size() && (isWordChar(chars[after]) || isNumberChar(chars[after]))) return std::nullopt;
    const Characters letterChars = splitCharacters(letters);
    bool allUpper = true;
    for (const auto& c : letterChars) allUpper = allUpper && isUpperCharacter(c);
    // Single letters and all-capital groups skip this check. For the others 'five km' at the end
    // of a phrase is accepted.
    if (letterChars.size() >= 2 && !allUpper && !allowWords) {
        if (oneBlankAfter(last, last + 1) && isWordChar(chars[tokens[last + 1].start])) {
            return std::nullopt;  // 'five km away': the letters begin a phrase, not a unit
        }
        // A short lower-case word after a number is a word ('two men'), unless it is a unit.
        if (!isUnitAbbreviation(lowered(letters))) return std::nullopt;
    }
    return Text{letters, last};
}

// Looks for a lone character right after token i that could serve as a label, in either case.
// Vowels are refused, and so is a character that touches a digit or letter, like the 'B' of 'B12'.
bool Reader::hasTailLetter(std::size_t i) const {
    if (!oneBlankAfter(i, i + 1)) return false;
    const Token& next = tokens[i + 1];
    if (next.end - next.start != 1 || !isLatinOnly(next.text) || isLoneVowel(text::toUpper(next.text))) return false;
    return next.end >= chars.size() || (!isWordChar(chars[next.end]) && !isNumberChar(chars[next.end]));
}

// Reads an English number with scale words from left to right. 'two thousand three hundred and
// five' puts 2000 into total at 'thousand', then builds 3, 300 and 305 in group, which makes 2305.
// It must start on a number word and stops at the first word that does not fit. hasScale tells the
// caller whether a scale word was really read.
std::optional<Reader::Whole> Reader::englishWhole(std::size_t i) const {
    if (!exists(i) || !tokens[i].valueIn(Language::en)) return std::nullopt;
    // What the part below the next scale word still accepts: empty takes a number below 100,
    // roundTens takes only a unit from 1 to 9, and done takes nothing before a scale word.
    enum class Below { empty, roundTens, done };
    long long total = 0;
    long long group = 0;  // the part below the last scale word
    Below below = Below::empty;
    bool hundredInGroup = false;
    long long lastScale = 0;
    bool previousWasScale = false;
    Whole whole;
    whole.last = i;
    for (std::size_t j = i; exists(j); ++j) {
        if (j > i && !oneBlankAfter(j - 1, j)) break;
        const std::string& w = lower(j);
        if (w == "and") {
            // 'two hundred and five': only between a scale word and the rest of the number.
            const bool continues = previousWasScale && oneBlankAfter(j, j + 1) && tokens[j + 1].valueIn(Language::en) &&
                                   *tokens[j + 1].valueIn(Language::en) >= 1;
            if (!continues) break;
            previousWasScale = false;
            continue;
        }
        if (const auto v = tokens[j].valueIn(Language::en)) {
            // Zero can only be the whole start of a number, not a later part.
            if (*v == 0 && j > i) break;
            if (below == Below::empty) {
                group += *v;
                const bool roundTens = *v >= 20 && *v % 10 == 0 && w.find('-') == std::string::npos;
                below = roundTens ? Below::roundTens : Below::done;
            } else if (below == Below::roundTens && *v >= 1 && *v <= 9) {
                group += *v;
                below = Below::done;
            } else {
                // Two full numbers in a row are separate: 'five six' ends after 'five'.
                break;
            }
            // Moves only on number and scale words, so an 'and' that was stepped over never
            // becomes the end of the number.
            whole.last = j;
            previousWasScale = false;
            continue;
        }
        const auto scale = w == "hundert" || w == "tausend" ? std::nullopt : scaleValue(w);
        if (!scale) break;
        if (*scale == 100) {
            // 'hundred' needs a count and may occur once per group. The count may be above nine:
            // 'nineteen hundred' gives 1900.
            if (hundredInGroup || below == Below::empty) break;
            group *= 100;
            hundredInGroup = true;
        } else {
            // Larger scales must have a count, and each must be smaller than the one before. This
            // also keeps the total far within the range of long long.
            if (group == 0 || (lastScale != 0 && *scale >= lastScale)) break;
            total += group * *scale;
            group = 0;
            lastScale = *scale;
            hundredInGroup = false;
        }
        below = Below::empty;
        whole.hasScale = true;
        whole.last = j;
        previousWasScale = true;
    }
    whole.value = total + group;
    return whole;
}

namespace {

// What romanceGroup hands to romanceWhole: the value, the last token used, and whether hundreds
// were read. That flag lets 'huit cent' count as a large number by itself, while a plain 'huit'
// does not.
struct Group {
    long long value = 0;
    std::size_t last = 0;
    bool hundreds = false;
};

// One count below 1000: a hundreds word with the tens and units after it ('huit cent cinquante',
// 'setecientos cincuenta', 'duzentos e cinquenta', 'centoventi'), or a number below 100.
std::optional<Group> romanceGroup(const Reader& r, std::size_t j, Language language) {
    if (!r.exists(j)) return std::nullopt;
    const std::string& w = r.lower(j);
    Group group{0, j, true};
    bool takesRest = true;
    if (const auto h = hundredsWord(w, language)) {
        group.value = *h;
        // 'cien' and 'cem' stand alone; 'ciento', 'cento' carry the rest.
        takesRest = !((language == Language::es && w == "cien") || (language == Language::pt && w == "cem"));
    } else if (const auto fused = language == Language::it ? italianFused(w) : std::nullopt; fused && *fused < 1000) {
        // A one-word Italian number already contains its tens and units, so no further word may be
        // added to it. Words of 1000 or more are left to romanceWhole.
        group.value = *fused;
        takesRest = false;
    } else if (const auto unit = unitsValue(w, language); language == Language::fr && unit && *unit >= 2 &&
                                                          *unit <= 9 && r.oneBlankAfter(j, j + 1) &&
                                                          (r.lower(j + 1) == "cent" || r.lower(j + 1) == "cents")) {
        // The count and 'cent' are two tokens in French, so last moves on by one before the rest
        // is read: 'huit cent cinquante' is 800 plus 50.
        group.value = *unit * 100;
        group.last = j + 1;
    } else {
        const auto p = r.phrase(j, language);
        if (!p || p->value < 1 || p->value > 99) return std::nullopt;
        return Group{p->value, p->last, false};
    }
    if (takesRest && r.oneBlankAfter(group.last, group.last + 1)) {
        std::size_t at = group.last + 1;
        // The Portuguese 'e' is stepped over only for the look ahead. If no number from 1 to 99
        // follows, last has not moved and the 'e' stays in the text.
        if (language == Language::pt && r.lower(at) == "e" && r.oneBlankAfter(at, at + 1)) ++at;
        if (const auto p = r.phrase(at, language); p && p->value >= 1 && p->value <= 99) {
            group.value += p->value;
            group.last = p->last;
        }
    }
    return group;
}

}  // namespace

// Adds up groups and their multipliers, largest first. 'trois mille cinq cents' reads the group 3
// with 'mille' for 3000, then the group 500 with no multiplier, which ends the number at 3500. A
// start on an article such as 'un' or 'uma' is refused.
std::optional<Reader::Whole> Reader::romanceWhole(std::size_t i, Language language) const {
    if (!exists(i) || isArticle(lower(i))) return std::nullopt;
    long long total = 0;
    long long lastScale = INT64_MAX;
    Whole whole;
    bool read = false;
    std::size_t j = i;
    while (exists(j)) {
        const std::string& w = lower(j);
        std::optional<long long> fusedThousands;
        if (language == Language::it) {
            if (const auto f = italianFused(w); f && *f >= 1000) fusedThousands = f;
        }
        std::size_t scaleAt = j;
        long long count = 1;
        std::optional<long long> scale;
        std::optional<Group> group;
        if (fusedThousands) {
            // A one-word thousands number may follow millions but not another thousand.
            if (lastScale <= 1000) break;
            count = *fusedThousands;  // the whole word: its count and its thousands
            // The value already includes its thousands, so it is multiplied by 1. lastScale is set
            // to 1000 by hand, so that only a part below 1000 can follow: 'duemila cinquecento'
            // gives 2500.
            scale = 1;
            lastScale = 1000;
        } else {
            group = romanceGroup(*this, j, language);
            if (group) scaleAt = group->last + 1;
            // With no group, the multiplier may be the word at j itself, and the count stays 1:
            // 'mil' or 'mille' alone is 1000. With a group it must follow after a single blank.
            if (!group || oneBlankAfter(group->last, scaleAt)) scale = multiplierWord(lower(scaleAt), language);
            // Italian: 'mille' is one thousand alone, 'mila' follows a count of two or more.
            if (scale && language == Language::it && lower(scaleAt) == "mille" && group) scale.reset();
            if (scale && language == Language::it && lower(scaleAt) == "mila" && (!group || group->value < 2))
                scale.reset();
            if (scale && !group && *scale != 1000) scale.reset();  // a million needs its count
            // Multipliers must get smaller, so a second thousand is not added to the first. The
            // starting value of lastScale lets the first one through.
            if (scale && *scale >= lastScale) scale.reset();
            if (group) count = group->value;
        }
        if (scale) {
            total += count * *scale;
            if (!fusedThousands) lastScale = *scale;
            whole.hasScale = true;
            whole.last = scaleAt;
            read = true;
            j = scaleAt + 1;
            if (!oneBlankAfter(scaleAt, j)) break;
            // 'mil e quinhentos', 'mille e cento': the rest after the thousands may be joined by 'e'.
            const bool joiner = (language == Language::pt || language == Language::it) && lower(j) == "e";
            // The joiner is passed without moving whole.last. If no number comes after it, the
            // result still ends on the multiplier.
            if (joiner && oneBlankAfter(j, j + 1)) ++j;
            continue;
        }
        if (group && group->value < lastScale) {
            total += group->value;
            whole.last = group->last;
            whole.hasScale = whole.hasScale || group->hundreds;
            read = true;
        }
        break;
    }
    // Numbers without hundreds or a multiplier, such as 'vingt deux', are not reported here, even
    // though they were read; phrase covers them.
    if (!read || !whole.hasScale) return std::nullopt;
    whole.value = total;
    return whole;
}

// Finds the last number word in the unbroken run from token i, without checking that the words
// form one valid number. If a reader's result ends earlier than this, number words are left over
// behind it. Token i itself is not tested.
std::size_t Reader::romanceRunEnd(std::size_t i, Language language) const {
    auto numberish = [&](std::size_t j) {
        return tokens[j].valueIn(language).has_value() || romanceScaleValue(lower(j), language).has_value();
    };
    std::size_t last = i;
    for (std::size_t j = i + 1; exists(j) && oneBlankAfter(j - 1, j); ++j) {
        const std::string& w = lower(j);
        const bool joiner = w == "e" || w == "y" || w == "et";
        // A joiner belongs to the run only when a number word follows it; one at the end is not
        // counted.
        if (joiner && oneBlankAfter(j, j + 1) && numberish(j + 1)) continue;
        if (!numberish(j)) break;
        last = j;
    }
    return last;
}

// Tells whether the number ending at token last is only the beginning of a longer one. That is so
// before a scale word, as in 'two' before 'hundred', and in German when a unit from 1 to 9 is
// followed by 'und' and a tens word: 'zwei und zwanzig'.
bool Reader::numberGoesOnAfter(std::size_t last) const {
    if (!oneBlankAfter(last, last + 1)) return false;
    const std::string& next = lower(last + 1);
    if (scaleValue(next)) return true;
    if (next != "und" || !oneBlankAfter(last + 1, last + 2)) return false;
    const auto unit = tokens[last].valueIn(Language::de);
    return unit && *unit >= 1 && *unit <= 9 && isGermanTens(lower(last + 2));
}

// The counterpart of romanceRunEnd for English and German. It also accepts written digits and
// mixes both languages freely, so a run like 'five hundred and 20' is followed to its last token.
std::size_t Reader::numberRunEnd(std::size_t i) const {
    auto isNumberish = [&](std::size_t j) {
        return startsWithNumberChar(tokens[j].text) || scaleValue(lower(j)) || tokens[j].valueIn(Language::en) ||
               tokens[j].valueIn(Language::de) || isGermanTens(lower(j));
    };
    std::size_t last = i;
    for (std::size_t j = i + 1; exists(j) && oneBlankAfter(j - 1, j); ++j) {
        const std::string& w = lower(j);
        if ((w == "and" || w == "und") && oneBlankAfter(j, j + 1) && isNumberish(j + 1)) continue;
        if (!isNumberish(j)) break;
        last = j;
    }
    return last;
}

// Takes a character index, not a token index, and looks at the one character before it. A number
// that follows a letter, digit, point, hyphen or apostrophe is part of something longer, like 'un'
// in "l'un". Letters of every script count here, not just those isWordChar accepts.
bool Reader::standsAlone(std::size_t start) const {
    if (start == 0) return true;
    const Character& before = chars[start - 1];
    const bool letter = !before.text.empty() && u_isalpha(static_cast<UChar32>(before.first));
    return !letter && !isNumberChar(before) && !before.is(U'.') && !before.is(U'-') && !before.is(U'\'');
}

}  // namespace orvel::numbers::spoken
