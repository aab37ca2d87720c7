// The learner's two word tests over the system lexicon: whether a Latin word is an ordinary English
// word, and whether the dictionary knows a Han text as a word (a corrected form it does not know is
// taken for a name).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/lexicon/system_lexicon.h"

namespace orvel::learning {

struct LearnerWordTests {
    using Test = std::function<bool(const std::string&)>;
    // Each test keeps the lexicon it asks.
    static Test isOrdinaryEnglishWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon);
    static Test isOrdinaryHanWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon);
};

}  // namespace orvel::learning
