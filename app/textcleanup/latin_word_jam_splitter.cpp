#include "app/textcleanup/latin_word_jam_splitter.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "app/lexicon/system_lexicon.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/sentence_language.h"
#include "app/textcleanup/internal/spoken_word_hints.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

// Nothing inside an address, a path, a file or domain name, an identifier or a longer word is touched.
// A letter beyond ASCII belongs to the word too: «quantità» holds no token «quant».
#define ORVEL_LEFT_GUARD "(?<![\\p{L}\\p{M}0-9_'\\x{2019}@/.\\-])"
#define ORVEL_RIGHT_GUARD "(?![\\p{L}\\p{M}0-9_'\\x{2019}@/\\-]|\\.[\\p{L}0-9])"

constexpr std::size_t kLongestJam = 24;   // characters
constexpr std::size_t kShortestHead = 3;  // a split must leave more than two letters

struct Patterns {
    text::Regex contraction{ORVEL_LEFT_GUARD
                            "([A-Za-z]+(?:n['\\x{2019}]t|['\\x{2019}](?:ll|re|ve)))([a-z]{2,})" ORVEL_RIGHT_GUARD};
    text::Regex token{ORVEL_LEFT_GUARD "[a-z]{5,24}" ORVEL_RIGHT_GUARD};
    text::Regex caseBoundary{ORVEL_LEFT_GUARD "([a-z]{3,})([A-Z][a-z]{2,})" ORVEL_RIGHT_GUARD};
};

#undef ORVEL_LEFT_GUARD
#undef ORVEL_RIGHT_GUARD

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

const std::set<std::string>& builtInNames() {
    static const std::set<std::string> names{"redis", "linkedin", "shein"};
    return names;
}

const std::array<const char*, 17>& functionWords() {
    static const std::array<const char*, 17> words{"that", "with", "the", "and", "for", "you", "are", "was", "of",
                                                   "to",   "is",   "in",  "it",  "on",  "at",  "as",  "or"};
    return words;
}

const std::array<const char*, 3>& leadingFunctionWords() {
    static const std::array<const char*, 3> words{"are", "was", "is"};
    return words;
}

bool hasAsciiLetter(const std::string& text) {
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    }
    return false;
}

}  // namespace

bool WordAnswerCache::isWord(const std::string& word) {
    {
        std::lock_guard lock(lock_);
        if (auto it = cache_.find(word); it != cache_.end()) return it->second;
    }
    const bool answer = lexicon_(word);
    std::lock_guard lock(lock_);
    cache_[word] = answer;
    return answer;
}

WordTest LatinWordJamSplitter::lexiconIsWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                             std::vector<std::string> spokenLanguages) {
    if (!lexicon) return [](const std::string&) { return false; };
    // Asked on the calling thread: the lexicon serialises its spell checker itself, so the splitter
    // never blocks on the main thread (which may itself be waiting for this pass).
    // A capitalised word is asked as written (a name is known only capitalised); any other casing is
    // asked as an ordinary word, in lower case.
    // A word of one of the user's spoken languages is no jam although English does not know it
    // («protestare» is no «protest are»).
    auto cache = std::make_shared<WordAnswerCache>([lexicon, spokenLanguages](const std::string& w) {
        const bool capitalised = !w.empty() && w[0] >= 'A' && w[0] <= 'Z' &&
                                 std::none_of(w.begin() + 1, w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        if (capitalised && lexicon->isWordInAnyCasing(w)) return true;
        return lexicon->isOrdinaryWordIn(w, spokenLanguages);
    });
    return [cache](const std::string& word) { return cache->isWord(word); };
}

WordTest LatinWordJamSplitter::lexiconIsEnglishWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon) {
    if (!lexicon) return [](const std::string&) { return false; };
    auto cache = std::make_shared<WordAnswerCache>(
        [lexicon](const std::string& w) { return lexicon->isOrdinaryEnglishWord(w); });
    return [cache](const std::string& word) { return cache->isWord(word); };
}

std::optional<std::string> LatinWordJamSplitter::split(const std::string& token, const WordTest& isWord,
                                                       const WordTest& isProtected, const WordTest& isPartWord) {
    if (builtInNames().count(token)) return std::nullopt;
    const WordTest& isPart = isPartWord ? isPartWord : isWord;
    // A name written in lower case ("jackson", "justin", "latin") is a word too: its capitalised form is.
    const auto tokenIsWord = [&] {
        std::string capitalised = token;
        capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
        return isWord(token) || isWord(capitalised);
    };
    for (const char* suffix : functionWords()) {
        const std::string word = suffix;
        if (token.size() < word.size() + kShortestHead || !text::endsWith(token, word)) continue;
        const std::string head = token.substr(0, token.size() - word.size());
        if (!isProtected(token) && !tokenIsWord() && isPart(head)) return head + " " + word;
        break;  // only the first qualifying suffix is tried
    }
    for (const char* prefix : leadingFunctionWords()) {
        const std::string word = prefix;
        if (token.size() < word.size() + kShortestHead || !text::startsWith(token, word)) continue;
        const std::string tail = token.substr(word.size());
        if (!isProtected(token) && !tokenIsWord() && isPart(tail)) return word + " " + tail;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string LatinWordJamSplitter::splitCaseBoundaries(const std::string& text, const WordTest& isWord,
                                                      const WordTest& isProtected) {
    const auto matches = patterns().caseBoundary.searchAll(text);
    std::string out = text;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const std::string jam = it->str(text);
        if (jam.size() > kLongestJam || isProtected(asciiLower(jam)) || isWord(jam)) continue;
        out.replace(it->begin(), it->end() - it->begin(), it->str(text, 1) + " " + it->str(text, 2));
    }
    return out;
}

std::string LatinWordJamSplitter::apply(const std::string& text, const WordTest& isWord, const WordTest& isProtected,
                                        const std::vector<std::string>& spokenLanguages, const JamSense& sense) {
    if (!hasAsciiLetter(text)) return text;
    // A user who speaks neither English nor German dictates no English jams.
    if (!spokenLanguages.empty() &&
        std::find(spokenLanguages.begin(), spokenLanguages.end(), "en") == spokenLanguages.end() &&
        std::find(spokenLanguages.begin(), spokenLanguages.end(), "de") == spokenLanguages.end()) {
        return text;
    }
    // The splits are English ones: a French or German word is no English jam ('colis' is no 'col is').
    if (SpokenWordHints::readsOtherThanEnglish(text)) return text;
    std::string out = patterns().contraction.replaceAll(text, "$1 $2");
    const auto tokens = patterns().token.searchAll(out);
    const std::string before = out;
    // Each sentence's language is read once, and only where a token would split.
    std::map<std::size_t, bool> englishSentence;
    std::vector<SentenceLanguage::Span> spans;
    const auto inEnglishSentence = [&](std::size_t at) {
        if (!sense.sentenceLanguage) return true;
        if (spans.empty()) spans = SentenceLanguage::sentences(before);
        const SentenceLanguage::Span span = SentenceLanguage::spanAt(spans, at);
        auto known = englishSentence.find(span.begin);
        if (known == englishSentence.end()) {
            const auto language =
                sense.sentenceLanguage(std::string_view(before).substr(span.begin, span.end - span.begin));
            known = englishSentence.emplace(span.begin, !language || *language == "en").first;
        }
        return known->second;
    };
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        const std::string token = it->str(before);
        if (sense.heardWhole && sense.heardWhole(token)) continue;
        if (auto replacement = split(token, isWord, isProtected, sense.isEnglishWord)) {
            if (!inEnglishSentence(it->begin())) continue;
            out.replace(it->begin(), it->end() - it->begin(), *replacement);
        }
    }
    return splitCaseBoundaries(out, isWord, isProtected);
}

}  // namespace orvel::textcleanup
