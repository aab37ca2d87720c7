// The rewrite rules of the dictionary store file, read afresh at every fetch so a rule the user just
// edited applies to the next dictation.
#pragma once

#include <filesystem>

#include "app/textcleanup/rewrite_rule_source.h"

namespace orvel::textcleanup {

class DictionaryRewriteRuleSource : public RewriteRuleSource {
public:
    explicit DictionaryRewriteRuleSource(std::filesystem::path storeFile);

    // A missing file means no rules yet (it is not created here); a file that cannot be read gives none.
    std::optional<std::vector<RewriteRule>> fetchRules() const override;

private:
    std::filesystem::path storeFile_;
};

}  // namespace orvel::textcleanup
