// The learner's write path: adds learned vocabulary words and one learned rewrite rule, refusing
// duplicates case-insensitively, and answers nothing on success or one user-facing message. The caller
// passes the write gate and makes the backup before, and posts the change notification after.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/dictionary/dictionary_store.h"

namespace orvel::dictionary {

struct DictionaryService {
    // Comma-separated pieces, trimmed, empty ones dropped.
    static std::vector<std::string> tokenize(const std::string& text);
    static std::optional<std::string> addVocabularyWords(const std::string& text,
                                                         const std::vector<VocabularyWord>& existing,
                                                         DictionaryStore& store, runtime::WallTime now);
    static std::optional<std::string> addWordReplacement(const std::string& original, const std::string& replacement,
                                                         const std::vector<WordReplacement>& existing,
                                                         DictionaryStore& store, runtime::WallTime now);
};

}  // namespace orvel::dictionary
