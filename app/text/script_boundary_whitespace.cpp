#include "app/text/script_boundary_whitespace.h"

#include "app/text/unicode_text.h"

namespace orvel::text {
namespace {

bool isHorizontalWhitespace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isScriptBoundary(char32_t before, char32_t after) {
    return (ScriptBoundaryWhitespace::isLatinLetter(before) && ScriptBoundaryWhitespace::isCJK(after)) ||
           (ScriptBoundaryWhitespace::isCJK(before) && ScriptBoundaryWhitespace::isLatinLetter(after));
}

}  // namespace

bool ScriptBoundaryWhitespace::isCJK(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FA1F);
}

bool ScriptBoundaryWhitespace::isLatinLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

std::string ScriptBoundaryWhitespace::spaced(const std::string& text) {
    const std::u32string in = text::toU32(text);
    bool anyCJK = false;
    for (char32_t c : in) anyCJK = anyCJK || isCJK(c);
    if (!anyCJK) return text;

    std::u32string out;
    out.reserve(in.size() + 8);
    std::size_t i = 0;
    while (i < in.size()) {
        const char32_t c = in[i];
        if (isHorizontalWhitespace(c)) {
            std::size_t end = i;
            bool holdsLineBreak = false;
            while (end < in.size() && (isHorizontalWhitespace(in[end]) || isLineBreak(in[end]))) {
                holdsLineBreak = holdsLineBreak || isLineBreak(in[end]);
                ++end;
            }
            // Only a run on one line that separates the two scripts is normalised; a line break
            // between them is the writer's layout.
            if (end < in.size() && !out.empty() && !holdsLineBreak && isScriptBoundary(out.back(), in[end]))
                out.push_back(U' ');
            else
                out.append(in, i, end - i);
            i = end;
            continue;
        }
        if (!out.empty() && isScriptBoundary(out.back(), c)) out.push_back(U' ');
        out.push_back(c);
        ++i;
    }
    return out == in ? text : text::toUtf8(out);
}

}  // namespace orvel::text
