#include <gtest/gtest.h>

#include "app/textcleanup/self_repair_collapser.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

TEST(SelfRepairCollapser, KeepsOnlyTheCorrection) {
    expectCases(SelfRepairCollapser::apply,
                {
                    {"I want the red one, sorry, I want the blue one", "I want the blue one"},
                    {"我们明天去北京，说错了，我们明天去上海", "我们明天去上海"},
                    {"Send it to Anna. I want the red one, Sorry I want the blue one.",
                     "Send it to Anna. I want the blue one."},
                    {"我们明天去北京，我是说，我们明天去上海。", "我们明天去上海。"},
                    // Tails after the marker are skipped up to the correction.
                    {"我们明天去北京，说错了，呃，重说，我们明天去上海", "我们明天去上海"},
                    // A repeated Han beginning across a pause mark.
                    {"我们，明天去北京，重说，我们明天去上海", "我们明天去上海"},
                    // A marker glued to Han text still counts.
                    {"我们明天去北京sorry我们明天去上海", "我们明天去上海"},
                });
}

TEST(SelfRepairCollapser, SwapsOneLatinWordInARepeatedPhrase) {
    expectCases(SelfRepairCollapser::apply,
                {
                    {"我用 Chrome 打开, sorry, Safari 打开", "我用 Safari 打开"},
                    // Same word on both sides: the restart rule cuts from the whole repeated phrase.
                    {"我用 Chrome 打开, sorry, Chrome 打开", "我用 Chrome 打开"},
                });
}

TEST(SelfRepairCollapser, LeavesTextWithoutAClearRestart) {
    expectUnchanged(SelfRepairCollapser::apply,
                    {
                        "a text without any marker",
                        "sorryness is a word, sorryness is",
                        "sorry, I want the blue one",            // marker at the very start
                        "I want the red one, sorry, 呃，",       // nothing after the marker but tails
                        "I want the red one, sorry. I want it",  // the correction would start with a terminator
                        "我想，我是说，我要",                    // one repeated Han character is too little
                        "I was late, sorry, my bus broke down",  // no restart before the marker
                        "I'm sorry",
                    });
}

TEST(SelfRepairCollapser, KeepsApologiesThatRestartNothing) {
    expectUnchanged(SelfRepairCollapser::apply,
                    {
                        "We are sorry, we are closed today",
                        "We are sorry, we are closed today.",
                        "They were sorry, they had lost",  // the restart 'They ' alone would cut
                        "I am so sorry, I am late again",
                        "I'm sorry, I'm not coming",
                        "I\u2019m sorry, I\u2019m not coming",
                        "We feel sorry, we feel bad about it",
                        "Thanks, sorry, thanks for waiting",  // the words before the marker come back in full
                        "Ich bin sorry, ich bin zu spät",
                        "我们明天去北京，说错了，我们明天去北京然后去上海",
                    });
    // A real restart with a change is still collapsed, and an identical repeat that ends there too.
    expectCases(SelfRepairCollapser::apply,
                {
                    {"We are open, sorry, we are closed today", "we are closed today"},
                    {"Wir haben heute, sorry, wir haben morgen geschlossen", "wir haben morgen geschlossen"},
                    {"I want the red one, sorry, I want the blue one", "I want the blue one"},
                    {"我用 Chrome 打开, sorry, Chrome 打开", "我用 Chrome 打开"},
                });
}

TEST(SelfRepairCollapser, SearchesOnlyTheCurrentSentenceWithinFortyCharacters) {
    // The repeated beginning lies before a sentence end: it is not found.
    EXPECT_EQ(SelfRepairCollapser::apply("我们明天去北京。今天很好，说错了，我们明天去上海"),
              "我们明天去北京。今天很好，说错了，我们明天去上海");
    // The repeated beginning lies more than 40 characters before the marker.
    const std::string far = "我们明天去北京然后" + std::string(40, 'x') + "，说错了，我们明天去上海";
    EXPECT_EQ(SelfRepairCollapser::apply(far), far);
}

TEST(SelfRepairCollapser, CutsFromTheLaterOfEqualRestartsAndHandlesTwoMarkers) {
    EXPECT_EQ(SelfRepairCollapser::apply("我们去北京，我们去天津，说错了，我们去上海"), "我们去北京，我们去上海");
    EXPECT_EQ(SelfRepairCollapser::apply(
                  "I want the red one, sorry, I want the blue one. We meet at ten, sorry, we meet at nine."),
              "I want the blue one. we meet at nine.");
}

}  // namespace
}  // namespace orvel::textcleanup
