/*
 * Covers two passes over Chinese speech text: one drops hesitation sounds with the marks around
 * them, the other collapses words and phrases said twice. Most tests pair a table of repairs with
 * a table of near misses that must come back unchanged, because ordinary Chinese doubles
 * characters too. The last test also calls the helper that recognises such reduplications
 * directly, on text split by characters().
 */
#include <gtest/gtest.h>

#include "app/textcleanup/internal/cjk_filler_filter.h"
#include "app/textcleanup/internal/cjk_stutter_collapser.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

// A removed filler takes one neighbouring mark with it, so "好的。嗯。我们开始" keeps a single "。" between
// its sentences. In "嗯、呃，好的" the two fillers take one mark each, and nothing is left in front of
// "好的".
TEST(CJKFillerFilter, RemovesFillersAndTidiesTheMarksAround) {
    expectCases(CJKFillerFilter::apply, {
                                            {"呃，我觉得可以", "我觉得可以"},
                                            {"我觉得，呃，这个可以", "我觉得，这个可以"},
                                            {"好的。嗯。我们开始", "好的。我们开始"},
                                            {"好的。 嗯 。我们", "好的 。我们"},
                                            {"呃呃，好", "好"},
                                            {"我 嗯 你", "我  你"},    // whitespace is the output filter's business
                                            {"嗯、呃，好的", "好的"},  // one pause mark per filler
                                        });
}

TEST(CJKFillerFilter, LeavesWholeFillerUtterancesWordsAndFillerFreeText) {
    expectUnchanged(CJKFillerFilter::apply,
                    {
                        "嗯", "嗯，。", " 呃… ", "", "他一直呃逆", "嗯哪，好的",  // protected followers
                        "好的，，。没有语气词",  // doubled marks are tidied only around a removal
                    });
}

// In the first case the "了" before the comma does not stop the match; it goes with the earlier
// copy, and the later copy is the one that stays.
TEST(CJKStutterCollapser, CollapsesRestartsAndEnumerationStutters) {
    expectCases(CJKStutterCollapser::apply, {
                                                {"我们明天去北京了，我们明天去北京", "我们明天去北京"},
                                                {"这个问题、这个问题很难", "这个问题很难"},
                                                {"我、我觉得不错", "我觉得不错"},
                                                {"我觉得很好,我觉得很好吧", "我觉得很好吧"},  // ASCII comma counts too
                                            });
    expectUnchanged(CJKStutterCollapser::apply, {
                                                    "Hello world",
                                                    "苹果、苹果",  // two characters: below the minimum of three
                                                    "一个很大的苹果，一个很大的苹果",  // a copy may not begin with "一"
                                                    "苹、苹",
                                                });
}

TEST(CJKStutterCollapser, RestartsLongerThanTwelveCharactersAreComparedOnlyByTheirTails) {
    // Only the last n ≤ 12 characters before the comma are compared with the first n after it.
    const std::string thirteen = "甲乙丙丁戊己庚辛壬癸子丑寅";
    // The tail before the comma ends in "寅" for every n, while the first 12 characters after it
    // reach only "丑". No length matches, so the exact repetition stays.
    EXPECT_EQ(CJKStutterCollapser::apply(thirteen + "，" + thirteen), thirteen + "，" + thirteen);
    const std::string twelve = "乙丙丁戊己庚辛壬癸子丑寅";
    // Here the last 12 characters before the comma equal the first 12 after it. One copy and the
    // comma go; "甲" in front and "卯" behind stay.
    EXPECT_EQ(CJKStutterCollapser::apply("甲" + twelve + "，" + twelve + "卯"), "甲" + twelve + "卯");
}

// The copies may touch or be parted by "、" or a blank, and a broken-off start between them, as in
// "这个这这个问题", goes as well.
TEST(CJKStutterCollapser, CollapsesDoubledPhrasesAndTheStutteredOne) {
    expectCases(CJKStutterCollapser::apply, {
                                                {"这个这个问题", "这个问题"},
                                                {"这个、这个问题", "这个问题"},
                                                {"这个 这个问题", "这个问题"},
                                                {"有一个有有一个人", "有一个人"},
                                                {"这个这这个问题", "这个问题"},
                                                {"我有一一个问题", "我有一个问题"},
                                                {"一个一一个", "一个"},
                                            });
    // The first "一" closes the word "统一" and the second opens "一个", so this is no stutter, unlike
    // "我有一一个问题".
    expectUnchanged(CJKStutterCollapser::apply, {"统一一个标准"});
}

TEST(CJKStutterCollapser, TokenPassRemovesDoubledAndLeadInCharacters) {
    expectCases(CJKStutterCollapser::apply, {
                                                {"我我觉得可以", "我觉得可以"},
                                                {"这这个问题", "这个问题"},
                                                {"很很好", "很好"},
                                            });
    expectUnchanged(CJKStutterCollapser::apply, {"是是非非", "的的确确"});  // reduplications stay
    // Reduplications of the shape AABB stay whole.
    Characters chars = characters("是是非非");
    EXPECT_TRUE(CJKStutterCollapser::isFlankedByAnotherDoubledPair(chars, 0, "是"));
    // The index is that of the pair's first character; here the other pair stands before it rather
    // than after.
    EXPECT_TRUE(CJKStutterCollapser::isFlankedByAnotherDoubledPair(characters("非非是是"), 2, "是"));
    EXPECT_FALSE(CJKStutterCollapser::isFlankedByAnotherDoubledPair(characters("我我觉得"), 0, "我"));
    // A neighbouring pair of the same character does not count as another pair, so a run of one
    // character gets no protection as AABB.
    EXPECT_FALSE(CJKStutterCollapser::isFlankedByAnotherDoubledPair(characters("是是是是"), 0, "是"));
}

}  // namespace
}  // namespace orvel::textcleanup
