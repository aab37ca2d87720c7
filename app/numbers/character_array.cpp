// Grapheme arrays over the shared Unicode toolkit.
#include "app/numbers/character_array.h"

#include "app/shared/unicode_text.h"

namespace orvel::numbers {

namespace {

Character makeCharacter(std::string text) {
    Character c;
    const std::u32string cps = text::toU32(text);
    c.first = cps.empty() ? 0 : cps.front();
    c.single = cps.size() == 1;
    c.text = std::move(text);
    return c;
}

}  // namespace

Characters splitCharacters(std::string_view text) {
    Characters chars;
    if (text.empty()) return chars;
    std::vector<std::string> clusters = text::graphemes(text);
    chars.reserve(clusters.size());
    for (auto& cluster : clusters) chars.push_back(makeCharacter(std::move(cluster)));
    return chars;
}

Character characterOf(char32_t codePoint) {
    Character c;
    c.text = text::toUtf8(codePoint);
    c.first = codePoint;
    c.single = true;
    return c;
}

void appendText(Characters& out, std::string_view text) {
    for (auto& c : splitCharacters(text)) out.push_back(std::move(c));
}

std::string joinCharacters(const Characters& chars, std::size_t from, std::size_t to) {
    if (to > chars.size()) to = chars.size();
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += chars[i].text;
    return out;
}

bool spellsAt(const Characters& chars, std::size_t at, std::u32string_view word) {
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
    for (char32_t c : text::toU32(text)) {
        if (set.find(c) != std::u32string_view::npos) return true;
    }
    return false;
}

bool overlapsAny(const std::vector<CharacterRange>& ranges, std::size_t start, std::size_t end) {
    for (const auto& r : ranges) {
        if (r.start < end && start < r.end) return true;
    }
    return false;
}

}  // namespace orvel::numbers
