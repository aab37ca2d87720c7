// Character classes and fixed unit sets of the stream rules. Ranges are by code point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::engine::stream_session {

// A, a and the whole block U+00C0..U+024F (× and ÷ included, by design of the unit pattern).
constexpr bool isLatinLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0x24F);
}
constexpr bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool isLatinAlnum(char32_t c) { return isLatinLetter(c) || isAsciiDigit(c); }
// Han is the unified block and Extension A: text::CharacterClass::isHanUnifiedOrExtensionA.

// Space, tab, line feed, carriage return.
constexpr bool isWhitespaceChar(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }
// The 37 characters that are not speech: the four white-space characters and the marks.
bool isPunctuationChar(char32_t c);
// The 12 marks after which a commit may end.
bool isBoundaryMarkChar(char32_t c);
// ; , . ! : ? — a base ending in one gets a space before a Latin word.
constexpr bool isSeamMark(char32_t c) {
    return c == U';' || c == U',' || c == U'.' || c == U'!' || c == U':' || c == U'?';
}
// White space as text trimming sees it (Unicode white space, the way the engine's strip() does).
bool isUnicodeSpace(char32_t c);

bool isPunctuationUnit(std::u32string_view unit);
bool isWhitespaceUnit(std::u32string_view unit);
bool isBoundaryMark(std::u32string_view unit);
bool isLatinRun(std::u32string_view unit);  // Latin letters or digits only, non-empty
bool isSingleLatinLetter(std::u32string_view unit);
bool isDigitRun(std::u32string_view unit);  // 0-9 only, non-empty
bool containsHan(std::u32string_view unit);
// The digit a Chinese numeral unit stands for (零 and 〇 give '0').
std::optional<char32_t> chineseDigit(std::u32string_view unit);

std::u32string_view trimUnicodeSpace(std::u32string_view text);
std::u32string_view trimUnicodeSpaceEnd(std::u32string_view text);

}  // namespace orvel::engine::stream_session
