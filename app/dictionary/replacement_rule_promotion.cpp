#include "app/dictionary/replacement_rule_promotion.h"

#include <algorithm>
#include <set>

#include "app/shared/unicode_text.h"

namespace orvel::dictionary {

namespace {

const std::set<char32_t>& numeralCharacters() {
    static const std::set<char32_t> set = [] {
        const std::u32string chars = text::toU32("零一二三四五六七八九十百千万亿两点.,0123456789");
        return std::set<char32_t>(chars.begin(), chars.end());
    }();
    return set;
}

// Comma-separated pieces, each trimmed, lower-cased and with runs of spaces reduced to one.
std::string normalForm(const std::string& textValue) {
    std::vector<std::string> pieces;
    for (const auto& raw : text::split(textValue, ",")) {
        std::string piece = text::toLower(text::trim(raw));
        std::string collapsed;
        for (char c : piece) {
            if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
            collapsed.push_back(c);
        }
        if (!collapsed.empty()) pieces.push_back(std::move(collapsed));
    }
    return text::join(pieces, ",");
}

}  // namespace

bool ReplacementRulePromotion::isNumeralOnly(const std::string& textValue) {
    const std::u32string chars = text::toU32(textValue);
    return std::all_of(chars.begin(), chars.end(), [](char32_t c) { return numeralCharacters().count(c) > 0; });
}

TriggerSanity ReplacementRulePromotion::sanity(const std::string& trigger,
                                               const std::function<bool(const std::string&)>& isOrdinaryWord) {
    const std::string trimmed = text::trim(trigger);
    if (trimmed.empty()) return {TriggerSanity::Kind::empty, {}};
    if (isNumeralOnly(trimmed)) return {TriggerSanity::Kind::numeralOnly, {}};
    const std::u32string chars = text::toU32(trimmed);
    const bool hasSpace = std::any_of(chars.begin(), chars.end(), text::isWhitespace);
    if (!hasSpace && isOrdinaryWord && isOrdinaryWord(trimmed)) return {TriggerSanity::Kind::ordinaryWord, trimmed};
    return {TriggerSanity::Kind::ok, {}};
}

std::optional<std::string> ReplacementRulePromotion::reverseRuleRefusal(const std::string& original,
                                                                        const std::string& replacement,
                                                                        const std::vector<WordReplacement>& existing) {
    const std::string newTrigger = normalForm(original), newReplacement = normalForm(replacement);
    if (newTrigger.empty() || newReplacement.empty()) return std::nullopt;
    for (const auto& rule : existing) {
        if (!rule.isEnabled) continue;
        if (normalForm(rule.originalText) == newReplacement && normalForm(rule.replacementText) == newTrigger)
            return "'" + replacement + "' would reverse an existing rule";
    }
    return std::nullopt;
}

}  // namespace orvel::dictionary
