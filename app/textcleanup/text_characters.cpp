/*
 * Splits text into characters, classifies them by Unicode properties and converts between byte and
 * character positions. The letter, number and punctuation tests judge a character by its first
 * scalar, so combining marks after it do not count.
 */
#include "app/textcleanup/text_characters.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "app/text/unicode_text.h"

namespace orvel::textcleanup {

Characters characters(std::string_view text) { return text::graphemes(text); }

// `to` is clamped, so the default `npos` means the rest; a `from` at or past the end gives an
// empty string.
std::string joined(const Characters& chars, std::size_t from, std::size_t to) {
    std::string out;
    to = std::min(to, chars.size());
    for (std::size_t i = from; i < to; ++i) out += chars[i];
    return out;
}

bool isSingleScalar(std::string_view character) { return text::codePointCount(character) == 1; }

bool hasNumericType(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isUppercaseScalar(char32_t scalar) { return u_isUUppercase(static_cast<UChar32>(scalar)); }

bool isLetterCharacter(std::string_view character) {
    return !character.empty() && text::isLetter(firstScalar(character));
}

// Narrower than `hasNumericType`: 三 has a numeric type, but its category is a letter, so it is no
// number here.
bool isNumberCharacter(std::string_view character) {
    if (character.empty()) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(firstScalar(character))) & U_GC_N_MASK) != 0;
}

bool isPunctuationCharacter(std::string_view character) {
    return !character.empty() && text::isPunctuation(firstScalar(character));
}

// An empty needle is found in any text.
bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

bool containsAny(std::string_view haystack, const std::vector<std::string>& needles) {
    return std::any_of(needles.begin(), needles.end(), [&](const std::string& n) { return contains(haystack, n); });
}

std::vector<std::size_t> characterByteOffsets(const Characters& chars) {
    std::vector<std::size_t> offsets;
    offsets.reserve(chars.size() + 1);
    std::size_t byte = 0;
    for (const std::string& c : chars) {
        offsets.push_back(byte);
        byte += c.size();
    }
    // The closing entry lets the end of the text be looked up as well: 'a好' gives 0, 1, 4.
    offsets.push_back(byte);
    return offsets;
}

// Needs ascending offsets. With 0, 1, 4, byte 2 inside 好 gives index 2; a byte past the end gives
// `offsets.size()`.
std::size_t characterIndexOfByte(const std::vector<std::size_t>& offsets, std::size_t byte) {
    return static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) - offsets.begin());
}

}  // namespace orvel::textcleanup
