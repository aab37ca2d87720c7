// The pure text rules of the decodes: the prompt-leak strip, and the measures and merges of the
// Chinese lead and tail re-checks, including where the tail clip is cut.
#include <gtest/gtest.h>

#include "app/text/unicode_text.h"
#include "engine/decoding/internal/chinese_rechecks.h"
#include "engine/decoding/context_leak.h"

namespace orvel::engine::decoding {
namespace {

TEST(StripContextLeak, CutsTheEarliestEchoOfFourPromptTermsInOrder) {
    struct Case {
        std::optional<std::string> prompt;
        std::string text;
        std::string expected;
    };
    const std::string greek = "Alpha, Beta, Gamma, Delta, Omega";
    const std::vector<Case> cases = {
        {greek, "We shipped it today. Alpha, Beta, Gamma, Delta", "We shipped it today."},
        {greek, "Alpha, Beta, Gamma, Delta", ""},
        {greek, "Intro Alpha, Beta, Gamma, Delta, Omega and more", "Intro"},  // everything after the run goes
        {"Alpha, Beta, Gamma", "Alpha, Beta, Gamma", "Alpha, Beta, Gamma"},   // three terms never cut
        {greek, "Alpha and Beta and Gamma and Delta", "Alpha and Beta and Gamma and Delta"},  // 5-char gaps
        {greek, "Alpha & Beta & Gamma & Delta", ""},                                          // 3-char gaps hold
        {greek, "Beta, Alpha, Gamma, Delta", "Beta, Alpha, Gamma, Delta"},                    // out of order
        {greek, "Alpha was great. Alpha, Beta, Gamma, Delta", "Alpha was great. Alpha, Beta, Gamma, Delta"},
        {greek, "alpha, beta, gamma, delta", "alpha, beta, gamma, delta"},  // case-sensitive
        {"甲，乙，丙，丁", "甲，乙，丙，丁", "甲，乙，丙，丁"},             // full-width commas do not split
        {"A, B, C, D", "列表如下、A、B、C和D", "列表如下"},
        {"A, B, C, D", "心平气和A、B、C、D", "心平气"},  // 和 goes even inside a word
        {"A, B, C, D", "Done.\nA, B, C, D", "Done.\n"},  // a newline before the cut stays
        {" , A, ,B , C,D ,", "x A, B, C, D", "x"},       // blank pieces dropped, terms trimmed
        {std::nullopt, "Alpha, Beta, Gamma, Delta", "Alpha, Beta, Gamma, Delta"},
        {"", "Alpha, Beta, Gamma, Delta", "Alpha, Beta, Gamma, Delta"},
        {greek, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_context_leak(c.text, c.prompt), c.expected) << c.text << " / " << c.prompt.value_or("(none)");
    }
}

TEST(ChineseRecheckMeasures, CountLatinWordsAndCjkCharacters) {
    struct Case {
        std::u32string text;
        int words;
        int cjk;
    };
    const std::vector<Case> cases = {
        {U"naïve café", 2, 0}, {U"state-of-the-art", 4, 0},  {U"don't", 2, 0},  {U"Ærø", 1, 0},
        {U"x×y", 1, 0},  // × lies in U+00C0..U+00FF and joins the word
        {U"abc123def", 2, 0},  {U"我们 today 开会㐀", 1, 5}, {U"ＡＢＣ", 0, 0},  // full-width letters are neither
    };
    for (const Case& c : cases) {
        EXPECT_EQ(latinWordCount(c.text), c.words) << text::toUtf8(c.text);
        EXPECT_EQ(cjkCount(c.text), c.cjk) << text::toUtf8(c.text);
    }
    EXPECT_DOUBLE_EQ(hanShare("so 我觉得可以"), 5.0 / 6.0);
    EXPECT_DOUBLE_EQ(hanShare("plain words"), 0.0);
}

std::string words(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " w" : "w");
    return out;
}

TEST(ChineseRecheckMeasures, RecheckOnlyLongLatinTranscriptsWithoutAnyCjk) {
    EXPECT_TRUE(needsLeadRecheck(words(20), 20.0));
    EXPECT_FALSE(needsLeadRecheck(words(20), 19.9));
    EXPECT_FALSE(needsLeadRecheck(words(19), 25.0));
    EXPECT_FALSE(needsLeadRecheck(words(40) + " 好", 30.0));
    EXPECT_TRUE(needsTailRecheck(words(20), 8.0));
    EXPECT_FALSE(needsTailRecheck(words(20), 7.9));
    EXPECT_FALSE(needsTailRecheck(words(19), 9.0));
    EXPECT_FALSE(needsTailRecheck("好 " + words(40), 30.0));
}

TEST(ChineseRecheckMeasures, LeadingRunKeepsItsMarksAndMergesInFront) {
    EXPECT_EQ(leadingCjkRun("OK 我们开始吧。 So today"), "OK 我们开始吧。");
    EXPECT_EQ(leadingCjkRun("大家早上好！！ Welcome"), "大家早上好！！");
    EXPECT_EQ(leadingCjkRun("大家好！！ Welcome"), "");                    // three CJK characters
    EXPECT_EQ(leadingCjkRun("  我们 go 开始吧: next"), "我们 go 开始吧");  // an ASCII colon is no end mark
    EXPECT_EQ(mergeRecoveredLead("  OK 我们开始吧。 ", "So today we"), "OK 我们开始吧。 So today we");
    EXPECT_EQ(mergeRecoveredLead(" \u3000", "So today"), "So today");
}

TEST(ChineseRecheckMeasures, TailRunIsHanDominantAndAppended) {
    EXPECT_TRUE(hanDominant("好的，那我们明天再说"));
    EXPECT_FALSE(hanDominant("我们明天 a b c d"));  // share exactly 0.5
    EXPECT_TRUE(hanDominant("so 我觉得可以"));
    EXPECT_FALSE(hanDominant("我们好"));  // three CJK characters
    EXPECT_EQ(tailCjkRun("so 我觉得可以"), "我觉得可以");
    EXPECT_EQ(tailCjkRun("ok 我们 then 明天 bye!"), "我们 then 明天 bye!");
    EXPECT_EQ(appendRecoveredTail("好的，那我们明天再说", "see you  "), "see you 好的，那我们明天再说");
    EXPECT_EQ(appendRecoveredTail("", "see you  "), "see you  ");
}

TEST(ChineseRecheckMeasures, TailCutFallsOnTheNearestSpeechBoundaryInReach) {
    using segmentation::Segment;
    auto fixed = [](std::vector<Segment> s) { return [s] { return s; }; };
    EXPECT_DOUBLE_EQ(tailCutPoint(fixed({{0.5, 12.0}, {12.8, 24.9}, {25.6, 29.5}}), 30.0), 25.6);
    EXPECT_DOUBLE_EQ(tailCutPoint(fixed({{0.5, 15.0}, {17.0, 19.5}}), 20.0), 15.0);  // tie: first in order
    EXPECT_DOUBLE_EQ(tailCutPoint(fixed({{0.5, 19.5}}), 20.0), 16.0);                // nothing in reach
    EXPECT_DOUBLE_EQ(tailCutPoint(fixed({{0.5, 14.0}, {19.0, 19.9}}), 20.0), 14.0);  // both reach ends count
    EXPECT_DOUBLE_EQ(tailCutPoint([]() -> std::vector<Segment> { throw std::runtime_error("unreadable"); }, 20.0),
                     16.0);
    EXPECT_DOUBLE_EQ(tailCutPoint(fixed({}), 2.0), 0.0);
}

}  // namespace
}  // namespace orvel::engine::decoding
