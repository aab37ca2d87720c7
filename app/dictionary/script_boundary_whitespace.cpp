/*
 * Puts one plain space between Han or kana and Latin letters, and leaves all other text as it is.
 * The code works on code points, not UTF-8 bytes: each character is sorted onto a side, and the
 * whitespace after it is judged together with the next visible character. A run holding a line
 * break is copied through, so lines never merge.
 */
#include "app/dictionary/script_boundary_whitespace.h"

#include <algorithm>

#include "app/shared/unicode_text.h"

namespace orvel::dictionary {

namespace {

bool isHorizontalSpace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000;
}
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

enum class Side { none, han, latin };
Side sideOf(char32_t c) {
    if (ScriptBoundaryWhitespace::isHanOrKana(c)) return Side::han;
    if (ScriptBoundaryWhitespace::isBoundaryLatinLetter(c)) return Side::latin;
    return Side::none;
}

}  // namespace

bool ScriptBoundaryWhitespace::isHanOrKana(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool ScriptBoundaryWhitespace::isBoundaryLatinLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

std::string ScriptBoundaryWhitespace::spaced(const std::string& input) {
    const std::u32string s = text::toU32(input);
    // Without Han or kana no boundary can exist, so the caller's bytes come back without a trip
    // through UTF-32.
    if (std::none_of(s.begin(), s.end(), isHanOrKana)) return input;
    std::u32string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = s[i];
        out.push_back(c);
        const Side side = sideOf(c);
        std::size_t j = i + 1;
        if (side == Side::none) {
            i = j;
            continue;
        }
        while (j < s.size() && text::isWhitespace(s[j])) ++j;
        const Side next = j < s.size() ? sideOf(s[j]) : Side::none;
        const bool boundary = next != Side::none && next != side;
        // With "用Excel", j is i + 1 and a space is inserted; with "用   Word", j is i + 4 and three
        // blanks shrink to one.
        if (boundary && j == i + 1) {
            out.push_back(U' ');
        } else if (boundary && isHorizontalSpace(s[i + 1]) &&
                   std::none_of(s.begin() + static_cast<long>(i + 1), s.begin() + static_cast<long>(j), isLineBreak)) {
            out.push_back(U' ');
        } else {
            // Same script, no script or a line break in between: the skipped run is copied
            // unchanged, since i = j passes over it.
            out.append(s, i + 1, j - i - 1);
        }
        i = j;
    }
    return text::toUtf8(out);
}

}  // namespace orvel::dictionary
