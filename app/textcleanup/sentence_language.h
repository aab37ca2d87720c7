// Which of the user's languages a sentence is in, told by the words each language's word list knows:
// a bilingual user's sentence of one language keeps the words another language's rules would take.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::lexicon {
class SystemLexicon;
}

namespace orvel::textcleanup {

struct SentenceLanguage {
    // Whether the word list of `language` ("en", "pt") knows `word` (given in lower case).
    using SpelledIn = std::function<bool(const std::string& word, const std::string& language)>;
    // The spell checkers of `lexicon`, which the test keeps, each distinct word and language asked
    // once for the life of the returned test; none: no word is known.
    static SpelledIn spelledBy(std::shared_ptr<const lexicon::SystemLexicon> lexicon);

    struct Span {
        std::size_t begin;
        std::size_t end;
    };
    // The sentences of `text`, in order and covering it: each ends after its run of closing marks
    // (. ! ? … and the like) or at a line break.
    static std::vector<Span> sentences(std::string_view text);
    // The sentence of `text` that holds the byte at `at`.
    static Span sentenceAt(std::string_view text, std::size_t at);
    // The one of `spans` (the sentences of a text, not empty) that holds the byte at `at`.
    static Span spanAt(const std::vector<Span>& spans, std::size_t at);

    // The one of `languages` whose word list knows most of the sentence's words, each word weighed by
    // how many of the lists know it (a word they all know tells nothing); none when no language
    // leads or fewer than two languages are asked.
    static std::optional<std::string> of(std::string_view sentence, const std::vector<std::string>& languages,
                                         const SpelledIn& spelledIn);
};

}  // namespace orvel::textcleanup
