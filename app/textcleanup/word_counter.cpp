#include "app/textcleanup/word_counter.h"

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::textcleanup {

bool WordCounter::isCountedCJK(char32_t scalar) { return text::CharacterClass::isKanaOrHanThroughExtensionB(scalar); }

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
