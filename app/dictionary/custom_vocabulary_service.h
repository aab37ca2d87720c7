// The three reads of the vocabulary that the bias source and the polish preparer take at each use.
// A fetch that fails reads as an empty list.
#pragma once

#include <string>
#include <vector>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/vocabulary_usage_order.h"

namespace orvel::dictionary {

struct CustomVocabularyService {
    // Every word's text, in localized standard order (stable).
    static std::vector<std::string> vocabularyWords(const DictionaryStore& store);
    static std::vector<VocabularyUsageOrder::Entry> vocabularyEntriesNewestFirst(const DictionaryStore& store);
    // Pinned words, newest first; equal dates in localized standard order.
    static std::vector<std::string> alwaysInjectedWords(const DictionaryStore& store);
};

}  // namespace orvel::dictionary
