/*
 * Cuts text into the units that two texts are compared by: one per CJK scalar, and one per
 * unbroken run of other non-separator scalars, lower-cased. Each unit carries its byte range in
 * the input, so a caller can cut or insert in the original string. An open run is closed by a
 * separator, by a CJK scalar and by the end of the text.
 */
#include "app/textcleanup/internal/comparison_units.h"

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::textcleanup {
namespace {

bool isSeparator(char32_t c) {
    return text::isWhitespace(c) || c == U'\n' || c == U'\r' || text::isPunctuation(c) || text::isSymbol(c) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF20);
}

}  // namespace

std::vector<UnitSpan> comparisonUnitSpans(std::string_view text) {
    std::vector<UnitSpan> spans;
    const std::u32string scalars = text::toU32(text);
    std::size_t byte = 0;
    std::size_t runBegin = 0;
    std::u32string run;
    auto closeRun = [&](std::size_t runEnd) {
        if (!run.empty()) {
            const std::string unit = text::toLower(text::trim(text::toUtf8(run)));
            if (!unit.empty()) spans.push_back({unit, runBegin, runEnd});
        }
        run.clear();
    };
    for (char32_t c : scalars) {
        // Re-encoding each scalar gives its byte width: in "Hi 你" the unit "hi" spans bytes 0 to 2
        // and "你" bytes 3 to 6.
        const std::size_t width = text::toUtf8(c).size();
        if (text::CharacterClass::isCJKScalar(c)) {  // kana and Han: a unit of its own
            closeRun(byte);
            spans.push_back({text::toUtf8(c), byte, byte + width});
        } else if (isSeparator(c)) {
            closeRun(byte);
        } else {
            if (run.empty()) runBegin = byte;
            run.push_back(c);
        }
        byte += width;
    }
    closeRun(byte);
    return spans;
}

}  // namespace orvel::textcleanup
