/*
 * Loads the rewrite rules from the dictionary store on disk, disabled rows included. A missing
 * store file gives an empty list, while a file that cannot be checked, opened or read gives
 * nullopt, so a caller can tell "no rules" from a failure.
 */
#include "app/textcleanup/internal/dictionary_rewrite_rule_source.h"

#include <system_error>

#include "app/dictionary/dictionary_store.h"

namespace orvel::textcleanup {

DictionaryRewriteRuleSource::DictionaryRewriteRuleSource(std::filesystem::path storeFile)
    : storeFile_(std::move(storeFile)) {}

std::optional<std::vector<RewriteRule>> DictionaryRewriteRuleSource::fetchRules() const {
    std::error_code error;
    if (!std::filesystem::exists(storeFile_, error)) {
        // exists() returns false for a missing file and for a failed query alike; only the error
        // code separates them.
        if (error) return std::nullopt;
        return std::vector<RewriteRule>{};
    }
    auto store = dictionary::DictionaryStore::openForReading(storeFile_);
    if (!store) return std::nullopt;
    auto rows = store.value()->fetchRules();
    if (!rows) return std::nullopt;
    std::vector<RewriteRule> rules;
    rules.reserve(rows.value().size());
    for (const dictionary::WordReplacement& row : rows.value())
        rules.push_back({row.originalText, row.replacementText, row.isEnabled});
    return rules;
}

}  // namespace orvel::textcleanup
