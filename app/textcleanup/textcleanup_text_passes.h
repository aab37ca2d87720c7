// The cleanup passes as named text passes, for the review tool and the cleanup benchmark.
#pragma once

#include <string>
#include <vector>

#include "app/text/text_pass.h"
#include "app/textcleanup/homophone_vocabulary_matcher.h"

namespace orvel::textcleanup {

// What the passes that need more than the text take: the vocabulary matchers the user's words, the
// repairs after polishing the raw transcript they are grounded on.
struct TextPassOptions {
    std::vector<std::string> vocabulary;
    std::vector<TaughtSpelling> taught;
    std::string raw;
};

TextPassList textPasses();
TextPassList textPasses(const TextPassOptions& options);

}  // namespace orvel::textcleanup
