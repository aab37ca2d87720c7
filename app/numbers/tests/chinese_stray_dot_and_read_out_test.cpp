/*
 * Tests two passes that run at different points of the number chain. The first removes punctuation
 * that has slipped into a spoken decimal, so that later passes can read it, and also exposes a
 * matcher for text that stops in the middle of a number. The second writes numbers spoken digit by
 * digit, and month and day dates, as digits.
 */
#include "app/numbers/chinese_numeral_stray_dot_normalizer.h"
#include "app/numbers/chinese_read_out_number_normalizer.h"
#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

std::string strayDot(const std::string& text) { return ChineseNumeralStrayDotNormalizer::apply(text); }
std::string readOut(const std::string& text) { return ChineseReadOutNumberNormalizer::apply(text); }

// Only the mark disappears and the numeral stays in Han: 三.点五 becomes 三点五, which a later pass can
// read as a decimal.
TEST(ChineseNumeralStrayDotNormalizer, RemovesMarksInsideSpokenDecimals) {
    expectRewrites(strayDot, {
                                 {"三.点五", "三点五"},
                                 {"是.三点五", "是三点五"},
                                 {".三点五", "三点五"},
                                 {"三点.五", "三点五"},
                                 {"三、三点五", "三点三点五"},
                                 {"三点、三点五", "三点三点五"},
                             });
}

// A mark between numerals may also be real punctuation. In 三、四、五 it separates list items, and
// 十三、三点五 keeps it because a longer number stands in front.
TEST(ChineseNumeralStrayDotNormalizer, KeepsMarksThatAreNoPartOfANumber) {
    expectRewrites(strayDot, {
                                 {"等.一点一下", "等.一点一下"},
                                 {"a.b.c", "a.b.c"},
                                 {"三、四、五", "三、四、五"},
                                 {"十三、三点五", "十三、三点五"},
                             });
}

// The guard looks at the end of the text: a single digit and 点 there may still be waiting for a
// fraction. 十三点, 第三点 and 三点钟 are already complete.
TEST(ChineseNumeralStrayDotNormalizer, SeamGuardSpotsANumberStillBeingSpoken) {
    const auto& guard = ChineseNumeralStrayDotNormalizer::seamCutGuard();
    EXPECT_TRUE(guard.matches("长度是三点"));
    EXPECT_TRUE(guard.matches("长度是三点儿"));
    EXPECT_FALSE(guard.matches("十三点"));
    EXPECT_FALSE(guard.matches("第三点"));
    EXPECT_FALSE(guard.matches("三点钟"));
}

// 幺 is the spoken form of 1. A run needs at least three digits, and the counting 一 before 个 is not
// one of them: 零零二一个 keeps three and becomes 002一个, while 零二一个 keeps two and stays.
TEST(ChineseReadOutNumberNormalizer, WritesDigitByDigitNumbersAsDigits) {
    expectRewrites(readOut, {
                                {"幺三五七九二四零", "13579240"},
                                {"三八一", "三八一"},
                                {"型号 GT 三五七", "型号 GT 357"},
                                {"GT三五七", "GT三五七"},
                                {"一百二十三", "一百二十三"},
                                {"一二", "一二"},
                                {"百分之零五三", "百分之零五三"},
                                {"他一直三八零", "他一直380"},
                                {"零零二一个", "002一个"},
                                {"零二一个", "零二一个"},
                                {"农历二零二四", "农历二零二四"},
                            });
}

// Month and day are checked separately, so 三月三十二日 gets its month converted although there is no
// day 32. 农历 and 腊月 mark lunar dates, which stay in Han.
TEST(ChineseReadOutNumberNormalizer, WritesMonthsAndDaysAsDigits) {
    expectRewrites(readOut, {
                                {"十二月三十一日", "12月31日"},
                                {"三月三十二日", "3月三十二日"},
                                {"月零五日", "月零五日"},
                                {"五月十号", "5月10号"},
                                {"一月一日", "1月1日"},
                                {"二月二十日", "2月20日"},
                                {"农历八月十五", "农历八月十五"},
                                {"腊月二十三日", "腊月二十三日"},
                            });
}

}  // namespace
}  // namespace orvel::numbers
