/*
 * Checks the rewriting of a word that sounds almost like a term the user's rules already correct.
 * Rules are grouped into targets by their replacement, each with reference spellings, and a word
 * in the text is compared with these by first sound and by the distance between sound keys. Known
 * terms, real words and words seen often enough before are left alone. Most tests go through
 * Rewriter, while the later ones call the single steps directly.
 */
#include <gtest/gtest.h>

#include "app/textcleanup/sound_alike_rewrite.h"

namespace orvel::textcleanup {
namespace {

using Rule = SoundAlikeRewrite::Rule;

// Three different triggers for one term are just enough evidence: the test that drops the last
// rule sees no rewriting.
const std::vector<Rule> kZentrolix{
    {{"Sentrolix"}, "Zentrolix", true},
    {{"Zentrolics"}, "Zentrolix", true},
    {{"zentrolik"}, "Zentrolix", true},
};

// Wraps SoundAlikeRewrite::apply with its inputs as plain fields, so a test changes one condition
// and leaves the others at values that permit rewriting.
struct Rewriter {
    std::vector<Rule> rules = kZentrolix;
    std::set<std::string> knownTerms;
    // Looked up exactly as the callback receives the word, so an entry must have the same case as
    // in the text. Entries in knownTerms are given in lower case instead.
    std::set<std::string> words;
    // Returned for any word as its earlier count: 2 still allows the rewrite, 3 stops it.
    int earlier = 0;

    std::string operator()(const std::string& text) const {
        return SoundAlikeRewrite::apply(
            text, rules, knownTerms, [this](const std::string& w) { return words.count(w) > 0; },
            [this](const std::string&) { return earlier; });
    }
};

TEST(SoundAlikeRewrite, RewritesANewMisHearingOfAnOftenCorrectedTerm) {
    const Rewriter rewrite;
    EXPECT_EQ(rewrite("I deploy Zentrolis today"), "I deploy Zentrolix today");
    // Han characters end a Latin word, so no spaces are needed around it.
    EXPECT_EQ(rewrite("部署Zentrolis了"), "部署Zentrolix了");
    EXPECT_EQ(rewrite("Zentrolis."), "Zentrolix.");
    EXPECT_EQ(
        SoundAlikeRewrite::distance(SoundAlikeRewrite::skeleton("Zentrolis"), SoundAlikeRewrite::skeleton("Zentrolix")),
        0.1);
    EXPECT_EQ(SoundAlikeRewrite::distance(SoundAlikeRewrite::soundSpelling("Zentrolis"),
                                          SoundAlikeRewrite::soundSpelling("Zentrolix")),
              0.1);
}

TEST(SoundAlikeRewrite, LeavesWordsThatAreNotClearlyTheTerm) {
    const Rewriter rewrite;
    // Digits, dots, hyphens, slashes, "@" or "_" touching the word keep it, as does a spoken
    // "dot", "Punkt" or "点" after it, since it may belong to an address or identifier. A full stop
    // that ends the text, as in "Zentrolis.", does not.
    for (const char* text :
         {"Tsentrolix rocks",                               // another first sound
          "Zentrolix is fine", "ZENTROLICS and sentrolix",  // the term and its triggers
          "zentrolis.com", "x-Zentrolis", "Zentrolis2", "3Zentrolis", "Zentrolis dot com", "Zentrolis点com",
          "a/Zentrolis", "mail@Zentrolis", "Zentrolis_x", "Zentrolis Punkt de", "Zen", "Zentrolisxxxx"})
        EXPECT_EQ(rewrite(text), text);

    Rewriter twoRules;
    twoRules.rules.pop_back();
    EXPECT_EQ(twoRules("I deploy Zentrolis today"), "I deploy Zentrolis today");

    Rewriter often;
    often.earlier = 3;
    EXPECT_EQ(often("I deploy Zentrolis today"), "I deploy Zentrolis today");
    often.earlier = 2;
    EXPECT_EQ(often("I deploy Zentrolis today"), "I deploy Zentrolix today");

    Rewriter known;
    known.knownTerms = {"zentrolis"};
    EXPECT_EQ(known("I deploy Zentrolis today"), "I deploy Zentrolis today");

    Rewriter real;
    real.words = {"Zentrolis"};
    EXPECT_EQ(real("I deploy Zentrolis today"), "I deploy Zentrolis today");
}

TEST(SoundAlikeRewrite, ATieBetweenTwoTermsRewritesNothing) {
    Rewriter rewrite;
    rewrite.rules.push_back({{"Sentrolax"}, "Zentrolax", true});
    rewrite.rules.push_back({{"Zentrolacs"}, "Zentrolax", true});
    rewrite.rules.push_back({{"zentrolak"}, "Zentrolax", true});
    // Equally near to "Zentrolix" and "Zentrolax", so neither is chosen. The next two words are
    // nearer to one of them.
    EXPECT_EQ(rewrite("Zentrolox"), "Zentrolox");
    EXPECT_EQ(rewrite("Zentrolis"), "Zentrolix");
    EXPECT_EQ(rewrite("Zentrolas"), "Zentrolax");
}

TEST(SoundAlikeRewrite, BuildsTargetsOnlyFromEnoughEnabledEvidence) {
    const auto noWords = [](const std::string&) { return false; };
    // Triggers differing only in case are one mis-hearing.
    EXPECT_TRUE(
        SoundAlikeRewrite::targets({{{"Sentrolix", "SENTROLIX", "sentrolix"}, "Zentrolix", true}}, noWords).empty());
    // Disabled rules give no target, but their words stay protected.
    std::vector<Rule> disabled = kZentrolix;
    for (Rule& r : disabled) r.isEnabled = false;
    EXPECT_TRUE(SoundAlikeRewrite::targets(disabled, noWords).empty());
    // The terms come back in lower case: the trigger was written "Sentrolix".
    EXPECT_TRUE(SoundAlikeRewrite::protectedTerms(disabled, {}).count("sentrolix"));
    // A replacement that is not all Latin letters, or too short, is no target.
    EXPECT_TRUE(SoundAlikeRewrite::targets({{{"aaaa", "bbbb", "cccc"}, "Zen trolix", true}}, noWords).empty());
    // Three distinct triggers are given, so the short replacement and not a lack of evidence is
    // what rules it out.
    EXPECT_TRUE(SoundAlikeRewrite::targets({{{"aaaa", "bbbb", "cccc"}, "Zen", true}}, noWords).empty());
    // Rules are grouped by their replacement in any case; the first spelling is kept.
    const auto grouped = SoundAlikeRewrite::targets(
        {{{"Sentrolix"}, " zentrolix ", true}, {{"Zentrolics", "zentrolik"}, "ZENTROLIX", true}}, noWords);
    ASSERT_EQ(grouped.size(), 1u);
    EXPECT_EQ(grouped[0].replacement, "zentrolix");
    // Three triggers plus the replacement itself make four references.
    EXPECT_EQ(grouped[0].references.size(), 4u);
    // A trigger that is a real word gives no reference.
    const auto withWord = SoundAlikeRewrite::targets(kZentrolix, [](const std::string& w) { return w == "Sentrolix"; });
    ASSERT_EQ(withWord.size(), 1u);
    // Two remaining triggers plus the replacement. The real word still counts towards the three
    // triggers needed, otherwise there would be no target at all.
    EXPECT_EQ(withWord[0].references.size(), 3u);
}

TEST(SoundAlikeRewrite, SoundKeys) {
    EXPECT_EQ(SoundAlikeRewrite::ascii("Müller-Straße Café"), "mullerstrassecafe");
    // Judged by the letter, not the pronunciation, so "photo" and "foto" have different first
    // sounds.
    EXPECT_EQ(SoundAlikeRewrite::firstSound("photo"), U'p');
    EXPECT_EQ(SoundAlikeRewrite::firstSound("foto"), U'f');
    EXPECT_EQ(SoundAlikeRewrite::firstSound("Yes"), U'i');
    EXPECT_EQ(SoundAlikeRewrite::firstSound("123"), U' ');
    EXPECT_EQ(SoundAlikeRewrite::skeleton("Schmidt"), U"SNAT");
    // Both "o" and "i" become A, so words that differ only in these vowels share a skeleton.
    EXPECT_EQ(SoundAlikeRewrite::skeleton("Kotlin"), U"KATLAN");
    EXPECT_EQ(SoundAlikeRewrite::soundSpelling("Boot"), U"but");
    EXPECT_EQ(SoundAlikeRewrite::soundSpelling("Theuer"), U"toier");
    // Two empty keys are equal, and must not end in a division by a length of zero.
    EXPECT_EQ(SoundAlikeRewrite::distance(U"", U""), 0.0);
    EXPECT_EQ(SoundAlikeRewrite::distance(U"abc", U""), 1.0);
    // Three edits divided by the longer length, 7. The 0.1 expected for "Zentrolis" fits one edit
    // over ten characters.
    EXPECT_EQ(SoundAlikeRewrite::distance(U"kitten", U"sitting"), 3.0 / 7.0);
}

TEST(SoundAlikeRewrite, SplitsStoredTriggersAtCommas) {
    const auto rules = SoundAlikeRewrite::rulesFrom({{"Sentrolix, Zentrolics ,zentrolik, ", "Zentrolix", true}});
    ASSERT_EQ(rules.size(), 1u);
    // The spaces around the names are trimmed and the empty piece after the last comma is dropped,
    // so one stored rule supplies all three triggers.
    EXPECT_EQ(rules[0].triggers, (std::vector<std::string>{"Sentrolix", "Zentrolics", "zentrolik"}));
    Rewriter rewrite;
    rewrite.rules = rules;
    EXPECT_EQ(rewrite("I deploy Zentrolis today"), "I deploy Zentrolix today");
}

}  // namespace
}  // namespace orvel::textcleanup
