#include "app/text/script_boundary_whitespace.h"

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::text {
namespace {

bool isHorizontalWhitespace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0x00A0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000;
}

bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

using LatinClass = bool (*)(char32_t);

bool isScriptBoundary(char32_t before, char32_t after, LatinClass isLatin) {
    return (isLatin(before) && CharacterClass::isCJKScalar(after)) ||
           (CharacterClass::isCJKScalar(before) && isLatin(after));
}

// The rule both forms share: a blank between a Latin character (as `isLatin` counts them) and a CJK
// scalar that touch; with `runs`, a one-line run of horizontal white space between them becomes that
// blank too.
std::string spacedAtBoundaries(const std::string& text, LatinClass isLatin, bool runs) {
    const std::u32string in = text::toU32(text);
    bool anyCJK = false;
    for (char32_t c : in) anyCJK = anyCJK || CharacterClass::isCJKScalar(c);
    if (!anyCJK) return text;

    std::u32string out;
    out.reserve(in.size() + 8);
    std::size_t i = 0;
    while (i < in.size()) {
        const char32_t c = in[i];
        if (runs && isHorizontalWhitespace(c)) {
            std::size_t end = i;
            bool holdsLineBreak = false;
            while (end < in.size() && (isHorizontalWhitespace(in[end]) || isLineBreak(in[end]))) {
                holdsLineBreak = holdsLineBreak || isLineBreak(in[end]);
                ++end;
            }
            // Only a run on one line that separates the two scripts is normalised; a line break
            // between them is the writer's layout.
            if (end < in.size() && !out.empty() && !holdsLineBreak && isScriptBoundary(out.back(), in[end], isLatin))
                out.push_back(U' ');
            else
                out.append(in, i, end - i);
            i = end;
            continue;
        }
        if (!out.empty() && isScriptBoundary(out.back(), c, isLatin)) out.push_back(U' ');
        out.push_back(c);
        ++i;
    }
    return out == in ? text : text::toUtf8(out);
}

}  // namespace

std::string ScriptBoundaryWhitespace::spaced(const std::string& text) {
    return spacedAtBoundaries(text, CharacterClass::isLatin1Letter, true);
}

std::string ScriptBoundaryWhitespace::spacedWhereTouching(const std::string& text) {
    return spacedAtBoundaries(text, CharacterClass::isLatin1Alphanumeric, false);
}

}  // namespace orvel::text
