// Real written sentences that no one here wrote, hundreds in each language, go through the delivered
// text: every word must come out whole. The sentences are the desktop's translated user help (Debian's
// gnome-user-docs, which scripts/install-deps installs), read where the package puts it. A server's
// text goes through with its spoken language set; English also as the recogniser hears it (lower case,
// no marks) through the engine's shape, where a word the writer wrote small mid-sentence must not come
// out capitalised. Every later text rule runs against it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/polish/tests/delivered_text.h"
#include "app/text/unicode_text.h"

namespace orvel::polish {
namespace {

constexpr const char* kHelpFolder = "/usr/share/help";
constexpr std::size_t kFewestSentences = 500;

struct Language {
    const char* code;    // the spoken language ("pt")
    const char* folder;  // the help's folder ("pt_BR"; the untranslated English is "C")
};

const std::vector<Language>& languages() {
    static const std::vector<Language> list{{"en", "C"},  {"de", "de"},    {"fr", "fr"},   {"es", "es"},
                                            {"it", "it"}, {"pt", "pt_BR"}, {"zh", "zh_CN"}};
    return list;
}

enum class Road { server, recogniser };

enum Roads : unsigned { kServer = 1, kRecogniser = 2, kBothRoads = 3 };

// What a rule of the product decides, listed with its reason instead of being silenced.
struct Exception {
    const char* language;
    unsigned roads;
    const char* sentence;  // as the help writes it
    const char* reason;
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
    };
    return list;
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

// Words the chain may write otherwise: a number word as digits, a filler of the English recogniser.
bool numberWord(const std::string& lower) {
    static const std::set<std::string> words{
        "one",     "two",     "three",   "four",     "five",   "six",    "seven",  "eight",   "nine",   "ten",
        "zwei",    "drei",    "vier",    "fünf",     "zehn",   "deux",   "trois",  "quatre",  "cinq",   "dix",
        "dos",     "tres",    "cuatro",  "cinco",    "diez",   "due",    "tre",    "quattro", "cinque", "dieci",
        "dois",    "duas",    "três",    "quatro",   "dez",    "mil",    "mille",  "cent",    "cien",   "cento",
        "hundert", "tausend", "hundred", "thousand", "eleven", "twelve", "twenty", "elf",     "zwölf",  "zwanzig",
        "sechs",   "sieben",  "acht",    "neun",     "six",    "sept",   "huit",   "neuf",    "seis",   "siete",
        "ocho",    "nueve",   "sei",     "sette",    "otto",   "nove",   "sete",   "oito",    "um",     "uma",
        "un",      "une",     "uno",     "una",      "ein",    "eine",   "einen",  "zero",    "null",   "zéro",
        "cero",    "一",      "二",      "两",       "三",     "四",     "五",     "六",      "七",     "八",
        "九",      "十",      "百",      "千",       "万",     "零"};
    return words.count(lower) > 0;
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
    bool newDigits = false;
    for (const auto& [word, n] : count) newDigits = newDigits || (n < 0 && digits(word));
    std::string lost, added;
    for (const auto& [word, n] : count) {
        if (n > 0 && !(newDigits && numberWord(word)) && !(road == Road::recogniser && englishFiller(word))) {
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

void checkRoad(const Language& language, Road road, const std::vector<std::string>& sentences) {
    const bool chinese = std::string(language.code) == "zh";
    std::vector<std::string> inputs;
    for (const auto& s : sentences) inputs.push_back(road == Road::recogniser ? bareWords(s) : s);
    const std::string polish =
        std::string(ORVEL_POLISH_TOOL) +
        " --no-polish-backend --each-line --recogniser server --setting SpokenLanguages=" + language.code +
        " 2>/dev/null";
    const std::vector<std::string> outputs =
        road == Road::recogniser ? deliveredLines(inputs, ORVEL_TEXTPASS_TOOL
                                                  " english-shape --each-line 2>/dev/null | " ORVEL_POLISH_TOOL
                                                  " --no-polish-backend --each-line --recogniser english --setting "
                                                  "SpokenLanguages=en 2>/dev/null")
                                 : deliveredLines(inputs, polish);
    ASSERT_EQ(outputs.size(), inputs.size()) << language.code << ": one line out for each line in";
    std::map<std::string, const Exception*> listed;
    for (const auto& e : exceptions()) {
        if (e.language == std::string(language.code) && (e.roads & (road == Road::server ? kServer : kRecogniser)))
            listed[e.sentence] = &e;
    }
    std::set<std::string> happened;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::string fault = faultOf(sentences[k], inputs[k], outputs[k], chinese, road);
        if (fault.empty()) continue;
        if (listed.count(sentences[k])) {
            happened.insert(sentences[k]);
            continue;
        }
        ADD_FAILURE() << language.code << (road == Road::recogniser ? " (as the recogniser hears it)" : "") << ": "
                      << fault << "\n  written:   " << sentences[k] << "\n  said:      " << inputs[k]
                      << "\n  delivered: " << outputs[k];
    }
    // A listed exception that no longer happens comes off the list.
    for (const auto& [sentence, exception] : listed) {
        if (std::find(sentences.begin(), sentences.end(), sentence) == sentences.end()) {
            ADD_FAILURE() << language.code << ": the listed exception is no sentence of the corpus: " << sentence;
        } else if (!happened.count(sentence)) {
            ADD_FAILURE() << language.code << ": the listed exception (" << exception->reason
                          << ") no longer happens: " << sentence;
        }
    }
}

TEST(GuardCorpus, EveryWordOfRealTextIsKept) {
    ASSERT_TRUE(std::filesystem::is_directory(std::string(kHelpFolder) + "/C/gnome-help"))
        << "the desktop's user help is missing (Debian package gnome-user-docs; scripts/install-deps installs it)";
    for (const Language& language : languages()) {
        const std::vector<std::string> sentences = corpus(language);
        ASSERT_GE(sentences.size(), kFewestSentences) << language.code << ": too few sentences in the help";
        std::cout << "guard corpus: " << language.code << " " << sentences.size() << " sentences\n";
        checkRoad(language, Road::server, sentences);
        if (std::string(language.code) == "en") checkRoad(language, Road::recogniser, sentences);
    }
}

}  // namespace
}  // namespace orvel::polish
