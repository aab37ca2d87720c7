/*
 * Each read fetches the words from the store anew and sorts or filters that copy in memory.
 * Nothing is kept between calls, so a changed dictionary shows at the next read.
 */
#include "app/dictionary/custom_vocabulary_service.h"

#include <algorithm>

#include "app/dictionary/localized_standard_order.h"

namespace orvel::dictionary {

namespace {
// Drops the error, so callers cannot tell a failed fetch from an empty dictionary.
std::vector<VocabularyWord> wordsOrEmpty(const DictionaryStore& store) {
    auto fetched = store.fetchWords();
    return fetched ? std::move(fetched.value()) : std::vector<VocabularyWord>{};
}
}  // namespace

std::vector<std::string> CustomVocabularyService::vocabularyWords(const DictionaryStore& store) {
    std::vector<std::string> texts;
    for (auto& word : wordsOrEmpty(store)) texts.push_back(std::move(word.word));
    std::stable_sort(texts.begin(), texts.end(), LocalizedStandard::less);
    return texts;
}

std::vector<VocabularyUsageOrder::Entry> CustomVocabularyService::vocabularyEntriesNewestFirst(
    const DictionaryStore& store) {
    auto words = wordsOrEmpty(store);
    // Words with equal dates keep the order in which the store returned them.
    std::stable_sort(words.begin(), words.end(),
                     [](const VocabularyWord& a, const VocabularyWord& b) { return a.dateAdded > b.dateAdded; });
    std::vector<VocabularyUsageOrder::Entry> entries;
    for (auto& word : words) entries.push_back({std::move(word.word), word.dateAdded});
    return entries;
}

std::vector<std::string> CustomVocabularyService::alwaysInjectedWords(const DictionaryStore& store) {
    auto words = wordsOrEmpty(store);
    // Filtering first keeps unpinned words out of the sort.
    std::erase_if(words, [](const VocabularyWord& w) { return !w.isAlwaysInjected; });
    std::stable_sort(words.begin(), words.end(), [](const VocabularyWord& a, const VocabularyWord& b) {
        // The text decides only between equal dates, so a newer word precedes an older one
        // whatever its spelling.
        if (a.dateAdded != b.dateAdded) return a.dateAdded > b.dateAdded;
        return LocalizedStandard::less(a.word, b.word);
    });
    std::vector<std::string> texts;
    for (auto& word : words) texts.push_back(std::move(word.word));
    return texts;
}

}  // namespace orvel::dictionary
