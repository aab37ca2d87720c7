/*
 * Checks how a dictation is laid out without changing its words. A paragraph that counts things
 * aloud becomes numbered lines, text is cut into sentences along with the space after each, and a
 * comparison with the source decides whether a layout kept everything. The last test takes one
 * dictation through the whole layout.
 */
#include "app/polish/whole_dictation_layout.h"

#include <gtest/gtest.h>

namespace orvel::polish {
namespace {

using L = WholeDictationLayout;

TEST(WholeDictationLists, LaysOutSpokenEnumerations) {
    struct Case {
        const char* paragraph;
        const char* laid;
        int items;
    };
    // In the first case three cues are cut out, each item's closing comma becomes a period, and
    // the lines are numbered 1 to 3. The page pair also counts two items but keeps its ordinals,
    // so it gets lines without numbers. A paragraph that is no list comes back unchanged with a
    // count of 0.
    const Case cases[] = {
        {"We need three things: first, milk, second, eggs, finally, bread.",
         "We need three things:\n1. milk.\n2. eggs.\n3. bread.", 3},
        {"我们有两件事：第一，买菜；第二，做饭。", "我们有两件事：\n1. 买菜。\n2. 做饭。", 2},
        {"第一页是封面，第二页是目录。", "第一页是封面。\n第二页是目录。", 2},
        {"Erstens Brot, zweitens Milch.", "1. Brot.\n2. Milch.", 2},
        {"Firstly: we go, secondly: we stay.", "1. we go.\n2. we stay.", 2},
        {"我们要做两件事，首先买菜，其次做饭。", "我们要做两件事：\n1. 买菜。\n2. 做饭。", 2},
        // No cue: the comma or colon is required, a word before "first" blocks it, a lone cue is no list.
        {"First we go, second we stay.", "First we go, second we stay.", 0},
        {"At first, we go, second, we stay.", "At first, we go, second, we stay.", 0},
        {"first, milk and eggs.", "first, milk and eggs.", 0},
        {"second, eggs, finally, bread.", "second, eggs, finally, bread.", 0},
        {"Erstens,Brot zweitens,Milch", "Erstens,Brot zweitens,Milch", 0},
        // A cue followed by nothing but a cue leader does not count.
        {"第一，买菜。最后，", "第一，买菜。最后，", 0},
    };
    for (const auto& c : cases) {
        const auto laid = L::layoutParagraph(c.paragraph);
        EXPECT_EQ(laid.text, c.laid) << c.paragraph;
        EXPECT_EQ(laid.listItems, c.items) << c.paragraph;
    }
    // True ends a lead-in with a colon, false ends an item with a period; a full-width comma gives
    // a full-width colon.
    EXPECT_EQ(L::retail("我们有两件事，", true), "我们有两件事：");
    EXPECT_EQ(L::retail("We need,", true), "We need:");
    EXPECT_EQ(L::retail("milk,", false), "milk.");
}

TEST(WholeDictationLayout, SplitsSentencesAtRealEndings) {
    // The point in 3.5 ends nothing, so there are two sentences, not three.
    const auto two = L::sentences("Version 3.5 is out. Try it.");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].text, "Version 3.5 is out.");
    EXPECT_EQ(two[0].gap, " ");
    const auto marks = L::sentences("Really?! Yes.");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].text, "Really?!");
    // The closing quote stays with the sentence before it, and the double space further on does
    // not split.
    const auto han = L::sentences("你好。」他说  再见");
    ASSERT_EQ(han.size(), 2u);
    EXPECT_EQ(han[0].text, "你好。」");
    EXPECT_EQ(han[1].gap, "");
    EXPECT_TRUE(L::sentences("").empty());
}

TEST(WholeDictationLayout, FaithfulnessAllowsOnlyWhitespaceNumbersAndRemovedCues) {
    // The comma after milk became a period and still passes; below, losing one letter of eggs
    // fails.
    EXPECT_TRUE(
        L::isFaithful("Lead:\n1. milk.\n2. eggs.", "Lead: first, milk, second, eggs.", {"first, ", "second, "}));
    EXPECT_FALSE(
        L::isFaithful("Lead:\n1. milk.\n2. egg.", "Lead: first, milk, second, eggs.", {"first, ", "second, "}));
    EXPECT_FALSE(L::isFaithful("a b", "a b c", {}));
}

TEST(WholeDictationLayout, ListsAreLaidOutInOneParagraphAndTrailingSpaceGoes) {
    // The two spaces and the newline at the end must be gone from the result.
    const auto result = L::layout("We need three things: first, milk, second, eggs, finally, bread.  \n");
    EXPECT_EQ(result.text, "We need three things:\n1. milk.\n2. eggs.\n3. bread.");
    EXPECT_EQ(result.picker, "skipped");
    EXPECT_EQ(result.listItems, 3);
    EXPECT_EQ(result.paragraphs, 1);
    EXPECT_FALSE(result.invariantBroken);
}

}  // namespace
}  // namespace orvel::polish
