/*
 * Measures the Han run that opens a text and what follows it, and separately reduces a text to the
 * characters that carry its wording. Both functions are stateless and neither calls the other.
 */
#include "app/textcleanup/pause_mark_repair.h"

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

constexpr std::size_t kMaxLeadingHan = 3;

// Needs every scalar to be punctuation, so a character that mixes punctuation with something else
// stays in the content.
bool isMarked(const std::string& ch) {
    const std::u32string scalars = text::toU32(ch);
    if (scalars.empty()) return false;
    for (char32_t c : scalars) {
        if (!text::isPunctuation(c)) return false;
    }
    return true;
}

}  // namespace

bool PauseMarkRepair::isCandidate(const std::string& text) {
    const Characters chars = characters(text::trim(text));
    if (chars.empty()) return false;
    std::size_t leading = 0;
    // The limit lets the count reach 4, which is how a run that is too long shows itself; "我们。去吧"
    // stops at 2 and goes on to the mark test.
    while (leading < chars.size() && leading <= kMaxLeadingHan &&
           text::CharacterClass::anyScalarIs(chars[leading], text::CharacterClass::isHanUnifiedOrExtensionA))
        ++leading;
    if (leading == 0 || leading > kMaxLeadingHan) return false;
    if (leading >= chars.size()) return false;
    const std::string& mark = chars[leading];
    if (mark != "。" && mark != "！" && mark != "？") return false;
    // A mark that ends the trimmed text cuts nothing off, so something must follow it.
    return leading + 1 < chars.size();
}

std::vector<std::string> PauseMarkRepair::content(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& c : characters(text)) {
        if (!isWhitespaceCharacter(c) && !isMarked(c)) out.push_back(c);
    }
    return out;
}

}  // namespace orvel::textcleanup
