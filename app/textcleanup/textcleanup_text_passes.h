// The cleanup passes as named text passes, for the review tool and the cleanup benchmark.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/text/text_pass.h"
#include "app/textcleanup/homophone_vocabulary_matcher.h"

namespace orvel::lexicon {
class SystemLexicon;
}

namespace orvel::textcleanup {

// What the passes that need more than the text take: the vocabulary matchers the user's words, the
// repairs after polishing the raw transcript they are grounded on, the word tests the lexicon, the
// output filter the user's filler words.
struct TextPassOptions {
    std::vector<std::string> vocabulary;
    std::vector<TaughtSpelling> taught;
    std::string raw;
    // None: no word is known to the passes that ask.
    std::shared_ptr<const lexicon::SystemLexicon> lexicon;
    // Read at each run of the output filter; unset: the built-in filler words.
    std::function<std::vector<std::string>()> fillerWords;
    // The dictionary store whose rewrite rules the word-replace and sound-alike passes read, asked at
    // each run; unset: no rules, so they leave the text alone.
    std::function<std::filesystem::path()> dictionaryStore;
};

text::TextPassList textPasses(const TextPassOptions& options);

}  // namespace orvel::textcleanup
