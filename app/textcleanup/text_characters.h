// Helpers for the passes that work on characters (extended grapheme clusters). A character is kept
// as its UTF-8 bytes; positions into a `Characters` array count characters, never bytes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/unicode_text.h"

namespace orvel::textcleanup {

using Characters = std::vector<std::string>;

Characters characters(std::string_view text);
std::string joined(const Characters& chars, std::size_t from = 0, std::size_t to = std::string::npos);
// The first Unicode scalar of a character (0 for an empty one), and whether it is White_Space.
using text::firstScalar;
using text::isWhitespaceCharacter;
// Whether the character consists of exactly one scalar.
bool isSingleScalar(std::string_view character);
// Whether a Unicode scalar has a numeric type (digits, fractions, Han numerals).
bool hasNumericType(char32_t scalar);
bool isUppercaseScalar(char32_t scalar);
// General category L* / N* of the first scalar, as character properties are read.
bool isLetterCharacter(std::string_view character);
bool isNumberCharacter(std::string_view character);
bool isPunctuationCharacter(std::string_view character);

bool contains(std::string_view haystack, std::string_view needle);
bool containsAny(std::string_view haystack, const std::vector<std::string>& needles);
using text::asciiLower;

// Byte offset of every character start, plus the text's length at the end (size = count + 1).
std::vector<std::size_t> characterByteOffsets(const Characters& chars);
// Character index of a byte offset that lies on a character boundary (else the next boundary).
std::size_t characterIndexOfByte(const std::vector<std::size_t>& offsets, std::size_t byte);

using CharacterSet = std::set<std::string, std::less<>>;

}  // namespace orvel::textcleanup
