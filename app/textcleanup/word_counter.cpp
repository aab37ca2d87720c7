#include "app/textcleanup/word_counter.h"

#include <array>
#include <utility>

#include "app/text/unicode_text.h"

namespace orvel::textcleanup {
namespace {

// Tested in this order: the common ideographs first.
constexpr std::array<std::pair<char32_t, char32_t>, 4> kCjkRanges{{
    {0x4E00, 0x9FFF},
    {0x3400, 0x4DBF},
    {0x20000, 0x2A6DF},
    {0x3040, 0x30FF},
}};

}  // namespace

bool WordCounter::isCountedCJK(char32_t scalar) {
    for (const auto& [low, high] : kCjkRanges)
        if (scalar >= low && scalar <= high) return true;
    return false;
}

// ICU's word break stands in for the platform tokenizer; it skips spaces and punctuation, so they
// never count as words.
std::size_t WordCounter::wordCount(const std::string& text) { return text::words(text).size(); }

WordCounter::ScriptCounts WordCounter::scriptCounts(const std::string& text) {
    ScriptCounts counts;
    for (const text::WordSegment& token : text::words(text)) {
        ++counts.words;
        std::size_t cjk = 0;
        for (char32_t c : text::toU32(token.text))
            if (isCountedCJK(c)) ++cjk;
        counts.cjkCharacters += cjk;
        if (cjk == 0) ++counts.nonCjkWords;
    }
    return counts;
}

}  // namespace orvel::textcleanup
