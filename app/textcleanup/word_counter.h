// Word counts that are fair to Chinese and Japanese: the word tokenizer's count, and beside it the
// CJK characters and the words that hold none. The short-dictation polish rule reads `wordCount`.
#pragma once

#include <cstddef>
#include <string>

namespace orvel::textcleanup {

struct WordCounter {
    struct ScriptCounts {
        std::size_t words = 0;
        std::size_t cjkCharacters = 0;
        std::size_t nonCjkWords = 0;
        bool operator==(const ScriptCounts&) const = default;
    };

    static std::size_t wordCount(const std::string& text);
    static ScriptCounts scriptCounts(const std::string& text);
    // Han, its extensions A and B, and kana; compatibility ideographs are left out on purpose.
    static bool isCountedCJK(char32_t scalar);
};

}  // namespace orvel::textcleanup
