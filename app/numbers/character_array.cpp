// Grapheme arrays over the shared Unicode toolkit.
#include "app/numbers/character_array.h"

#include <unicode/utf8.h>

#include "app/text/unicode_text.h"

namespace orvel::numbers {

namespace {

// The first code point is read as the passes compare it: an ill-formed one as U+FFFD.
Character makeCharacter(std::string text) {
    Character c;
    if (!text.empty()) {
        int32_t at = 0;
        UChar32 cp = 0;
        // U8_NEXT moves the offset past one code point and gives a negative value for ill-formed
        // bytes.
        U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), cp);
        c.first = cp < 0 ? 0xFFFD : static_cast<char32_t>(cp);
        // For "e" plus a combining acute, three bytes in all, the offset stops at 1, so the
        // cluster is not single.
        c.single = at == static_cast<int32_t>(text.size());
    }
    // The move comes last because the decoding above still reads the text.
    c.text = std::move(text);
    return c;
}

}  // namespace

Characters splitCharacters(std::string_view text) {
    Characters chars;
    // Slices keep the bytes exactly as given, ill-formed ones too.
    std::vector<std::string> slices = text::graphemeSlices(text);
    chars.reserve(slices.size());
    for (std::string& slice : slices) chars.push_back(makeCharacter(std::move(slice)));
    return chars;
}

// The text is split by itself, so a leading combining mark becomes its own entry and does not join
// the last character already in the output.
void appendText(Characters& out, std::string_view text) {
    for (auto& c : splitCharacters(text)) out.push_back(std::move(c));
}

std::string joinCharacters(const Characters& chars, std::size_t from, std::size_t to) {
    // Clamping lets the default npos mean the end; a start at or past the end gives an empty
    // string.
    if (to > chars.size()) to = chars.size();
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += chars[i].text;
    return out;
}

bool spellsAt(const Characters& chars, std::size_t at, std::u32string_view word) {
    // The position is checked first because the unsigned subtraction would wrap past the end. An
    // empty word matches at any position up to the size.
    if (at > chars.size() || chars.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (!chars[at + k].is(word[k])) return false;
    }
    return true;
}

bool endsWithWord(const Characters& chars, std::u32string_view word) {
    if (chars.size() < word.size()) return false;
    return spellsAt(chars, chars.size() - word.size(), word);
}

bool containsAnyCodePoint(std::string_view text, std::u32string_view set) {
    // This looks inside clusters too, so a hit does not promise that a later match by whole
    // character succeeds.
    for (char32_t c : text::toU32(text)) {
        if (set.find(c) != std::u32string_view::npos) return true;
    }
    return false;
}

bool overlapsAny(const std::vector<CharacterRange>& ranges, std::size_t start, std::size_t end) {
    for (const auto& r : ranges) {
        // Ranges that only touch do not overlap: [2, 5) and [5, 7) fail on 5 < 5, while [2, 5) and
        // [4, 6) pass both tests.
        if (r.start < end && start < r.end) return true;
    }
    return false;
}

std::optional<int> standardHanDigit(const Character& c) {
    // A digit with a combining mark attached is a different character and has no value here.
    if (!c.single) return std::nullopt;
    switch (c.first) {
        case U'零': return 0;
        case U'一': return 1;
        case U'二': return 2;
        case U'三': return 3;
        case U'四': return 4;
        case U'五': return 5;
        case U'六': return 6;
        case U'七': return 7;
        case U'八': return 8;
        case U'九': return 9;
        default: return std::nullopt;
    }
}

}  // namespace orvel::numbers
