/*
 * Sorts code points and commit units into the classes the stream rules test, and trims white space
 * from text. The character tests look at one code point; the unit tests build on them, asking
 * either for a unit of exactly one code point or for a condition over its code points. No state is
 * kept, and the trimming functions return views into the caller's text, which must outlive them.
 */
#include "engine/stream_session/internal/char_classes.h"

#include <algorithm>

#include "app/text/character_class.h"

namespace orvel::engine::stream_session {

bool isPunctuationChar(char32_t c) {
    switch (c) {
        case U' ':
        case U'\t':
        case U'\n':
        case U'\r':
        case U'!':
        case U'"':
        case U'\'':
        case U'(':
        case U')':
        case U',':
        case U'-':
        case U'.':
        case U':':
        case U';':
        case U'?':
        case U'[':
        case U']':
        case 0x00B7:
        case 0x2014:
        case 0x2018:
        case 0x2019:
        case 0x201C:
        case 0x201D:
        case 0x2026:
        case 0x3001:
        case 0x3002:
        case 0x300A:
        case 0x300B:
        case 0x3010:
        case 0x3011:
        case 0xFF01:
        case 0xFF08:
        case 0xFF09:
        case 0xFF0C:
        case 0xFF1A:
        case 0xFF1B:
        case 0xFF1F: return true;
        default: return false;
    }
}

// Each of these marks is also in isPunctuationChar, so a unit that is a boundary never counts as
// speech; the colon and the ellipsis are punctuation but no boundary.
bool isBoundaryMarkChar(char32_t c) {
    switch (c) {
        case U'\n':
        case U',':
        case U';':
        case U'.':
        case U'!':
        case U'?':
        case 0x3001:
        case 0x3002:
        case 0xFF01:
        case 0xFF0C:
        case 0xFF1B:
        case 0xFF1F: return true;
        default: return false;
    }
}

// Wider than the four white-space characters in isPunctuationChar: U+3000 and U+00A0 count here
// but not there, so the two tests are not interchangeable.
bool isUnicodeSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length test comes first so that an empty unit never reaches unit[0].
bool isPunctuationUnit(std::u32string_view unit) { return unit.size() == 1 && isPunctuationChar(unit[0]); }
bool isWhitespaceUnit(std::u32string_view unit) { return unit.size() == 1 && isWhitespaceChar(unit[0]); }
bool isBoundaryMark(std::u32string_view unit) { return unit.size() == 1 && isBoundaryMarkChar(unit[0]); }

// all_of holds for an empty range, hence the explicit test for emptiness.
bool isLatinRun(std::u32string_view unit) {
    return !unit.empty() && std::all_of(unit.begin(), unit.end(), isLatinAlnum);
}
bool isSingleLatinLetter(std::u32string_view unit) { return unit.size() == 1 && isLatinLetter(unit[0]); }
bool isDigitRun(std::u32string_view unit) {
    return !unit.empty() && std::all_of(unit.begin(), unit.end(), isAsciiDigit);
}
bool containsHan(std::u32string_view unit) {
    return std::any_of(unit.begin(), unit.end(), text::CharacterClass::isHanUnifiedOrExtensionA);
}

// Gives the ASCII character, not a number: 七 becomes U'7'. 十 and longer units such as 二十 give
// nullopt.
std::optional<char32_t> chineseDigit(std::u32string_view unit) {
    if (unit.size() != 1) return std::nullopt;
    switch (unit[0]) {
        case U'零':
        case U'〇': return U'0';
        case U'一': return U'1';
        case U'二': return U'2';
        case U'三': return U'3';
        case U'四': return U'4';
        case U'五': return U'5';
        case U'六': return U'6';
        case U'七': return U'7';
        case U'八': return U'8';
        case U'九': return U'9';
        default: return std::nullopt;
    }
}

// Text of white space alone shrinks to an empty view.
std::u32string_view trimUnicodeSpaceEnd(std::u32string_view text) {
    std::size_t end = text.size();
    while (end > 0 && isUnicodeSpace(text[end - 1])) --end;
    return text.substr(0, end);
}

std::u32string_view trimUnicodeSpace(std::u32string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && isUnicodeSpace(text[begin])) ++begin;
    return trimUnicodeSpaceEnd(text.substr(begin));
}

}  // namespace orvel::engine::stream_session
