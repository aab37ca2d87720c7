/*
 * Decides whether a dictation bound for a chat application loses its closing dots. liveTarget
 * questions the environment's callbacks and condenses the answers into a Target; apply then works
 * from that Target and the text alone, with no call to the desktop. The text is returned either
 * untouched or cut right after its last character that is neither a dot nor whitespace.
 */
#include "app/textcleanup/chat_trailing_period.h"

#include <algorithm>

#include "app/text/unicode_text.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

const CharacterSet& sentenceEnds() {
    static const CharacterSet set{".", "!", "?", "。", "！", "？"};
    return set;
}

const CharacterSet& trailingDots() {
    static const CharacterSet set{".", "。", "…", "．"};
    return set;
}

bool isNewlineScalar(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The text after the last newline character.
std::string lastLine(const std::string& text) {
    // Decoded first so that newlines taking several bytes in UTF-8, such as U+2028, are compared
    // whole. Text ending in a newline gives an empty line.
    const std::u32string scalars = text::toU32(text);
    std::size_t start = scalars.size();
    while (start > 0 && !isNewlineScalar(scalars[start - 1])) --start;
    return text::toUtf8(std::u32string_view(scalars).substr(start));
}

}  // namespace

ChatTrailingPeriod::Environment ChatTrailingPeriod::Environment::system() {
    Environment environment;
    environment.frontmostApplicationCategory = [] { return std::optional<std::string>(); };
    environment.isAccessibilityTrusted = [] { return false; };
    environment.focusedField = [] { return std::optional<FocusedField>(); };
    return environment;
}

ChatTrailingPeriod::Target ChatTrailingPeriod::liveTarget(const Environment& environment) {
    Target target;
    target.category =
        environment.frontmostApplicationCategory ? environment.frontmostApplicationCategory() : std::nullopt;
    // The category comes first, so the field is not read for other kinds of application.
    if (target.category != kChatCategory) return target;
    if (!environment.mayReadField || !environment.mayReadField()) return target;
    if (!environment.isAccessibilityTrusted || !environment.isAccessibilityTrusted()) return target;
    const std::optional<FocusedField> field = environment.focusedField ? environment.focusedField() : std::nullopt;
    if (!field) return target;
    if (field->value) {
        const std::string& value = *field->value;
        const std::size_t length = text::utf16Length(value);
        // Without a selected range the end of the value counts as the caret, and a location past
        // the end is clamped to it. The range counts UTF-16 units, hence the conversion before
        // cutting bytes: "Hi.\nok" with location 5 gives the line "o".
        const std::size_t caret = std::min(field->selectedRange ? field->selectedRange->location : length, length);
        target.lineBeforeCaret = lastLine(value.substr(0, text::byteOffsetOfUtf16(value, caret)));
    }
    if (field->selectedRange && field->selectedRange->length > 0) target.selectionLength = field->selectedRange->length;
    return target;
}

// Starts at one and adds one for each end mark with something after it. Full-width marks count at
// once, ASCII marks only before whitespace, so "3.5" is one sentence and "好。走吧" is two.
int ChatTrailingPeriod::sentenceCount(std::string_view text) {
    const Characters chars = characters(text);
    int count = 1;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        const std::string& c = chars[k];
        if ((c == "。" || c == "！" || c == "？") && k + 1 < chars.size()) ++count;
        if ((c == "." || c == "!" || c == "?") && k + 1 < chars.size() && isWhitespaceCharacter(chars[k + 1])) ++count;
    }
    return count;
}

std::string ChatTrailingPeriod::apply(const std::string& text, const Target& target) {
    constexpr int kMaxSentences = 2;
    if (target.category != kChatCategory || target.selectionLength != 0) return text;
    if (target.lineBeforeCaret) {
        for (const std::string& c : characters(*target.lineBeforeCaret)) {
            if (sentenceEnds().count(c)) return text;  // he is writing punctuated prose here
        }
    }
    const Characters chars = characters(text);
    std::size_t end = chars.size();
    while (end > 0 && isWhitespaceCharacter(chars[end - 1])) --end;
    if (end == 0) return text;
    std::size_t bodyEnd = end;
    while (bodyEnd > 0 && trailingDots().count(chars[bodyEnd - 1])) --bodyEnd;
    // No dots to drop, or nothing but dots: the text keeps its trailing whitespace too. Otherwise
    // "好的。。 " has end 4 and bodyEnd 2 and becomes "好的".
    if (bodyEnd == end || bodyEnd == 0) return text;
    const std::string body = joined(chars, 0, bodyEnd);
    // Counted without the closing dots: "A. B. C." still holds three sentences and stays as it is.
    if (sentenceCount(body) > kMaxSentences) return text;
    return body;
}

}  // namespace orvel::textcleanup
