// Word tables, tokens and readers for numbers spoken as words in English, German, French, Spanish,
// Italian, Portuguese and Russian. The rewriting pass lives in spoken_number_shapes.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/numbers/character_array.h"

namespace orvel::numbers::spoken {

enum class Language { en, de, fr, es, it, pt, ru };
inline constexpr std::array<Language, 7> kEveryLanguage = {Language::en, Language::de, Language::fr, Language::es,
                                                           Language::it, Language::pt, Language::ru};

struct Token {
    std::string text;
    std::string lower;
    std::size_t start = 0;  // character positions, end exclusive
    std::size_t end = 0;
    std::array<std::optional<int>, 7> value;  // wordValue per language, read once per token

    std::optional<int> valueIn(Language language) const { return value[static_cast<std::size_t>(language)]; }
};
using Tokens = std::vector<Token>;

// --- Character classes -----------------------------------------------------------------------------
bool isWordChar(const Character& c);
bool isAsciiDigit(const Character& c);
bool isLatinOnly(std::string_view text);
bool isNumberChar(const Character& c);
bool startsWithNumberChar(std::string_view text);

// --- Vocabulary ------------------------------------------------------------------------------------
std::optional<int> unitsValue(const std::string& lower, Language language);
bool isArticle(const std::string& lower);
bool isOtherWord(const std::string& lower);
bool isRangeConnector(const std::string& lower);
bool isUnitAbbreviation(const std::string& lower);
bool isReadoutNoun(const std::string& lower);
bool isLoneVowel(const std::string& asWritten);
bool isCyrillicPreposition(const std::string& asWritten);
// Number words of one language that are everyday English words ('once', Spanish 11): no number on
// their own in English text.
bool isEnglishLookalike(const std::string& lower);
// 'hundred', 'thousand', 'million', 'billion' and German 'hundert', 'tausend': a number phrase runs
// through them, so no part of it may be written in digits alone.
std::optional<long long> scaleValue(const std::string& lower);
bool isGermanTens(const std::string& lower);
// Hundreds and larger scale words of French, Spanish, Italian and Portuguese ('cent', 'setecientos',
// 'duecento', 'quinhentos', 'mille', 'mil', 'millions'), and Italian hundreds and thousands written
// as one word ('duecentocinquanta', 'tremila'): the value of the word as it stands.
std::optional<long long> romanceScaleValue(const std::string& lower, Language language);

// --- Readers ---------------------------------------------------------------------------------------
struct Reader {
    const Characters& chars;
    Tokens tokens;

    explicit Reader(const Characters& text);

    bool exists(std::size_t i) const { return i < tokens.size(); }
    // Token b is one blank (U+0020) after token a.
    bool oneBlankAfter(std::size_t a, std::size_t b) const;
    const std::string& lower(std::size_t i) const;  // empty past the last token

    struct Value {
        int value = 0;
        std::size_t last = 0;
    };
    struct Text {
        std::string text;
        std::size_t last = 0;
    };
    struct Decimal {
        std::string text;
        std::size_t last = 0;
        Language language = Language::en;
    };

    std::optional<Value> phrase(std::size_t i, Language language) const;
    std::optional<Text> fraction(std::size_t i, Language language) const;
    template <typename Languages>
    std::optional<Decimal> decimal(std::size_t i, const Languages& languages) const {
        for (Language language : languages) {
            if (auto d = decimalIn(i, language)) return d;
        }
        return std::nullopt;
    }
    std::optional<Decimal> decimalIn(std::size_t i, Language language) const;
    std::optional<Text> russianDecimal(const std::string& whole, std::size_t i) const;
    int percentWord(std::size_t i, Language language) const;
    std::optional<Text> trailingLetters(std::size_t i, bool allowWords) const;
    bool hasTailLetter(std::size_t i) const;
    bool standsAlone(std::size_t start) const;

    // An English number phrase from token i through hundreds, thousands and larger scale words and an
    // 'and' after a scale word: 'nine hundred ninety three' is 993. `hasScale` is false for a phrase
    // the shorter `phrase` reading covers already.
    struct Whole {
        long long value = 0;
        std::size_t last = 0;
        bool hasScale = false;
    };
    std::optional<Whole> englishWhole(std::size_t i) const;
    // The same for French, Spanish, Italian and Portuguese: 'huit cent cinquante' 850, 'setecientos
    // cincuenta' 750, 'duecento cinquanta' 250, 'mil e quinhentos' 1500. Nothing when no hundreds or
    // scale word is read.
    std::optional<Whole> romanceWhole(std::size_t i, Language language) const;
    // Index of the last token of the run of number, scale and joining words of the language from i.
    std::size_t romanceRunEnd(std::size_t i, Language language) const;
    // The number spoken through token `last` goes on after it ('two hundred', 'vier und fünfzig').
    bool numberGoesOnAfter(std::size_t last) const;
    // Index of the last token of the run of number words, scale words and inner 'and'/'und' from i.
    std::size_t numberRunEnd(std::size_t i) const;
};

Tokens tokenize(const Characters& chars);
// Lower case; ASCII words (most of them) skip the full Unicode mapping.
std::string lowered(const std::string& word);
std::optional<int> wordValue(const std::string& word, Language language);
std::optional<int> frenchCompound(const std::string& lower);
bool isUnitWord(const std::string& word, Language language);
bool isCapitalToken(const std::string& text);

}  // namespace orvel::numbers::spoken
