/*
 * Judges a proposed rewrite rule without touching any store: callers hand in the existing rules,
 * the vocabulary and the ordinary-word test, and get a verdict back. The reversal and own-term
 * tests put both sides through normalizedRuleText before comparing, so differences of case or
 * spare blanks don't hide a match. The sanity test works on the trimmed trigger instead.
 */
#include "app/dictionary/replacement_rule_promotion.h"

#include <algorithm>
#include <set>

#include "app/text/unicode_text.h"

namespace orvel::dictionary {

namespace {

// Built once, on the first call. It holds code points, not bytes, because a Chinese numeral takes
// several bytes in UTF-8.
const std::set<char32_t>& numeralCharacters() {
    static const std::set<char32_t> set = [] {
        const std::u32string chars = text::toU32("零一二三四五六七八九十百千万亿两点.,0123456789");
        return std::set<char32_t>(chars.begin(), chars.end());
    }();
    return set;
}

}  // namespace

// Pieces without words vanish and the order of the rest is kept: " Foo  Bar, ,BAZ" becomes "foo
// bar,baz", while "a,b" and "b,a" stay different.
std::string ReplacementRulePromotion::normalizedRuleText(const std::string& textValue) {
    std::vector<std::string> pieces;
    for (const auto& raw : text::split(textValue, ",")) {
        std::vector<std::string> words;
        for (auto& word : text::split(text::toLower(text::trim(raw)), " "))
            if (!word.empty()) words.push_back(std::move(word));
        if (!words.empty()) pieces.push_back(text::join(words, " "));
    }
    return text::join(pieces, ",");
}

// True for empty text as well, so sanity() rules out the empty trigger first. A blank is not in
// the set: "3.5" passes, "3 5" does not.
bool ReplacementRulePromotion::isNumeralOnly(const std::string& textValue) {
    const std::u32string chars = text::toU32(textValue);
    return std::all_of(chars.begin(), chars.end(), [](char32_t c) { return numeralCharacters().count(c) > 0; });
}

TriggerSanity ReplacementRulePromotion::sanity(const std::string& trigger,
                                               const std::function<bool(const std::string&)>& isOrdinaryWord,
                                               WordSplit split) {
    const std::string trimmed = text::trim(trigger);
    if (trimmed.empty()) return {TriggerSanity::Kind::empty, {}};
    if (isNumeralOnly(trimmed)) return {TriggerSanity::Kind::numeralOnly, {}};
    const std::u32string chars = text::toU32(trimmed);
    // "foo\tbar" is one word under WordSplit::blank and goes to the ordinary-word test; under
    // anyWhiteSpace it counts as several and skips it. An unset isOrdinaryWord skips the test too.
    const bool severalWords = split == WordSplit::blank ? std::find(chars.begin(), chars.end(), U' ') != chars.end()
                                                        : std::any_of(chars.begin(), chars.end(), text::isWhitespace);
    if (!severalWords && isOrdinaryWord && isOrdinaryWord(trimmed)) return {TriggerSanity::Kind::ordinaryWord, trimmed};
    return {TriggerSanity::Kind::ok, {}};
}

bool ReplacementRulePromotion::reversesEnabledRule(const std::string& trigger, const std::string& replacement,
                                                   const std::vector<std::pair<std::string, std::string>>& existing) {
    const std::string t = normalizedRuleText(trigger), r = normalizedRuleText(replacement);
    // Without this, a side that normalises to nothing would match a stored rule whose side is
    // blank.
    if (t.empty() || r.empty()) return false;
    return std::any_of(existing.begin(), existing.end(), [&](const auto& rule) {
        // With "teh" -> "the" stored, a new "The" -> "teh" gives t = "the" and r = "teh", and both
        // halves match.
        return normalizedRuleText(rule.first) == r && normalizedRuleText(rule.second) == t;
    });
}

std::optional<std::string> ReplacementRulePromotion::reverseRuleRefusal(const std::string& original,
                                                                        const std::string& replacement,
                                                                        const std::vector<WordReplacement>& existing) {
    std::vector<std::pair<std::string, std::string>> enabled;
    // A disabled rule doesn't block its opposite.
    for (const auto& rule : existing)
        if (rule.isEnabled) enabled.emplace_back(rule.originalText, rule.replacementText);
    if (reversesEnabledRule(original, replacement, enabled))
        return "'" + replacement + "' would reverse an existing rule";
    return std::nullopt;
}

bool ReplacementRulePromotion::isOwnTerm(const std::string& trigger, const std::vector<std::string>& vocabulary,
                                         const std::vector<std::string>& ruleReplacements) {
    const std::string normalized = normalizedRuleText(trigger);
    // A trigger of commas alone would otherwise equal a blank term.
    if (normalized.empty()) return false;
    const auto same = [&](const std::string& term) { return normalizedRuleText(term) == normalized; };
    return std::any_of(vocabulary.begin(), vocabulary.end(), same) ||
           std::any_of(ruleReplacements.begin(), ruleReplacements.end(), same);
}

}  // namespace orvel::dictionary
