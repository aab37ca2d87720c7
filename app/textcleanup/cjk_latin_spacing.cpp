#include "app/textcleanup/cjk_latin_spacing.h"

#include "app/text/unicode_text.h"

namespace orvel::textcleanup {

bool CJKLatinSpacing::isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool CJKLatinSpacing::isLatin(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

std::string CJKLatinSpacing::apply(const std::string& text) {
    const std::u32string scalars = text::toU32(text);
    bool anyCJK = false;
    for (char32_t c : scalars) anyCJK = anyCJK || isCJK(c);
    if (!anyCJK) return text;
    std::u32string out;
    out.reserve(scalars.size() + 8);
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        out.push_back(c);
        if (i + 1 < scalars.size()) {
            const char32_t n = scalars[i + 1];
            if ((isCJK(c) && isLatin(n)) || (isLatin(c) && isCJK(n))) out.push_back(U' ');
        }
    }
    return out.size() == scalars.size() ? text : text::toUtf8(out);
}

}  // namespace orvel::textcleanup
