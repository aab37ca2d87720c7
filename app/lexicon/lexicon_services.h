// The two questions the platform answers for the system lexicon: does the spell checker accept a text
// in a language, and does a dictionary define a text. System: Hunspell and ICU's Chinese word
// dictionary; tests use testsupport::FakeLexiconServices.
#pragma once

#include <string>
#include <vector>

namespace orvel::lexicon {

class LexiconServices {
public:
    virtual ~LexiconServices() = default;
    // True when the spell checker finds no misspelled word in the text for the language ("en", "de").
    // An unavailable dictionary answers false.
    virtual bool isSpelledCorrectly(const std::string& text, const std::string& language) = 0;
    // True when the dictionary defines the whole text. Never fails: no dictionary answers false.
    virtual bool hasDictionaryEntry(const std::string& text) = 0;
    // The spell checker's languages in its order ("de_BE", "de_DE", "en_US"); each is also accepted
    // as a language by isSpelledCorrectly. None by default.
    virtual std::vector<std::string> availableLanguages() { return {}; }
};

}  // namespace orvel::lexicon
