// Character classes and fixed unit sets of the stream rules. Ranges are by code point.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::streaming {

// A, a and the whole block U+00C0..U+024F (× and ÷ included, by design of the unit pattern).
constexpr bool is_latin_letter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0x24F);
}
constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool is_latin_alnum(char32_t c) { return is_latin_letter(c) || is_ascii_digit(c); }
constexpr bool is_han(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

// Space, tab, line feed, carriage return.
constexpr bool is_whitespace_char(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }
// The 37 characters that are not speech: the four white-space characters and the marks.
bool is_punctuation_char(char32_t c);
// The 12 marks after which a commit may end.
bool is_boundary_mark_char(char32_t c);
// ; , . ! : ? — a base ending in one gets a space before a Latin word.
constexpr bool is_seam_mark(char32_t c) {
    return c == U';' || c == U',' || c == U'.' || c == U'!' || c == U':' || c == U'?';
}
// White space as text trimming sees it (Unicode white space, the way the engine's strip() does).
bool is_unicode_space(char32_t c);

bool is_punctuation_unit(std::u32string_view unit);
bool is_whitespace_unit(std::u32string_view unit);
bool is_boundary_mark(std::u32string_view unit);
bool is_latin_run(std::u32string_view unit);          // Latin letters or digits only, non-empty
bool is_single_latin_letter(std::u32string_view unit);
bool is_digit_run(std::u32string_view unit);           // 0-9 only, non-empty
bool contains_han(std::u32string_view unit);
// The digit a Chinese numeral unit stands for (零 and 〇 give '0').
std::optional<char32_t> chinese_digit(std::u32string_view unit);

std::u32string_view trim_unicode_space(std::u32string_view text);
std::u32string_view trim_unicode_space_end(std::u32string_view text);

}  // namespace orvel::streaming
