// Proposes a spoken language from what the user actually dictated: a language other than the first
// one that turns up in enough recent texts is suggested (not on the list, room to add) or confirmed
// (already on the list). Kana, Hangul, Cyrillic and Han identify a language by script; Latin-script
// words go to a language guess limited to German, English, Spanish, French, Italian and Portuguese.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/preferences/spoken_language.h"

namespace orvel::preferences {

struct SpokenLanguageSuggestion {
    struct Outcome {
        enum class Kind { suggest, confirm };
        Kind kind;
        SpokenLanguage language;
        bool operator==(const Outcome&) const = default;
    };
    using LatinLanguage = std::function<std::optional<SpokenLanguage>(const std::vector<std::string>& words)>;

    static constexpr std::size_t kMinimumThreshold = 5;

    static std::optional<Outcome> evaluate(const std::vector<std::string>& texts,
                                           const std::vector<SpokenLanguage>& listed,
                                           const LatinLanguage& latinLanguage);
    // Runs of letters at or below U+024F, three or more characters long, in text order.
    static std::vector<std::string> latinWords(const std::string& text);
};

struct LatinWordsLanguage {
    static constexpr int kMinimumPercent = 60;
    // CLD2 over the words joined by blanks; the best of the six Latin languages when it holds at
    // least 60 % of the text, else none.
    static std::optional<SpokenLanguage> guess(const std::vector<std::string>& words);
};

}  // namespace orvel::preferences
