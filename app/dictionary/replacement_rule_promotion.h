// The tests a would-be rewrite rule must pass before it is stored: the trigger's sanity (not empty,
// not numerals only, not a single everyday word), the refusal of a rule that reverses an enabled one,
// and whether a trigger is already one of the user's own terms. Shared by the learner's write path
// and the Dictionary page's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dictionary/dictionary_records.h"

namespace orvel::dictionary {

struct TriggerSanity {
    enum class Kind { ordinaryWord, ok, empty, numeralOnly };
    Kind kind = Kind::ok;
    std::string word;  // ordinaryWord: the trimmed trigger
    bool operator==(const TriggerSanity&) const = default;
};

struct ReplacementRulePromotion {
    // Where a trigger splits into words for the single-word test: the learner splits at the blank
    // U+0020 only (a tab or another space does not split), the Dictionary page at any white space.
    enum class WordSplit { blank, anyWhiteSpace };

    static TriggerSanity sanity(const std::string& trigger,
                                const std::function<bool(const std::string&)>& isOrdinaryWord,
                                WordSplit split = WordSplit::blank);
    // Every character is one of "零一二三四五六七八九十百千万亿两点.,0123456789".
    static bool isNumeralOnly(const std::string& text);
    // "'<replacement>' would reverse an existing rule" when an enabled rule maps the new replacement
    // back to the new trigger.
    static std::optional<std::string> reverseRuleRefusal(const std::string& original, const std::string& replacement,
                                                         const std::vector<WordReplacement>& existing);
    // Whether an existing rule, as (trigger, replacement), maps the new replacement back to the new
    // trigger; whole normalised texts are compared, not single spellings.
    static bool reversesEnabledRule(const std::string& trigger, const std::string& replacement,
                                    const std::vector<std::pair<std::string, std::string>>& existing);
    // Whether the trigger, normalised, is one of the vocabulary words or rule replacements.
    static bool isOwnTerm(const std::string& trigger, const std::vector<std::string>& vocabulary,
                          const std::vector<std::string>& ruleReplacements);
    // Comma-separated pieces, each trimmed, lowercased, runs of blanks made one; joined with ",".
    static std::string normalizedRuleText(const std::string& text);
};

}  // namespace orvel::dictionary
