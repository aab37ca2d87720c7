// The rule checks: trigger sanity, reversal of an enabled rule, and a trigger that is already one of
// the user's own terms.
#include <gtest/gtest.h>

#include "app/dictionary/replacement_rule_promotion.h"

namespace orvel::dictionary {
namespace {

using Kind = TriggerSanity::Kind;
using Split = ReplacementRulePromotion::WordSplit;

// Checks the guards for a candidate rule by calling them directly on literal inputs, with no store
// behind them. A trigger is classed as empty, numeral only, ordinary or ok, and the word lookup is
// passed in as a callback. The reversal and own-term checks compare whole normalised texts, so
// case and spacing make no difference and a text that normalises to nothing is no match.
TEST(ReplacementRulePromotion, TriggerSanity) {
    int asked = 0;
    // Knows the tabbed text as a word too, so in the last two rows only the split mode can change
    // the answer.
    const auto ordinary = [&](const std::string& w) {
        ++asked;
        return w == "hello" || w == "hello\tworld";
    };
    struct Case {
        std::string trigger;
        Split split;
        TriggerSanity expected;
    };
    const std::vector<Case> cases{
        {"   ", Split::blank, {Kind::empty, ""}},
        {"3.5", Split::blank, {Kind::numeralOnly, ""}},
        {"三百五", Split::blank, {Kind::numeralOnly, ""}},
        {"3.5km", Split::blank, {Kind::ok, ""}},
        {" hello ", Split::blank, {Kind::ordinaryWord, "hello"}},
        {"hello world", Split::blank, {Kind::ok, ""}},
        // The learner splits at the blank only; the page at any white space.
        {"hello\tworld", Split::blank, {Kind::ordinaryWord, "hello\tworld"}},
        {"hello\tworld", Split::anyWhiteSpace, {Kind::ok, ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplacementRulePromotion::sanity(c.trigger, ordinary, c.split), c.expected) << c.trigger;
    // The table has already raised the count. Both triggers below have two words and must be
    // settled without a single lookup.
    asked = 0;
    ReplacementRulePromotion::sanity("hello world", ordinary);
    ReplacementRulePromotion::sanity("3.5km x", ordinary);
    EXPECT_EQ(asked, 0);
}

TEST(ReplacementRulePromotion, AReverseOfAnEnabledRuleIsRefused) {
    const std::vector<WordReplacement> existing{WordReplacement("Open  AI", "OpenAI", {}, true)};
    EXPECT_EQ(ReplacementRulePromotion::reverseRuleRefusal("openai", "open ai", existing),
              "'open ai' would reverse an existing rule");
    // Same texts as the refused case, with only the enabled flag off.
    const std::vector<WordReplacement> disabled{WordReplacement("Open  AI", "OpenAI", {}, false)};
    EXPECT_FALSE(ReplacementRulePromotion::reverseRuleRefusal("openai", "open ai", disabled));
    // Whole normalised texts are compared: 'foo,bar' is not 'foo'.
    EXPECT_FALSE(ReplacementRulePromotion::reversesEnabledRule("baz", "foo", {{"foo, bar", "baz"}}));
    // Spacing around a comma is dropped on both sides, so 'foo ,bar' and 'foo, bar' both become
    // 'foo,bar'.
    EXPECT_TRUE(ReplacementRulePromotion::reversesEnabledRule("baz", "foo ,bar", {{"foo, bar", "baz"}}));
    // The blank trigger and the blank replacement both normalise to empty, and two empty texts
    // must not count as a reversal.
    EXPECT_FALSE(ReplacementRulePromotion::reversesEnabledRule(" ", "x", {{"x", " "}}));
    EXPECT_EQ(ReplacementRulePromotion::normalizedRuleText("Open  AI , openai,, "), "open ai,openai");
}

TEST(ReplacementRulePromotion, OwnTermsAreVocabularyWordsAndRuleReplacements) {
    EXPECT_TRUE(ReplacementRulePromotion::isOwnTerm("Kubernetes", {"kubernetes"}, {}));
    EXPECT_TRUE(ReplacementRulePromotion::isOwnTerm("k8s", {}, {"K8S "}));
    // Being part of a longer term is not enough: 'k8s' is not 'k8s cluster'.
    EXPECT_FALSE(ReplacementRulePromotion::isOwnTerm("k8s", {"kubernetes"}, {"k8s cluster"}));
    EXPECT_FALSE(ReplacementRulePromotion::isOwnTerm(" , ", {""}, {","}));
}

}  // namespace
}  // namespace orvel::dictionary
