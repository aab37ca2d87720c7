// The tests a would-be rewrite rule must pass before it is stored: the trigger's sanity (not empty,
// not numerals only, not a single everyday word) and the refusal of a rule that reverses an enabled
// one. Shared by the learner's write path and the Dictionary page's.
#pragma once

#include <functional>
#include <optional>
#include <string>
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
    static TriggerSanity sanity(const std::string& trigger, const std::function<bool(const std::string&)>& isOrdinaryWord);
    // Every character is one of "零一二三四五六七八九十百千万亿两点.,0123456789".
    static bool isNumeralOnly(const std::string& text);
    // "'<replacement>' would reverse an existing rule" when an enabled rule maps the new replacement
    // back to the new trigger.
    static std::optional<std::string> reverseRuleRefusal(const std::string& original, const std::string& replacement,
                                                         const std::vector<WordReplacement>& existing);
};

}  // namespace orvel::dictionary
