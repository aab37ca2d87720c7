// What the cleanup passes need to know about a dictated word before the number passes have run:
// whether it is a number word of one of the number languages, and which language a text reads as.
#pragma once

#include <string>
#include <string_view>

namespace orvel::textcleanup {

// Calls `seen` with each word of the text, ASCII letters in lower case: a word is a run of letters,
// apostrophes and non-ASCII bytes, so a word with umlauts or accents stays whole. Cheap enough to
// run on every dictation (no word-break iterator, no Unicode case mapping).
template <typename Seen>
void eachWord(std::string_view input, Seen seen) {
    std::string word;
    for (std::size_t k = 0; k <= input.size(); ++k) {
        const unsigned char c = k < input.size() ? static_cast<unsigned char>(input[k]) : ' ';
        if ((c >= 'a' && c <= 'z') || c == '\'' || c >= 0x80) {
            word += static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            word += static_cast<char>(c - 'A' + 'a');
        } else if (!word.empty()) {
            seen(word);
            word.clear();
        }
    }
}

struct SpokenWordHints {
    // A cardinal number word of English, German, French, Spanish, Italian, Portuguese or Russian
    // ('five', 'twenty-one', 'fünf', 'cero', 'vingt', 'сто'), compared without regard to case.
    static bool isNumberWord(std::string_view word);
    // Whether the text reads as German: more German than English function words, and at least one.
    static bool readsGerman(std::string_view text);
    // Whether the text reads as Portuguese: more Portuguese than English function words, and at least
    // one ("um" itself counts for neither).
    static bool readsPortuguese(std::string_view text);
    // Whether the text reads as English: more English function words than German ones and than
    // Portuguese ones.
    static bool readsEnglish(std::string_view text);
    // Whether the text reads as German, French, Spanish, Italian or Portuguese rather than English:
    // more function words of those than of English.
    static bool readsOtherThanEnglish(std::string_view text);
};

}  // namespace orvel::textcleanup
