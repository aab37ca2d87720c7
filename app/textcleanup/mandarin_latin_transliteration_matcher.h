// Replaces a run of two to four Han characters whose Mandarin syllables line up with a rough syllable
// split of a Latin vocabulary term with the term as the vocabulary spells it («诺迪» → «Nodi»).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {

struct MandarinLatinTransliterationMatcher {
    struct Syllable {
        std::string onset;
        std::string nucleus;
        std::string coda;
        bool operator==(const Syllable&) const = default;
    };

    static constexpr double kAcceptance = 0.85;

    static std::string apply(const std::string& text, const std::vector<std::string>& vocabulary);
    static Syllable split(const std::string& pinyin);
    static std::vector<Syllable> syllables(const std::string& latin);
    static double onsetAgreement(const std::string& a, const std::string& b);
    // The weakest pair score of the two lists, position by position; absent when there is no pair.
    static std::optional<double> alignment(const std::vector<Syllable>& sounds, const std::vector<Syllable>& latin);
    static std::vector<std::optional<Syllable>> characterSounds(const Characters& chars);
    static std::set<std::size_t> wordBoundaries(const Characters& chars);
};

}  // namespace orvel::textcleanup
