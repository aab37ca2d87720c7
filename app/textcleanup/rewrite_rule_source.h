// Where the user's rewrite rules come from: the dictionary store in the product, a fixed list in tests
// and tools. A failed read is told apart from an empty dictionary so the caller can leave text alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvel::textcleanup {

// A rewrite rule as the cleanup passes see it.
struct RewriteRule {
    std::string originalText;  // the trigger; several spoken forms separated by ","
    std::string replacementText;
    bool isEnabled = true;
};

class RewriteRuleSource {
public:
    virtual ~RewriteRuleSource() = default;
    // The rules in stored order, or none when they could not be read.
    virtual std::optional<std::vector<RewriteRule>> fetchRules() const = 0;
};

class FixedRewriteRuleSource : public RewriteRuleSource {
public:
    explicit FixedRewriteRuleSource(std::vector<RewriteRule> rules) : rules_(std::move(rules)) {}
    std::optional<std::vector<RewriteRule>> fetchRules() const override { return rules_; }

private:
    std::vector<RewriteRule> rules_;
};

}  // namespace orvel::textcleanup
