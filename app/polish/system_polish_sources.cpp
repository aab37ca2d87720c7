// System readers of the dictionary store, the history store and the system lexicon.
#include "app/polish/system_polish_sources.h"

#include "app/dictionary/custom_vocabulary_service.h"
#include "app/dictionary/dictionary_bias_source.h"
#include "app/dictionary/dictionary_store.h"
#include "app/history/sqlite_history_store.h"
#include "app/lexicon/system_lexicon.h"
#include "app/runtime/logger.h"

namespace orvel::polish {

namespace {

// Adapts a dictionary store to the PolishDictionary interface. It keeps no rows of its own: both
// reads go to the store on each call.
class StoreDictionary final : public PolishDictionary {
public:
    explicit StoreDictionary(std::shared_ptr<dictionary::DictionaryStore> store) : store_(std::move(store)) {}
    // A failed fetch gives std::nullopt, while a store without rules gives an empty vector.
    // Disabled rows are passed on with their flag, so three rows with one disabled yield three
    // rules.
    std::optional<std::vector<textcleanup::RewriteRule>> rules() const override {
        auto fetched = store_->fetchRules();
        if (!fetched.ok()) return std::nullopt;
        std::vector<textcleanup::RewriteRule> rules;
        // The braces fill RewriteRule by position: original, replacement, enabled flag.
        for (const auto& row : fetched.value()) rules.push_back({row.originalText, row.replacementText, row.isEnabled});
        return rules;
    }
    std::vector<std::string> vocabularyWords() const override {
        return dictionary::CustomVocabularyService::vocabularyWords(*store_);
    }

private:
    // Dereferenced without a test, so it must not be null; dictionaryOpener checks before
    // wrapping.
    std::shared_ptr<dictionary::DictionaryStore> store_;
};

}  // namespace

std::function<std::shared_ptr<PolishDictionary>()> SystemPolishSources::dictionaryOpener(
    std::optional<std::filesystem::path> applicationDataFolder) {
    // Opening waits until the returned function is called and happens anew on each call.
    return [applicationDataFolder = std::move(applicationDataFolder)]() -> std::shared_ptr<PolishDictionary> {
        // Built once, on the first call, and shared by every opener.
        static const runtime::Logger logger(runtime::kShellSubsystem, "PolishTextPreparer");
        auto store = dictionary::DictionaryBiasSource::openContainer(applicationDataFolder, logger);
        // Callers must test for null: a missing store is reported here, a failing read later by
        // rules().
        if (!store) return nullptr;
        return dictionaryOver(std::move(store));
    };
}

std::shared_ptr<PolishDictionary> SystemPolishSources::dictionaryOver(
    std::shared_ptr<dictionary::DictionaryStore> store) {
    return std::make_shared<StoreDictionary>(std::move(store));
}

std::function<long long(const std::string&)> SystemPolishSources::earlierDictations() {
    // Captures nothing; a failed count looks the same as a text that does not occur.
    return [](const std::string& text) -> long long {
        const auto count = history::SQLiteHistoryStore::occurrenceCount(text);
        return count.ok() ? count.value() : 0;
    };
}

std::function<bool(const std::string&)> SystemPolishSources::isWordInAnyCasing(
    std::shared_ptr<const lexicon::SystemLexicon> lexicon) {
    // Capturing the pointer by value keeps the lexicon alive as long as the returned function; it
    // must not be null when that function runs.
    return [lexicon](const std::string& word) { return lexicon->cachedIsWordInAnyCasing(word); };
}

std::function<bool(const std::string&)> SystemPolishSources::hasHanDictionaryEntry(
    std::shared_ptr<const lexicon::SystemLexicon> lexicon) {
    return [lexicon](const std::string& t) { return lexicon->cachedHasHanDictionaryEntry(t); };
}

}  // namespace orvel::polish
