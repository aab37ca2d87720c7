// System lexicon services: Hunspell with Debian's en_US and de_DE dictionaries for spelling (and fr_FR,
// es_ES, it_IT and pt_BR for the user's other spoken languages), and ICU's
// Chinese word-break dictionary for Han entries (a Han text is defined when the dictionary segmenter
// keeps it as one word).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/lexicon/lexicon_services.h"

class Hunspell;

namespace orvel::lexicon {

class HunspellLexiconServices final : public LexiconServices {
public:
    // `dictionaryFolder` holds "<locale>.aff" and "<locale>.dic" (Debian: /usr/share/hunspell).
    explicit HunspellLexiconServices(std::filesystem::path dictionaryFolder = "/usr/share/hunspell");
    ~HunspellLexiconServices() override;

    bool isSpelledCorrectly(const std::string& text, const std::string& language) override;
    bool hasDictionaryEntry(const std::string& text) override;
    // The installed dictionaries: every "<name>.dic" with its "<name>.aff", by name.
    std::vector<std::string> availableLanguages() override;

    // Whether the dictionary files of a language ("en", "de", "it") are present.
    bool hasDictionary(const std::string& language) const;

private:
    Hunspell* checker(const std::string& language);  // under mutex_

    std::filesystem::path folder_;
    // Hunspell objects are not thread-safe; one lock serialises every question, from any thread.
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Hunspell>> checkers_;
};

}  // namespace orvel::lexicon
