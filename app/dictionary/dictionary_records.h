// The two kinds of dictionary record: vocabulary words that bias the recogniser and rewrite rules that
// replace a misheard phrase. A record's identity is its stored row key; attribute values take no part
// in equality, so lists keyed by record survive an edit of the record.
#pragma once

#include <cstdint>
#include <string>

#include "app/runtime/clock.h"

namespace orvel::dictionary {

struct VocabularyWord {
    std::int64_t id = 0;  // 0 until the record is stored
    std::string word;
    runtime::WallTime dateAdded;
    bool isAlwaysInjected = false;  // pinned: carried in every bias prompt

    VocabularyWord() = default;
    VocabularyWord(std::string word, runtime::WallTime dateAdded, bool isAlwaysInjected = false)
        : word(std::move(word)), dateAdded(dateAdded), isAlwaysInjected(isAlwaysInjected) {}
    bool operator==(const VocabularyWord& other) const { return id == other.id; }
};

struct WordReplacement {
    std::int64_t id = 0;
    std::string originalText;  // the trigger: one spelling, or several separated by commas
    std::string replacementText;
    runtime::WallTime dateAdded;
    bool isEnabled = true;

    WordReplacement() = default;
    WordReplacement(std::string originalText, std::string replacementText, runtime::WallTime dateAdded,
                    bool isEnabled = true)
        : originalText(std::move(originalText)),
          replacementText(std::move(replacementText)),
          dateAdded(dateAdded),
          isEnabled(isEnabled) {}
    bool operator==(const WordReplacement& other) const { return id == other.id; }
};

}  // namespace orvel::dictionary
