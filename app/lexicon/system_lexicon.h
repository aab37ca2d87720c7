// Is this text an ordinary word of the language? Latin-script text goes to the spell checker (English,
// then German), all-ideographic text to the dictionary. Shared by the learner, the transcript cleanup
// and the Dictionary page.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/lexicon/lexicon_services.h"

namespace orvel::lexicon {

class SystemLexicon {
public:
    explicit SystemLexicon(std::shared_ptr<LexiconServices> services);

    // A new lexicon over the system's spell checkers and dictionary. Its answer caches live as long as
    // it does, so the application makes one and hands it to every user.
    static std::shared_ptr<SystemLexicon> system();

    // Not cached. A text without letters is none; all-ideographic text asks the dictionary; text with a
    // scalar above U+024F is none; else the lowercased text must pass the spell checker in "en" or "de".
    bool isOrdinaryWord(const std::string& word) const;
    // isOrdinaryWord, or the lowercased Latin-script text passes the spell checker of one of
    // `languages` ("it", "pt"): a word of the user's spoken language is a word although English and
    // German do not know it.
    bool isOrdinaryWordIn(const std::string& word, const std::vector<std::string>& languages) const;
    // Like isOrdinaryWord, but English only and never the dictionary.
    bool isOrdinaryEnglishWord(const std::string& word) const;
    // The word exactly as written (German nouns keep their capital) passes the spell checker of the
    // language ("en", "de"). Not cached; text with a scalar above U+024F is none.
    bool isSpelledAsWritten(const std::string& word, const std::string& language) const;
    // Lowercased, as given, or capitalised: the first casing the spell checker accepts in "en" or "de".
    bool isWordInAnyCasing(const std::string& word) const;
    // isWordInAnyCasing with answers kept per word for the life of the lexicon.
    bool cachedIsWordInAnyCasing(const std::string& word) const;
    // Whether the dictionary defines the whole text, answers kept per text for the life of the lexicon.
    bool cachedHasHanDictionaryEntry(const std::string& text) const;

private:
    bool spelled(const std::string& text, const char* language) const;

    std::shared_ptr<LexiconServices> services_;
    // Each cache has its own lock, and no lock is held while the services answer, so two threads may
    // ask the same new word at once; both store the same answer.
    mutable std::mutex anyCasingLock_;
    mutable std::map<std::string, bool> anyCasingCache_;
    mutable std::mutex hanLock_;
    mutable std::map<std::string, bool> hanCache_;
};

}  // namespace orvel::lexicon
