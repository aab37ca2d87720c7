/*
 * Narrows the page's lists by a typed query. Both filters work alike: trim the query, hand back a
 * full copy when nothing is left, otherwise copy the matching records in their order. They keep no
 * state, so a filter can run again on each new query.
 */
#include "app/dictionary/dictionary_search.h"

#include "app/dictionary/localized_standard_order.h"
#include "app/text/unicode_text.h"

namespace orvel::dictionary {

std::vector<VocabularyWord> DictionarySearch::filterWords(const std::vector<VocabularyWord>& words,
                                                          const std::string& query) {
    const std::string trimmed = text::trim(query);
    if (trimmed.empty()) return words;
    std::vector<VocabularyWord> kept;
    for (const auto& word : words)
        if (LocalizedStandard::contains(word.word, trimmed)) kept.push_back(word);
    return kept;
}

std::vector<WordReplacement> DictionarySearch::filterRules(const std::vector<WordReplacement>& rules,
                                                           const std::string& query) {
    const std::string trimmed = text::trim(query);
    if (trimmed.empty()) return rules;
    std::vector<WordReplacement> kept;
    // One hit in either text keeps the rule, and the joined test adds it once even when both
    // match.
    for (const auto& rule : rules)
        if (LocalizedStandard::contains(rule.originalText, trimmed) ||
            LocalizedStandard::contains(rule.replacementText, trimmed))
            kept.push_back(rule);
    return kept;
}

}  // namespace orvel::dictionary
