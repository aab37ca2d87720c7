/*
 * Tests how spoken decimals and version numbers get their dots, and how a number is put back after
 * a later rewriting step has added a digit to it. The two entry points are independent: apply
 * looks at a single text, while repairAfterPolish compares the polished text with a grounding text
 * that holds the number as it was.
 */
#include "app/numbers/chinese_version_number_normalizer.h"

#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

std::string version(const std::string& text) { return ChineseVersionNumberNormalizer::apply(text); }

// A third part is taken only if nothing behind it claims its digit. 三点五点二十 gives 3.5.20, but in
// 三点五点二分 the 二 belongs to 分, so the number ends at 3.5 and the rest stays.
TEST(ChineseVersionNumberNormalizer, WritesSpokenDecimalsAndVersionsDotted) {
    expectRewrites(version, {
                                {"三点五", "3.5"},
                                {"版本四点零点二", "版本4.0.2"},
                                {"三点五点二十", "3.5.20"},
                                {"三点五点十二", "3.5.12"},
                                // 分 after one fraction digit is the minute of a clock time, left to the
                                // clock reading; a score (得了) or a duration (分钟) stays a decimal.
                                {"三点五分", "三点五分"},
                                {"他得了三点五分", "他得了3.5分"},
                                {"三点五分钟", "3.5分钟"},
                                {"三点五点二分", "3.5点二分"},
                                {"三点五点二点", "3.5点二点"},
                                {"iOS17点二", "iOS17.2"},
                                {"A 三点五", "A3.5"},
                                {"GPT 四点五", "GPT 4.5"},
                                {"GPT4点五", "GPT4.5"},
                            });
}

// Here the match would cut a longer expression apart: a second fraction digit follows, 十 or 第
// stands in front, or a classifier comes behind. 17点二 is accepted directly after a name but not
// after a space.
TEST(ChineseVersionNumberNormalizer, LeavesNumbersThatGoOn) {
    expectRewrites(version, {
                                {"三点五六", "三点五六"},
                                {"三点一刻", "三点一刻"},
                                {"一点五个", "一点五个"},
                                {"十三点五", "十三点五"},
                                {"第三点五", "第三点五"},
                                {"iOS 17点二", "iOS 17点二"},
                                {"iOS17点2", "iOS17点2"},
                                {"no digits here", "no digits here"},
                            });
}

// A number is restored when deleting one of its digits yields a number from the second argument:
// 17.22 without one 2 is 17.2. The second example corrects both occurrences and puts spaces
// between the number and the Han text around it.
TEST(ChineseVersionNumberNormalizer, RepairPutsBackANumberThePolishGaveAnExtraDigit) {
    EXPECT_EQ(ChineseVersionNumberNormalizer::repairAfterPolish("iOS 17.22", "iOS 17.2"), "iOS 17.2");
    EXPECT_EQ(ChineseVersionNumberNormalizer::repairAfterPolish("升级到17.22，17.22很稳", "升级到17.2"),
              "升级到 17.2，17.2 很稳");
    // Two grounding numbers fit: nothing is guessed.
    EXPECT_EQ(ChineseVersionNumberNormalizer::repairAfterPolish("17.21", "17.1 and 17.2"), "17.21");
    // 17.21 could be 17.1 with an extra 2 or 17.2 with an extra 1, which is why the case above
    // stays as it is. An exact match needs no repair.
    EXPECT_EQ(ChineseVersionNumberNormalizer::repairAfterPolish("1.2.3", "1.2.3"), "1.2.3");
    // A removed or substituted digit is no inserted digit.
    EXPECT_EQ(ChineseVersionNumberNormalizer::repairAfterPolish("17.3", "17.2"), "17.3");
    // The repair works in one direction only: a polished number that is shorter than the grounding
    // one is not extended.
    EXPECT_EQ(ChineseVersionNumberNormalizer::repairAfterPolish("1.2", "1.23"), "1.2");
    EXPECT_EQ(ChineseVersionNumberNormalizer::repairAfterPolish("no numbers", "17.2"), "no numbers");
}

}  // namespace
}  // namespace orvel::numbers
