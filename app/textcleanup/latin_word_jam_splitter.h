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

struct LatinWordJamSplitter {
    // `isProtected` is always asked with the candidate in lower case. Known `spokenLanguages` ("it",
    // "pt") without English or German leave the text as it is.
    static std::string apply(const std::string& text, const WordTest& isWord, const WordTest& isProtected,
                             const std::vector<std::string>& spokenLanguages = {});
    // The ordinary-word test of `lexicon` (kept by the test), which also knows the words of
    // `spokenLanguages`, each distinct word asked once for the life of the returned test; none: no
    // word is known.
    static WordTest lexiconIsWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                  std::vector<std::string> spokenLanguages = {});

    static std::optional<std::string> split(const std::string& token, const WordTest& isWord,
                                            const WordTest& isProtected);
    static std::string splitCaseBoundaries(const std::string& text, const WordTest& isWord,
                                           const WordTest& isProtected);
};

}  // namespace orvel::textcleanup
