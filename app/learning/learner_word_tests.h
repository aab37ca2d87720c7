// The learner's two word tests over the system lexicon: whether a Latin word is an ordinary English
// word, and whether the dictionary knows a Han text as a word (a corrected form it does not know is
// taken for a name).
#pragma once

#include <functional>
#include <string>

#include "app/lexicon/system_lexicon.h"

namespace orvel::learning {

struct LearnerWordTests {
    using Test = std::function<bool(const std::string&)>;
    // The lexicon must outlive the tests; the live one lives for the process.
    static Test isOrdinaryEnglishWord(const lexicon::SystemLexicon& lexicon = lexicon::SystemLexicon::shared());
    static Test isOrdinaryHanWord(const lexicon::SystemLexicon& lexicon = lexicon::SystemLexicon::shared());
};

}  // namespace orvel::learning
