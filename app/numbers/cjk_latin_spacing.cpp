// Spacing between CJK and Latin characters, by code points.
#include "app/numbers/cjk_latin_spacing.h"

#include "app/shared/unicode_text.h"

namespace orvel::numbers {

namespace {

// Compares each code point with the one before it and adds a blank where one is CJK and the other
// Latin. A blank already there keeps the two apart, so a second run adds nothing. The marks 。 and
// 、 are in neither set.
bool isCjk(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

// 0xD7 and 0xF7 are the signs × and ÷, not letters.
bool isLatinSide(char32_t c) {
    if (c < 0x80) return text::isAsciiLetter(c) || text::isAsciiDigit(c);
    return c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7;
}

}  // namespace

std::string cjkLatinSpacing(std::string_view input) {
    const std::u32string cps = text::toU32(input);
    bool anyCjk = false;
    for (char32_t c : cps) anyCjk = anyCjk || isCjk(c);
    if (!anyCjk) return std::string(input);
    std::u32string out;
    out.reserve(cps.size() + 8);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (i > 0 && ((isCjk(cps[i - 1]) && isLatinSide(cps[i])) || (isLatinSide(cps[i - 1]) && isCjk(cps[i])))) {
            out.push_back(U' ');
        }
        out.push_back(cps[i]);
    }
    return text::toUtf8(out);
}

}  // namespace orvel::numbers
