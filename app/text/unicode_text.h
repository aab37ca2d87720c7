// Unicode toolkit shared by every text pass. Text travels as UTF-8 std::string; every function that
// takes or returns a position says which unit it counts: bytes (UTF-8), code points, UTF-16 units or
// grapheme clusters. Never mix them: convert at one place with the helpers below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::text {

// --- Conversions -------------------------------------------------------------------------------
// Invalid UTF-8 input is decoded with U+FFFD replacement characters; functions never throw.
std::u32string toU32(std::string_view utf8);
std::string toUtf8(std::u32string_view codePoints);
std::string toUtf8(char32_t codePoint);
std::u16string toU16(std::string_view utf8);
std::string fromU16(std::u16string_view utf16);
bool isValidUtf8(std::string_view bytes);

// --- Lengths and offsets ------------------------------------------------------------------------
std::size_t codePointCount(std::string_view utf8);
std::size_t utf16Length(std::string_view utf8);
std::size_t graphemeCount(std::string_view utf8);
// Byte offset of the n-th code point (clamped to the end).
std::size_t byteOffsetOfCodePoint(std::string_view utf8, std::size_t codePointIndex);
// Code-point index of a byte offset (the offset must lie on a boundary; otherwise the next boundary).
std::size_t utf16OffsetOfByte(std::string_view utf8, std::size_t byteOffset);
std::size_t byteOffsetOfUtf16(std::string_view utf8, std::size_t utf16Offset);
// Substring by code points: [start, start+length), clamped.
std::string substrCodePoints(std::string_view utf8, std::size_t start, std::size_t length = std::string::npos);
// Grapheme clusters of the text, in order; ill-formed bytes come back as U+FFFD.
std::vector<std::string> graphemes(std::string_view utf8);
// The same clusters as slices of the bytes given, ill-formed ones kept as they stand, so that joining
// them gives the text back byte for byte.
std::vector<std::string> graphemeSlices(std::string_view utf8);

// --- Character classes --------------------------------------------------------------------------
// Han and kana by range and by script: character_class.h.
// The first code point of a character (0 for an empty one); only its first four bytes are decoded.
char32_t firstScalar(std::string_view character);
// A character (grapheme cluster) whose first code point is White_Space.
bool isWhitespaceCharacter(std::string_view character);
bool isLatinLetter(char32_t c);  // a letter of Script=Latin (ASCII letters, accented letters, ß)
bool isAsciiLetter(char32_t c);
bool isAsciiDigit(char32_t c);
bool isLetter(char32_t c);       // General_Category L*
bool isDigit(char32_t c);        // General_Category Nd
bool isWhitespace(char32_t c);   // Unicode White_Space (includes U+3000 and U+00A0)
bool isPunctuation(char32_t c);  // General_Category P*
bool isSymbol(char32_t c);       // General_Category S*

// --- Trimming and case ---------------------------------------------------------------------------
// Trims Unicode White_Space at both ends (like Python's str.strip()).
std::string trim(std::string_view utf8);
std::string trimStart(std::string_view utf8);
std::string trimEnd(std::string_view utf8);
std::string toLower(std::string_view utf8);  // full Unicode case mapping, root locale
// The same on code points; may lengthen the text (İ gives i and U+0307).
std::u32string toLower(std::u32string_view codePoints);
std::string toUpper(std::string_view utf8);
// A–Z lowered and every other byte kept, whatever the process locale: for names that are ASCII by
// their format (header names, host names, desktop-entry keys).
std::string asciiLower(std::string text);
std::string foldCase(std::string_view utf8);  // for caseless comparison
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Splits on a separator string, keeping empty pieces.
std::vector<std::string> split(std::string_view text, std::string_view separator);
std::string join(const std::vector<std::string>& pieces, std::string_view separator);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// --- Word segmentation (ICU word break) ------------------------------------------------------------
struct WordSegment {
    std::size_t begin = 0;  // byte offsets into the text
    std::size_t end = 0;
    std::string text;
};
// Words only: segments ICU marks as no word (spaces, punctuation) are skipped. Chinese is split
// by ICU's dictionary. `locale` is an ICU locale id ("" = root).
std::vector<WordSegment> words(std::string_view utf8, const char* locale = "");

// --- Transliteration ---------------------------------------------------------------------------
// ICU transform by id ("Simplified-Traditional", "Traditional-Simplified", "Han-Latin", ...).
// Transforms are created once per id and cached. Returns the input unchanged when the id is unknown.
std::string transform(std::string_view utf8, const std::string& transformId);

// --- Regular expressions (PCRE2, UTF-8 + Unicode properties, JIT) --------------------------------
// Offsets in matches are UTF-8 byte offsets. Look-behind, named groups and \p{Han} work.
class Regex {
public:
    struct Group {
        std::size_t begin = std::string::npos;  // npos when the group did not take part
        std::size_t end = std::string::npos;
        bool matched() const { return begin != std::string::npos; }
    };
    struct Match {
        std::vector<Group> groups;  // groups[0] is the whole match
        std::size_t begin() const { return groups[0].begin; }
        std::size_t end() const { return groups[0].end; }
        std::string str(std::string_view subject, std::size_t group = 0) const;
    };
    enum Flags : unsigned { kNone = 0, kCaseless = 1, kMultiline = 2, kDotAll = 4, kExtended = 8 };

    // Patterns are part of the program: an invalid one is a programming error and aborts with a
    // message naming it, so it shows in the first test run.
    explicit Regex(std::string_view pattern, unsigned flags = kNone);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool matches(std::string_view subject) const;  // anywhere in the subject
    bool fullMatch(std::string_view subject) const;
    std::optional<Match> search(std::string_view subject, std::size_t startByte = 0) const;
    std::vector<Match> searchAll(std::string_view subject) const;
    // Replacement uses $1, ${name}, $$ (PCRE2 extended substitution syntax).
    std::string replaceAll(std::string_view subject, std::string_view replacement) const;
    std::string replaceFirst(std::string_view subject, std::string_view replacement) const;
    const std::string& pattern() const { return pattern_; }

private:
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

// Escapes a literal for use inside a Regex pattern.
std::string regexEscape(std::string_view literal);

}  // namespace orvel::text
