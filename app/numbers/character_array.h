// The user-perceived characters of a text, for passes that index into Chinese text by character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::numbers {

// One extended grapheme cluster: its UTF-8 text and its first code point. `single` is true when the
// cluster is one code point, so table lookups compare code points only for plain characters.
struct Character {
    std::string text;
    char32_t first = 0;
    bool single = false;

    bool is(char32_t c) const { return single && first == c; }
};

using Characters = std::vector<Character>;

// A half-open range [start, end) of character positions.
struct CharacterRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

Characters splitCharacters(std::string_view text);
void appendText(Characters& out, std::string_view text);  // appends each grapheme of text
std::string joinCharacters(const Characters& chars, std::size_t from = 0, std::size_t to = std::string::npos);

// True when the characters starting at `at` are exactly the code points of `word`.
bool spellsAt(const Characters& chars, std::size_t at, std::u32string_view word);
bool endsWithWord(const Characters& chars, std::u32string_view word);

// Quick pre-test of a pass: whether the text holds any code point of `set`.
bool containsAnyCodePoint(std::string_view text, std::u32string_view set);

bool overlapsAny(const std::vector<CharacterRange>& ranges, std::size_t start, std::size_t end);

// The value of one of the ten plain Han digits 零 一 二 三 四 五 六 七 八 九; passes that also read
// 〇, 两 or 幺 check those themselves.
std::optional<int> standardHanDigit(const Character& c);

}  // namespace orvel::numbers
