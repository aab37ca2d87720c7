// Writes the product's name, "Orvel", where speech recognition or the polish produced a mis-hearing
// of it: a Chinese transliteration, an ordinary Chinese word that sounds alike before "app" or
// "engine", or a name-like Latin word next to Chinese text or before one of those nouns.
#pragma once

#include <string>

namespace orvel::textcleanup {

struct BrandNameRepair {
    static constexpr const char* kName = "Orvel";

    static std::string apply(const std::string& text);
    // Whether a Latin word looks like a mis-hearing of the name (the name itself does not).
    static bool isBrandLike(const std::string& word);
    // The word lower-cased without its vowels, runs collapsed ("Orville" → "rvl").
    static std::string consonantSkeleton(const std::string& word);
};

}  // namespace orvel::textcleanup
