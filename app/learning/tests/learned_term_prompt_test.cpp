// The learned-term banner titles, the deferral title and the rule outcome lines.
#include <gtest/gtest.h>

#include "app/learning/learned_term_prompt.h"

namespace orvel::learning {
namespace {

using Added = LearnedTermPrompt::Added;
using Receipt = LearnedTermPrompt::Receipt;
using Sanity = dictionary::TriggerSanity;

TermCorrection pair(const std::string& original, const std::string& corrected) { return {original, corrected}; }

Added with(std::function<void(Added&)> set) {
    Added added;
    set(added);
    return added;
}

TEST(LearnedTermPrompt, BannerTitles) {
    const Added wordAndRule = with([](Added& a) { a.word = a.rule = true; });
    const Added wordOnly = with([](Added& a) { a.word = true; });
    const Added ruleOnly = with([](Added& a) { a.rule = true; });
    const Added upgradePinned = with([](Added& a) { a.rule = a.promoted = true; });
    const Added onlyPinned = with([](Added& a) { a.promoted = true; });
    const Added refused = with([](Added& a) {
        a.word = true;
        a.ruleRefused = "'x' would reverse an existing rule";
    });
    const Added heard = with([](Added& a) {
        a.heardAs = true;
        a.promoted = true;
    });

    struct Case {
        const char* name;
        std::vector<Receipt> receipts;
        std::string title;
    };
    const std::vector<Case> cases{
        {"one word and rule",
         {{pair("cooper netties", "Kubernetes"), wordAndRule}},
         "Added to the dictionary: cooper netties → Kubernetes"},
        {"three words",
         {{pair("a1", "Alpha"), wordOnly}, {pair("b1", "Beta"), wordOnly}, {pair("c1", "Gamma"), wordOnly}},
         "Dictionary words added (3): Alpha, Beta, Gamma"},
        {"rule-only first, then the upgrade",
         {{pair("up", "Upgrade"), upgradePinned}, {pair("ro", "RuleOnly"), ruleOnly}},
         "Rewrite rules added (2): ro → RuleOnly, up → Upgrade"},
        {"a pin alone shows nothing", {{pair("x", "Pinned"), onlyPinned}}, ""},
        {"a refused rule hides the correction", {{pair("x", "Y"), refused}}, ""},
        {"a taught spelling is a line of its own",
         {{pair("在", "再"), heard}, {pair("a", "Word"), wordOnly}},
         "Dictionary word added: Word\nLearned to write: 在 → 再"},
        {"a refusal by the trigger check with a new word",
         {{pair("house", "Haus"), with([](Added& a) {
               a.word = true;
               a.ruleRefusal = Sanity{Sanity::Kind::ordinaryWord, "house"};
           })}},
         "Dictionary word added: Haus"},
    };
    for (const auto& c : cases) EXPECT_EQ(LearnedTermPrompt::title(c.receipts), c.title) << c.name;
    EXPECT_EQ(LearnedTermPrompt::addedClause({"a → b", "c → d"}), "Added to the dictionary (2): a → b, c → d");
    EXPECT_EQ(LearnedTermPrompt::ruleClause({"a → b"}), "Rewrite rule added: a → b");
}

TEST(LearnedTermPrompt, DeferralTitles) {
    EXPECT_EQ(LearnedTermDeferral::title(DeferralReason::mainAppRunning, {pair("cooper netties", "Kubernetes")}),
              "Correction found — will be written once Orvel quits: cooper netties → Kubernetes");
    EXPECT_EQ(LearnedTermDeferral::title(DeferralReason::storeUnavailable, {pair("a", "B"), pair("c", "D")}),
              "Correction found, but the dictionary couldn't be opened — try again later: a → B, c → D");
    EXPECT_EQ(LearnedTermDeferral::prefix(DeferralReason::backupFailed),
              "Correction found, but the backup failed — try again later");
}

TEST(LearnedTermPrompt, RuleOutcomeLines) {
    const TermCorrection c = pair("haus", "Haus");
    struct Case {
        Added added;
        std::optional<std::string> line;
    };
    const std::vector<Case> cases{
        {with([](Added& a) { a.rule = a.ordinaryWordOverridden = true; }),
         "learning: rule written on repetition 'haus' -> 'Haus' (ordinary word, corrected often enough)"},
        {with([](Added& a) { a.triggerIsOwnTerm = true; }),
         "learning: accepted, no rule written 'haus' -> 'Haus' (trigger is one of his own terms)"},
        {with([](Added& a) {
             a.ruleRefusal = Sanity{Sanity::Kind::ordinaryWord, "haus"};
         }),
         "learning: accepted, no rule written 'haus' -> 'Haus' (trigger is an ordinary word)"},
        {with([](Added& a) {
             a.ruleRefusal = Sanity{Sanity::Kind::empty, ""};
         }),
         "learning: accepted, no rule written 'haus' -> 'Haus' (empty trigger)"},
        {with([](Added& a) {
             a.ruleRefusal = Sanity{Sanity::Kind::numeralOnly, ""};
         }),
         "learning: accepted, no rule written 'haus' -> 'Haus' (numeral fragment)"},
        {with([](Added& a) {
             a.ruleRefusal = Sanity{Sanity::Kind::ok, ""};
             a.ruleRefused = "no";
         }),
         std::nullopt},
        {with([](Added& a) { a.ruleRefused = "no"; }),
         "learning: accepted, no rule written 'haus' -> 'Haus' (the rule table refused it)"},
        {with([](Added& a) { a.rule = a.word = true; }), std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(LearnedTermPrompt::ruleOutcomeLine(c, k.added), k.line);
}

}  // namespace
}  // namespace orvel::learning
