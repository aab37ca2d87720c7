// Splits English words the recogniser ran together: a contraction glued to the next word
// («don'tknow»), a lowercase token of a function word and a word («goodthe», «isgood»), and a
// lowercase run glued to an unknown capitalised word («helloWorld»). Protected terms never split.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::lexicon {
class SystemLexicon;
}

namespace orvel::textcleanup {

using WordTest = std::function<bool(const std::string&)>;

// A memory of word answers: each distinct word costs one lexicon question.
class WordAnswerCache {
public:
    explicit WordAnswerCache(WordTest lexicon) : lexicon_(std::move(lexicon)) {}
    bool isWord(const std::string& word);

private:
    WordTest lexicon_;
    std::mutex lock_;  // guards only the map; never held while the lexicon answers
    std::map<std::string, bool> cache_;
};

// What else tells a jam from a word a user said.
struct JamSense {
    // The language a sentence is in ("en", "it"); none when no language leads. The splits are
    // English ones: a sentence of another language keeps its words («Prova a printare adesso.»).
    // Unset: every sentence may be English.
    std::function<std::optional<std::string>(std::string_view sentence)> sentenceLanguage;
    // The test for the two parts of a split, which are English words; unset: the word test itself.
    WordTest isEnglishWord;
    // The words the recogniser writes whole (its own dictionary's): such a token was heard as one
    // word and is never cut («adaptor», «adamson»). Unset: none.
    WordTest heardWhole;
};

struct LatinWordJamSplitter {
    // `isProtected` is always asked with the candidate in lower case. Known `spokenLanguages` ("it",
    // "pt") without English or German leave the text as it is.
    static std::string apply(const std::string& text, const WordTest& isWord, const WordTest& isProtected,
                             const std::vector<std::string>& spokenLanguages = {}, const JamSense& sense = {});
    // The English ordinary-word test of `lexicon` (kept by the test), each distinct word asked once
    // for the life of the returned test; none: no word is known.
    static WordTest lexiconIsEnglishWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon);
    // The ordinary-word test of `lexicon` (kept by the test), which also knows the words of
    // `spokenLanguages`, each distinct word asked once for the life of the returned test; none: no
    // word is known.
    static WordTest lexiconIsWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                  std::vector<std::string> spokenLanguages = {});

    // `isPartWord` tests the head or tail a split leaves; unset: `isWord`.
    static std::optional<std::string> split(const std::string& token, const WordTest& isWord,
                                            const WordTest& isProtected, const WordTest& isPartWord = {});
    static std::string splitCaseBoundaries(const std::string& text, const WordTest& isWord,
                                           const WordTest& isProtected);
};

}  // namespace orvel::textcleanup
