// The system readers the preparation chain takes from other subsystems: the dictionary store (opened
// for each preparation), the history store's count of earlier dictations, and the system lexicon's
// cached word tests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/polish/polish_text_chain.h"

namespace orvel::dictionary {
class DictionaryStore;
}

namespace orvel::lexicon {
class SystemLexicon;
}

namespace orvel::polish {

struct SystemPolishSources {
    // The store in `applicationDataFolder`; none when it cannot be opened (and always without a
    // folder: a tool or test process).
    static std::function<std::shared_ptr<PolishDictionary>()> dictionaryOpener(
        std::optional<std::filesystem::path> applicationDataFolder);
    // The reads of one opened store.
    static std::shared_ptr<PolishDictionary> dictionaryOver(std::shared_ptr<dictionary::DictionaryStore> store);
    // 0 when the history store cannot answer.
    static std::function<long long(const std::string&)> earlierDictations();
    // Both keep `lexicon`.
    static std::function<bool(const std::string&)> isWordInAnyCasing(
        std::shared_ptr<const lexicon::SystemLexicon> lexicon);
    static std::function<bool(const std::string&)> hasHanDictionaryEntry(
        std::shared_ptr<const lexicon::SystemLexicon> lexicon);
};

}  // namespace orvel::polish
