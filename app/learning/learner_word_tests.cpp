/*
 * Wraps two lexicon lookups as callables, each holding its own shared pointer so the lexicon lives
 * as long as the callable; the pointer handed in must not be null.
 */
#include "app/learning/learner_word_tests.h"

namespace orvel::learning {

LearnerWordTests::Test LearnerWordTests::isOrdinaryEnglishWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon) {
    return [lexicon](const std::string& word) { return lexicon->isOrdinaryEnglishWord(word); };
}

LearnerWordTests::Test LearnerWordTests::isOrdinaryHanWord(std::shared_ptr<const lexicon::SystemLexicon> lexicon) {
    return [lexicon](const std::string& text) { return lexicon->cachedHasHanDictionaryEntry(text); };
}

}  // namespace orvel::learning
