// Real written sentences that no one here wrote, thousands in each language, go through the delivered
// text: every word and every number must come out whole. The sentences are the desktop's translated
// user help (Debian's gnome-user-docs) and the translated manual pages (manpages-de, manpages-fr,
// manpages-es, manpages-it, manpages-pt-br; English: the original pages), which scripts/install-deps
// installs, read where the packages put them. A server's text goes through with its spoken language
// set alone and beside English (and English beside each other language the product offers); English
// also as the recogniser hears it (lower case, no marks) through the engine's shape, where a word the
// writer wrote small mid-sentence must not come out capitalised. Every later text rule runs against it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/polish/tests/delivered_text.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/recogniser_dictionary.h"

namespace orvel::polish {
namespace {

constexpr const char* kHelpFolder = "/usr/share/help";
constexpr const char* kManualFolder = "/usr/share/man";
constexpr std::size_t kFewestSentences = 500;
constexpr std::size_t kFewestManualSentences = 300;
constexpr std::size_t kRunsAtOnce = 2;  // the machine's two cores

struct Language {
    const char* code;          // the spoken language ("pt")
    const char* folder;        // the help's folder ("pt_BR"; the untranslated English is "C")
    const char* manualFolder;  // the manual pages' folder ("pt_BR"; the English originals ""); none: no pages
};

const std::vector<Language>& languages() {
    static const std::vector<Language> list{{"en", "C", ""},         {"de", "de", "de"}, {"fr", "fr", "fr"},
                                            {"es", "es", "es"},      {"it", "it", "it"}, {"pt", "pt_BR", "pt_BR"},
                                            {"zh", "zh_CN", nullptr}};
    return list;
}

// The spoken-language settings a language's sentences go through: its own alone and beside English;
// English beside each of the others.
std::vector<std::string> settingsFor(const Language& language) {
    if (std::string(language.code) != "en") return {language.code, std::string("en,") + language.code};
    std::vector<std::string> settings{"en"};
    for (const Language& other : languages()) {
        if (std::string(other.code) != "en") settings.push_back(std::string("en,") + other.code);
    }
    return settings;
}

enum class Road { server, recogniser };

enum Roads : unsigned { kServer = 1, kRecogniser = 2, kBothRoads = 3 };

// What a rule of the product decides, listed with its reason instead of being silenced.
struct Exception {
    const char* language;
    unsigned roads;
    const char* sentence;  // as the help writes it
    const char* reason;
    const char* setting = nullptr;  // the one spoken-language setting it happens under; none: any
};

const std::vector<Exception>& exceptions() {
    static const std::vector<Exception> list{
        // A word said twice with a blank between is a stutter ('the the cat'): the help's own doubled
        // words and a label written before the word it names go once.
        {"en", kBothRoads, "Click To to choose a contact, or enter an email address where you want to send the file.",
         "a word twice is a stutter"},
        {"es", kServer, "Estos fondos tienen un un pequeño icono de un reloj en la esquina inferior derecha.",
         "a word twice is a stutter (the help's own doubled word)"},
        {"es", kServer, "Mire la parte posterior del equipo y busque el zócalo del del cable de alimentación.",
         "a word twice is a stutter (the help's own doubled word)"},
        {"es", kServer,
         "En en panel Usuarios puede pulsar la imagen junto al nombre del usuario, a la derecha, para establecer "
         "una imagen para la cuenta.",
         "a word twice is a stutter (the help's own doubled word)"},
        {"pt", kServer,
         "Clique em Para para escolher um contato ou para digitar um endereço de e-mail para o qual você desejar "
         "enviar o arquivo.",
         "a word twice is a stutter"},
        // German: at the start of a clause (after 'und') "sie sie" is a stutter, the verb must come second.
        {"de", kServer,
         "Wenn diese Netzwerkkarte kaputtgeht und Sie sie Netzwerkkarte ersetzen müssen, wird der Service nicht "
         "mehr funktionieren.",
         "'sie sie' opening a clause is a stutter (the help's own doubled word)"},
        // The recogniser writes no colon: a label before the question it names is a word said twice.
        {"en", kRecogniser, "What: What is the type of item?", "a word twice is a stutter"},
        // A lower-case run glued to a capitalised word is a jam ('helloWorld').
        {"en", kServer,
         "We can now get network shares for the 'Files' service in GOA providers like Google and ownCloud.",
         "a lower-case run before a capitalised word is a jam"},

        // The manual pages.
        // The pages' own doubled words go once, as a stutter does.
        {"de", kServer,
         "Falls N angegeben angegeben wurde, wird es die neue Voreinstellung für nachfolgende d- und u-Befehle.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"de", kServer,
         "Dateinamen, die ein Leerzeichen enthalten, sollte ein ein öffnendes Maskierungszeichen vorangestellt werden "
         "und ein schließendes Maskierungszeichen folgen.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"de", kServer,
         "Wenn in der ersten Zeile einer Handbuchseite eine Kodierung angegeben ist, wird wird diese Angabe als "
         "Eingabekodierung für diese Seite verwendet.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"de", kServer,
         "Wie bei Wert 1, aber die Beschränkung trifft auch auch Gruppen-schreibbare, »sticky« Verzeichnisse.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"de", kServer, "Legt fest, ob ob asymmetrische Authentifizierung über Rhosts versucht werden soll.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"de", kServer,
         "Obwohl die beiden Beispiele sehr ähnliche Effekte haben, sollte das erste bevorzugt werden, da da nicht "
         "mehrere Prozesse gleichzeitig laufen und sowohl Stdout als auch Stderr eingefangen werden, während im "
         "zweiten Beispiel nur Stdout eingefangen wird.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"de", kServer, "Beachten Sie, dass dies dies die expandierte Form ist.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"de", kServer,
         "Falls diese Variable gesetzt ist, wird sie als als eine durch Leerraum getrennte Liste von Erweiterungen "
         "interpretiert, die beim Start von Vlock zusätzlich zu den auf der Befehlszeile angegebenen Erweiterungen "
         "geladen werden.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"es", kServer, "El el fichero no se pudo entregar con éxito, el fichero se truncó a un tamaño adecuado.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"es", kServer, "Este el el comportamiento por defecto.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"es", kServer, "Imprime un resumen las las opciones existentes y termina.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"it", kServer, "Vedere la Guida dell'Utente per una discussione estesa di di questa caratteristica.",
         "a word twice is a stutter (the page's own doubled word)"},
        {"pt", kServer,
         "Recorta o espaço em branco à direita da linha quebrada quando ocorrer a quebra automática automática ou "
         "quando o texto for justificado.",
         "a word twice is a stutter (the page's own doubled word)"},
        // The recogniser writes no hyphen: a hyphenated word said as two doubles the word after it.
        {"en", kRecogniser, "A special unit for the D-Bus bus daemon.", "a word twice is a stutter"},
        // The page's own jam is split for a speaker of English.
        {"pt", kServer, "Escrito porChris Rivera e Robert Love.", "a lower-case run before a capitalised word is a jam",
         "en,pt"},
        // Portuguese «dos» ("of the") after a capital letter is read as the Spanish number.
        {"pt", kServer,
         "Para dados lidos do 'socket', o primeiro byte 0 indica que os bits Q dos pacotes de dados de entrada "
         "correspondentes não foram setados.",
         "«dos» after a letter is read as a number"},
        {"pt", kServer,
         "Um byte com valor 1 indica que o bit Q dos pacotes de dados de entrada correspondentes foram setados.",
         "«dos» after a letter is read as a number"},
        {"pt", kServer,
         "Se o primeiro byte dos dados escritos no 'socket' é 1, o bit Q dos pacotes de dados de saída "
         "correspondentes serão setados.",
         "«dos» after a letter is read as a number"},
    };
    return list;
}

// A word no word list holds that the English word-jam split cuts as a jam wherever it stands (a
// command's or a file's name in a manual page): the split is the splitter's rule, listed with it.
struct CutWord {
    const char* language;
    const char* word;
};

const std::vector<CutWord>& cutWords() {
    static const std::vector<CutWord> list{{"en", "stdin"}, {"en", "decompressor"}, {"en", "quickfix"}};
    return list;
}

// `out` with each listed word of `language` that it cuts in two joined again («std in» is «stdin»).
std::string rejoinedCutWords(const std::string& language, std::string out, std::set<const CutWord*>& found) {
    for (const CutWord& cut : cutWords()) {
        if (cut.language != language) continue;
        const std::string word = cut.word;
        for (std::size_t k = 1; k < word.size(); ++k) {
            const std::string split = word.substr(0, k) + " " + word.substr(k);
            for (std::size_t at = 0; (at = text::toLower(out).find(split, at)) != std::string::npos;) {
                out.erase(at + k, 1);
                found.insert(&cut);
            }
        }
    }
    return out;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string unescaped(std::string text) {
    for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#160;", " "}, {"&amp;", "&"}}) {
        text = text::replaceAll(text, entity, character);
    }
    return text;
}

// The paragraphs of the help pages, in the order of their file names, without markup; a paragraph that
// holds commands, file names, keys or inline pieces the writer did not write as prose is left out.
std::vector<std::string> paragraphs(const std::string& folder) {
    static const text::Regex paragraph("<p>(.*?)</p>", text::Regex::kDotAll);
    static const text::Regex notProse("<(?:code|cmd|file|sys|input|output|var|key|keyseq|media|em|app)\\b");
    static const text::Regex tag("<[^>]*>");
    static const text::Regex space("\\s+");
    std::vector<std::filesystem::path> pages;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(kHelpFolder) / folder / "gnome-help", error)) {
        if (entry.path().extension() == ".page") pages.push_back(entry.path());
    }
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> out;
    for (const auto& page : pages) {
        const std::string xml = readFile(page);
        for (const auto& m : paragraph.searchAll(xml)) {
            const std::string inner = m.str(xml, 1);
            if (notProse.matches(inner)) continue;
            out.push_back(text::trim(space.replaceAll(unescaped(tag.replaceAll(inner, "")), " ")));
        }
    }
    return out;
}

std::vector<std::string> sentencesOf(const std::string& paragraph, bool chinese) {
    if (chinese) {
        static const text::Regex sentence("[^。！？]+[。！？]");
        std::vector<std::string> out;
        for (const auto& m : sentence.searchAll(paragraph)) out.push_back(text::trim(m.str(paragraph)));
        return out;
    }
    static const text::Regex boundary("(?<=[.!?])\\s+(?=[\\p{Lu}¿¡])");
    return text::split(boundary.replaceAll(paragraph, "\n"), "\n");
}

// A sentence of words and the marks of prose. Brackets are left out: a recogniser writes its asides in
// them ("(laughs)", "[music]") and the chain drops them, so dictated text holds none.
bool prose(const std::string& sentence, bool chinese) {
    static const text::Regex latin("[\\p{Latin}0-9\"“”«»¿¡][\\p{Latin}0-9 ,;:'’\\-\"“”«»]+[.!?:]?");
    static const text::Regex han("[\\x{3400}-\\x{4DBF}\\x{4E00}-\\x{9FFF}A-Za-z0-9 ，、；：“”。！？]+");
    static const text::Regex droppedPiece(" [.,;:]");  // an inline element left a hole
    if (chinese) return han.fullMatch(sentence) && text::codePointCount(sentence) >= 6;
    if (!latin.fullMatch(sentence) || droppedPiece.matches(sentence)) return false;
    const std::size_t words = text::split(sentence, " ").size();
    return words >= 3 && words <= 40;
}

// A sentence of a manual page that a person could say: prose, a whole sentence (a capital first, a
// mark last), no word in capitals (a placeholder such as FILE or BYTES, which the stutter rule takes
// with the word beside it; acronyms go too, as the two cannot be told apart), no time format (HH:MM)
// and no table (runs of blanks).
bool manualProse(const std::string& sentence) {
    static const text::Regex whole("^[\\p{Lu}\"“«¿¡].*[.!?]$");
    static const text::Regex notSaid("\\b\\p{Lu}{2,}\\b|\\S:\\S|  ");
    return prose(sentence, false) && whole.matches(sentence) && !notSaid.matches(sentence);
}

// The manual page files of one folder ("de"; the English originals: ""), by file name ("ls.1.gz"),
// from the sections a user reads (commands, files, overviews, administration); `only`: just those.
std::map<std::string, std::filesystem::path> manualPageFiles(const std::string& folder,
                                                             const std::set<std::string>* only = nullptr) {
    std::map<std::string, std::filesystem::path> files;
    std::error_code error;
    for (const char* section : {"man1", "man5", "man7", "man8"}) {
        const auto dir = std::filesystem::path(kManualFolder) / folder / section;
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".gz" && (!only || only->count(name))) files[name] = entry.path();
        }
    }
    return files;
}

// The roff text of each page, by file name.
std::map<std::string, std::string> manualPages(const std::map<std::string, std::filesystem::path>& files) {
    std::vector<std::filesystem::path> pages;
    for (const auto& [name, path] : files) pages.push_back(path);
    if (pages.empty()) return {};
    // One shell for all the pages, each page after a line that names it.
    char list[] = "/tmp/orvel-guard-pages-XXXXXX";
    const int fd = ::mkstemp(list);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    ::close(fd);
    {
        std::ofstream file(list);
        for (const auto& page : pages) file << page.string() << "\n";
    }
    const std::string all =
        testing::commandOutput(std::string("while IFS= read -r f; do printf '\\n.\\\\\" PAGE %s\\n' "
                                           "\"${f##*/}\"; gzip -dc \"$f\"; done < ") +
                               list);
    std::filesystem::remove(list);
    std::map<std::string, std::string> out;
    static const std::string marker = "\n.\\\" PAGE ";
    std::size_t at = all.find(marker);
    while (at != std::string::npos) {
        const std::size_t nameEnd = all.find('\n', at + marker.size());
        const std::size_t next = all.find(marker, nameEnd);
        out.emplace(all.substr(at + marker.size(), nameEnd - at - marker.size()),
                    all.substr(nameEnd + 1, next == std::string::npos ? std::string::npos : next - nameEnd - 1));
        at = next;
    }
    return out;
}

// The prose paragraphs of a page: runs of text lines between requests. A paragraph that an inline
// request cuts (.B, .IR, ...), one that holds a font change or another escape (options, commands,
// file names), a tag line after .TP and the unfilled blocks (.nf, .EX) are left out.
std::vector<std::string> manualParagraphs(const std::string& roff) {
    static const text::Regex inlineRequest("^\\.(?:B|I|BR|RB|IR|RI|BI|IB|SM|SB|UR|UE|MT|ME|OP|SY|YS)\\b");
    std::vector<std::string> out;
    std::string paragraph;
    bool cut = false, unfilled = false, tag = false;
    const auto close = [&] {
        std::string prose = text::trim(paragraph);
        for (const auto& [escape, character] : std::vector<std::pair<std::string, std::string>>{
                 {"\\-", "-"}, {"\\(aq", "'"}, {"\\(lq", "\u201C"}, {"\\(rq", "\u201D"}, {"\\ ", " "}, {"\\&", ""}}) {
            prose = text::replaceAll(prose, escape, character);
        }
        if (!cut && !prose.empty() && prose.find('\\') == std::string::npos) out.push_back(prose);
        paragraph.clear();
        cut = false;
    };
    for (const std::string& line : text::split(roff, "\n")) {
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) {
            if (inlineRequest.matches(line)) {
                cut = true;
                continue;
            }
            close();
            if (text::startsWith(line, ".nf") || text::startsWith(line, ".EX")) unfilled = true;
            if (text::startsWith(line, ".fi") || text::startsWith(line, ".EE")) unfilled = false;
            tag = text::startsWith(line, ".TP");
            continue;
        }
        if (unfilled) continue;
        if (tag) {
            tag = false;
            continue;
        }
        if (line.empty()) {
            close();
            continue;
        }
        paragraph += " " + line;
    }
    close();
    return out;
}

// The sentences of the help in one language; one the English help holds too was left
// untranslated and is no sentence of the language.
std::vector<std::string> corpus(const Language& language) {
    static const std::vector<std::string> english = paragraphs("C");
    std::set<std::string> englishSentences;
    if (std::string(language.code) != "en") {
        for (const auto& p : english) {
            for (const auto& s : sentencesOf(p, false)) englishSentences.insert(s);
        }
    }
    const bool chinese = std::string(language.code) == "zh";
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& p : paragraphs(language.folder)) {
        for (const auto& s : sentencesOf(p, chinese)) {
            if (!prose(s, chinese) || englishSentences.count(s) || !seen.insert(s).second) continue;
            out.push_back(s);
        }
    }
    return out;
}

// The sentences of the manual pages in one language; one its page's English original holds too was
// left untranslated. English reads the originals of the pages translated into German.
std::vector<std::string> manualCorpus(const Language& language) {
    if (!language.manualFolder) return {};
    const bool english = std::string(language.code) == "en";
    const auto translated = manualPageFiles(english ? "de" : language.manualFolder);
    std::set<std::string> names;
    for (const auto& [name, path] : translated) names.insert(name);
    const std::map<std::string, std::string> originals = manualPages(manualPageFiles("", &names));
    const std::map<std::string, std::string> pages = english ? originals : manualPages(translated);
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& [name, roff] : pages) {
        std::set<std::string> untranslated;
        if (const auto original = originals.find(name); !english && original != originals.end()) {
            for (const auto& p : manualParagraphs(original->second)) {
                for (const auto& s : sentencesOf(p, false)) untranslated.insert(s);
            }
        }
        for (const auto& p : manualParagraphs(roff)) {
            for (const auto& s : sentencesOf(p, false)) {
                if (!manualProse(s) || untranslated.count(s) || !seen.insert(s).second) continue;
                out.push_back(s);
            }
        }
    }
    return out;
}

std::vector<std::string> wordsOf(const std::string& sentence, bool chinese) {
    static const text::Regex latinWord("[\\p{L}\\p{M}\\p{N}]+(?:['’][\\p{L}\\p{M}\\p{N}]+)*");
    static const text::Regex hanOrWord("[\\x{3400}-\\x{4DBF}\\x{4E00}-\\x{9FFF}]|[A-Za-z0-9]+");
    std::vector<std::string> out;
    const text::Regex& pattern = chinese ? hanOrWord : latinWord;
    for (const auto& m : pattern.searchAll(sentence)) out.push_back(m.str(sentence));
    return out;
}

bool digits(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a number word the chain may write as digits must show among the new digits: its own digits
// ('zwei' "2", 'quinze' "15"), a tens word its first ('twenty' "2", as in "21"), an article that is
// "one" too ('un', 'ein') "1"; a multiplier ('hundred', 'mil') shows in any new number. A word the
// digits do not show is lost: «zwei» written "3" is a changed number.
const std::map<std::string, std::string>& numberWordDigits() {
    static const std::map<std::string, std::string> words{
        {"zero", "0"},      {"null", "0"},      {"zéro", "0"},      {"cero", "0"},      {"one", "1"},
        {"um", "1"},        {"uma", "1"},       {"un", "1"},        {"une", "1"},       {"uno", "1"},
        {"una", "1"},       {"ein", "1"},       {"eine", "1"},      {"einen", "1"},     {"two", "2"},
        {"zwei", "2"},      {"deux", "2"},      {"dos", "2"},       {"due", "2"},       {"dois", "2"},
        {"duas", "2"},      {"three", "3"},     {"drei", "3"},      {"trois", "3"},     {"tres", "3"},
        {"tre", "3"},       {"três", "3"},      {"four", "4"},      {"vier", "4"},      {"quatre", "4"},
        {"cuatro", "4"},    {"quattro", "4"},   {"quatro", "4"},    {"five", "5"},      {"fünf", "5"},
        {"cinq", "5"},      {"cinco", "5"},     {"cinque", "5"},    {"six", "6"},       {"sechs", "6"},
        {"seis", "6"},      {"sei", "6"},       {"seven", "7"},     {"sieben", "7"},    {"sept", "7"},
        {"siete", "7"},     {"sette", "7"},     {"sete", "7"},      {"eight", "8"},     {"acht", "8"},
        {"huit", "8"},      {"ocho", "8"},      {"otto", "8"},      {"oito", "8"},      {"nine", "9"},
        {"neun", "9"},      {"neuf", "9"},      {"nueve", "9"},     {"nove", "9"},      {"ten", "10"},
        {"zehn", "10"},     {"dix", "10"},      {"diez", "10"},     {"dieci", "10"},    {"dez", "10"},
        {"eleven", "11"},   {"elf", "11"},      {"twelve", "12"},   {"zwölf", "12"},    {"twenty", "2"},
        {"zwanzig", "2"},   {"hundred", ""},    {"eins", "1"},      {"onze", "11"},     {"once", "11"},
        {"undici", "11"},   {"douze", "12"},    {"doce", "12"},     {"dodici", "12"},   {"doze", "12"},
        {"vingt", "2"},     {"veinte", "2"},    {"venti", "2"},     {"vinte", "2"},     {"thirty", "3"},
        {"dreißig", "3"},   {"trente", "3"},    {"treinta", "3"},   {"trenta", "3"},    {"trinta", "3"},
        {"dreizehn", "13"}, {"vierzehn", "14"}, {"fünfzehn", "15"}, {"sechzehn", "16"}, {"siebzehn", "17"},
        {"achtzehn", "18"}, {"neunzehn", "19"}, {"fifteen", "15"},  {"quinze", "15"},   {"quince", "15"},
        {"quindici", "15"}, {"thousand", ""},   {"hundert", ""},    {"tausend", ""},    {"mil", ""},
        {"mille", ""},      {"cent", ""},       {"cien", ""},       {"cento", ""},      {"一", "1"},
        {"二", "2"},        {"两", "2"},        {"三", "3"},        {"四", "4"},        {"五", "5"},
        {"六", "6"},        {"七", "7"},        {"八", "8"},        {"九", "9"},        {"十", ""},
        {"百", ""},         {"千", ""},         {"万", ""},         {"零", "0"}};
    return words;
}

// Whether the chain may have written the number word `lower` as one of `newDigits`; a word of a
// percentage as the sign `percentSign` stands for ('zwei Prozent' "2 %", 'due per cento' "2%").
bool writtenAsDigits(const std::string& lower, const std::vector<std::string>& newDigits, bool percentSign) {
    static const std::set<std::string> percentWords{"percent", "prozent", "pour", "cent",
                                                    "por",     "ciento",  "per",  "cento"};
    if (percentSign && !newDigits.empty() && percentWords.count(lower)) return true;
    const auto it = numberWordDigits().find(lower);
    if (it == numberWordDigits().end() || newDigits.empty()) return false;
    return std::any_of(newDigits.begin(), newDigits.end(),
                       [&](const std::string& d) { return d.find(it->second) != std::string::npos; });
}

// Whether every digit of `written`, a number the chain wrote, is one a lost number word says at that
// place ('vinte e quatro' "24"; «zwei» written "12" leaves the 1 unsaid); its zeros may come from a
// tens word or a multiplier ('zwölf hundert' "1200", 'twenty' "20"), and a multiplier alone says its
// leading one ('mil' "1000").
bool saidByLostWords(const std::string& written, const std::vector<std::string>& lostNumberWords) {
    static const std::set<std::string> tens{"twenty", "zwanzig", "vingt",  "veinte",  "venti",  "vinte",
                                            "thirty", "dreißig", "trente", "treinta", "trenta", "trinta"};
    bool zerosSaid = false;
    for (const auto& w : lostNumberWords) {
        const std::string& d = numberWordDigits().at(w);
        zerosSaid = zerosSaid || d.empty() || d == "0" || tens.count(w);
    }
    std::vector<bool> said(written.size(), false);
    for (const auto& w : lostNumberWords) {
        const std::string& d = numberWordDigits().at(w);
        if (d.empty() && !written.empty() && written[0] == '1') said[0] = true;
        if (d.empty()) continue;
        for (std::size_t at = written.find(d); at != std::string::npos; at = written.find(d, at + 1)) {
            std::fill(said.begin() + static_cast<std::ptrdiff_t>(at),
                      said.begin() + static_cast<std::ptrdiff_t>(at + d.size()), true);
        }
    }
    for (std::size_t k = 0; k < written.size(); ++k) {
        if (!said[k] && !(written[k] == '0' && zerosSaid)) return false;
    }
    return true;
}

bool englishFiller(const std::string& lower) {
    static const std::set<std::string> words{"uh",  "um", "uhm", "umm", "uhh", "uhhh",
                                             "hmm", "hm", "mmm", "mm",  "mh",  "ehh"};
    return words.count(lower) > 0;
}

// What is wrong with `out` as the delivery of `in`: words lost, cut or added; on the recogniser's road
// also a word `written` small mid-sentence that comes out capitalised. Empty when nothing is.
std::string faultOf(const std::string& written, const std::string& in, const std::string& out, bool chinese,
                    Road road) {
    const std::vector<std::string> inWords = wordsOf(in, chinese), outWords = wordsOf(out, chinese);
    std::map<std::string, int> count;
    for (const auto& w : inWords) ++count[text::toLower(w)];
    for (const auto& w : outWords) --count[text::toLower(w)];
    std::vector<std::string> newDigits;
    for (const auto& [word, n] : count) {
        if (n < 0 && digits(word)) newDigits.push_back(word);
    }
    const bool newPercent = out.find('%') != std::string::npos && in.find('%') == std::string::npos;
    // The word that joins a number's parts goes with them ('vinte e quatro' "24").
    static const std::set<std::string> joiners{"and", "und", "et", "y", "e"};
    bool numberWritten = false;
    std::vector<std::string> lostNumberWords;
    for (const auto& [word, n] : count) {
        if (n > 0 && writtenAsDigits(word, newDigits, false)) {
            numberWritten = true;
            lostNumberWords.push_back(word);
        }
    }
    std::string lost, added;
    for (const auto& d : newDigits) {
        if (numberWritten && !saidByLostWords(d, lostNumberWords)) added += " «" + d + "»";
    }
    for (const auto& [word, n] : count) {
        if (n > 0 && numberWritten && joiners.count(word)) continue;
        if (n > 0 && !writtenAsDigits(word, newDigits, newPercent) &&
            !(road == Road::recogniser && englishFiller(word))) {
            lost += " «" + word + "»";
        }
        if (n < 0 && !digits(word)) added += " «" + word + "»";
    }
    std::string fault;
    if (!lost.empty()) fault += "lost" + lost + "; ";
    if (!added.empty()) fault += "cut or added" + added + "; ";
    if (road == Road::recogniser && fault.empty()) {
        const std::vector<std::string> writtenWords = wordsOf(written, false);
        if (writtenWords.size() == outWords.size()) {
            for (std::size_t k = 1; k < outWords.size(); ++k) {
                const std::u32string w = text::toU32(writtenWords[k]), o = text::toU32(outWords[k]);
                if (text::toLower(writtenWords[k]) == writtenWords[k] && text::toLower(outWords[k]) != outWords[k] &&
                    !w.empty() && !o.empty()) {
                    fault += "capitalised «" + outWords[k] + "»; ";
                }
            }
        }
    }
    return fault;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines = text::split(text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Every line delivered on its own, in one run of the commands.
std::vector<std::string> deliveredLines(const std::vector<std::string>& lines, const std::string& command) {
    char path[] = "/tmp/orvel-guard-corpus-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    ::close(fd);
    {
        std::ofstream file(path, std::ios::binary);
        for (const auto& line : lines) file << line << "\n";
    }
    const std::string out = testing::commandOutput(command + " < " + path);
    std::filesystem::remove(path);
    return linesOf(out);
}

std::string bareWords(const std::string& sentence) {
    std::string out;
    for (const auto& w : wordsOf(sentence, false)) out += (out.empty() ? "" : " ") + text::toLower(w);
    return out;
}

// The delivered lines of one run over a language's sentences.
std::vector<std::string> deliveredRun(Road road, const std::string& setting, const std::vector<std::string>& inputs) {
    if (road == Road::recogniser) {
        return deliveredLines(inputs, ORVEL_TEXTPASS_TOOL
                                          " english-shape --each-line 2>/dev/null | " ORVEL_POLISH_TOOL
                                          " --no-polish-backend --each-line --recogniser english --setting "
                                          "SpokenLanguages=" +
                                          setting + " 2>/dev/null");
    }
    return deliveredLines(inputs, std::string(ORVEL_POLISH_TOOL) +
                                      " --no-polish-backend --each-line --recogniser server --setting "
                                      "SpokenLanguages=" +
                                      setting + " 2>/dev/null");
}

struct CorpusRun {
    Road road;
    std::string setting;
    std::vector<std::string> sentences;  // as written
    std::vector<std::string> inputs;     // as said
    std::future<std::vector<std::string>> outputs;
};

// The faults of one run: each that is no listed exception fails the test; `happened` collects the
// listed ones that did happen.
void checkRun(const Language& language, CorpusRun& run, std::set<const void*>& happened) {
    const std::vector<std::string>& sentences = run.sentences;
    const bool chinese = std::string(language.code) == "zh";
    const std::vector<std::string> outputs = run.outputs.get();
    ASSERT_EQ(outputs.size(), run.inputs.size()) << language.code << ": one line out for each line in";
    std::map<std::string, const Exception*> listed;
    for (const auto& e : exceptions()) {
        if (e.language == std::string(language.code) &&
            (e.roads & (run.road == Road::server ? kServer : kRecogniser)) && (!e.setting || e.setting == run.setting))
            listed[e.sentence] = &e;
    }
    for (std::size_t k = 0; k < run.inputs.size(); ++k) {
        std::set<const CutWord*> cut;
        const std::string out = rejoinedCutWords(language.code, outputs[k], cut);
        const std::string fault = faultOf(sentences[k], run.inputs[k], out, chinese, run.road);
        happened.insert(cut.begin(), cut.end());
        if (fault.empty()) continue;
        if (const auto it = listed.find(sentences[k]); it != listed.end()) {
            happened.insert(it->second);
            continue;
        }
        ADD_FAILURE() << language.code << " under " << run.setting
                      << (run.road == Road::recogniser ? " (as the recogniser hears it)" : "") << ": " << fault
                      << "\n  written:   " << sentences[k] << "\n  said:      " << run.inputs[k]
                      << "\n  delivered: " << outputs[k];
    }
}

// The judge itself: a number word may come out as its digits, and only as them.
TEST(GuardCorpus, AChangedNumberIsALostWord) {
    struct Case {
        const char* in;
        const char* out;
        bool fault;
    };
    for (const Case& c : std::vector<Case>{
             {"Ich habe zwei Äpfel.", "Ich habe 2 Äpfel.", false},
             {"Ich habe zwei Äpfel.", "Ich habe 3 Äpfel.", true},
             {"Es dauert vinte e quatro horas.", "Es dauert 24 horas.", false},
             {"Es dauert vinte e quatro horas.", "Es dauert 34 horas.", true},
             {"We met twenty one people.", "We met 21 people.", false},
             {"Es stieg um zwei Prozent.", "Es stieg um 2 %.", false},
             {"Es stieg um zwei Prozent.", "Es stieg um 2.", true},
             {"Das kostet zwölf hundert Euro.", "Das kostet 1200 Euro.", false},
             {"Ich habe zwei Äpfel.", "Ich habe 12 Äpfel.", true},
             {"Ich habe zwei Äpfel.", "Ich habe 20 Äpfel.", true},
             {"We waited twenty minutes.", "We waited 20 minutes.", false},
             {"We waited twenty minutes.", "We waited 25 minutes.", true},
             {"Ruf null eins sieben zwei an.", "Ruf 0172 an.", false},
             {"Unas mil horas.", "Unas 1000 horas.", false},
             {"Ruf null eins sieben zwei an.", "Ruf 0182 an.", true},
         }) {
        EXPECT_EQ(!faultOf(c.in, c.in, c.out, false, Road::server).empty(), c.fault) << c.in << " → " << c.out;
    }
}

TEST(GuardCorpus, EveryWordOfRealTextIsKept) {
    ASSERT_TRUE(std::filesystem::is_directory(std::string(kHelpFolder) + "/C/gnome-help"))
        << "the desktop's user help is missing (Debian package gnome-user-docs; scripts/install-deps installs it)";
    ASSERT_TRUE(std::filesystem::is_directory(std::string(kManualFolder) + "/de/man1"))
        << "the translated manual pages are missing (Debian packages manpages-de, manpages-fr, manpages-es, "
           "manpages-it, manpages-pt-br; scripts/install-deps installs them)";
    std::set<const void*> happened;
    for (const Language& language : languages()) {
        std::vector<std::string> sentences = corpus(language);
        ASSERT_GE(sentences.size(), kFewestSentences) << language.code << ": too few sentences in the help";
        const std::vector<std::string> manual = manualCorpus(language);
        if (language.manualFolder) {
            ASSERT_GE(manual.size(), kFewestManualSentences) << language.code << ": too few in the manual pages";
        }
        std::cout << "guard corpus: " << language.code << " " << sentences.size() << " sentences of the help, "
                  << manual.size() << " of the manual pages\n";
        const std::set<std::string> fromHelp(sentences.begin(), sentences.end());
        for (const auto& s : manual) {
            if (!fromHelp.count(s)) sentences.push_back(s);
        }
        // The runs of one language, two at a time: each is a pipe of its own commands.
        std::vector<CorpusRun> runs;
        for (const std::string& setting : settingsFor(language)) {
            runs.push_back({Road::server, setting, sentences, sentences, {}});
        }
        if (std::string(language.code) == "en") {
            // The recogniser writes only words of its dictionary: a sentence with another word is none
            // it could write.
            const auto dictionary = textcleanup::RecogniserDictionary::installed();
            ASSERT_GT(dictionary->size(), 100000u) << "the recogniser's dictionary is missing (pocketsphinx-en-us)";
            CorpusRun heard{Road::recogniser, "en", {}, {}, {}};
            for (const auto& s : sentences) {
                const std::string said = bareWords(s);
                const auto words = text::split(said, " ");
                if (!std::all_of(words.begin(), words.end(), [&](const auto& w) { return dictionary->holds(w); })) {
                    continue;
                }
                heard.sentences.push_back(s);
                heard.inputs.push_back(said);
            }
            std::cout << "guard corpus: en " << heard.sentences.size() << " sentences the recogniser could write\n";
            runs.push_back(std::move(heard));
        }
        for (std::size_t k = 0; k < runs.size(); ++k) {
            runs[k].outputs =
                std::async(std::launch::async, deliveredRun, runs[k].road, runs[k].setting, std::cref(runs[k].inputs));
            if (k % kRunsAtOnce == kRunsAtOnce - 1 || k + 1 == runs.size()) {
                for (std::size_t j = k - k % kRunsAtOnce; j <= k; ++j) checkRun(language, runs[j], happened);
            }
        }
        // A listed exception that no longer happens comes off the list.
        for (const CutWord& cut : cutWords()) {
            if (cut.language == std::string(language.code) && !happened.count(&cut)) {
                ADD_FAILURE() << cut.language << ": the listed cut word is no longer cut: " << cut.word;
            }
        }
        for (const Exception& e : exceptions()) {
            if (e.language != std::string(language.code)) continue;
            if (std::find(sentences.begin(), sentences.end(), e.sentence) == sentences.end()) {
                ADD_FAILURE() << e.language << ": the listed exception is no sentence of the corpus: " << e.sentence;
            } else if (!happened.count(&e)) {
                ADD_FAILURE() << e.language << ": the listed exception (" << e.reason
                              << ") no longer happens: " << e.sentence;
            }
        }
    }
}

}  // namespace
}  // namespace orvel::polish
