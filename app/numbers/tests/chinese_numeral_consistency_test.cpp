/*
 * Covers three helpers that work around the number passes: one brings Han quantities into line
 * with digit quantities nearby, one repairs a decimal that was cut between two pieces of text, and
 * one reports durations too large to be plausible. The first returns rewritten text, while the
 * other two return an optional result that is empty when there is nothing to do. The tests share
 * no state.
 */
#include "app/numbers/chinese_numeral_consistency.h"

#include "app/numbers/chinese_numeral_orphan_rejoin.h"
#include "app/numbers/giant_expansion_marker.h"
#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

std::string consistent(const std::string& text) { return ChineseNumeralConsistency::apply(text); }

// The digit quantity may stand before or after the Han one, since 三个人 changes because of the later
// 20元. A year is read digit by digit, so 二零二四年 gives 2024.
TEST(ChineseNumeralConsistency, WritesSmallQuantitiesAndYearsAsDigitsBesideADigitQuantity) {
    expectRewrites(consistent, {
                                   {"买了3个苹果和五个梨", "买了3个苹果和5个梨"},
                                   {"三个人花了20元", "3个人花了20元"},
                                   {"十个人有3个", "10个人有3个"},
                                   {"他五天跑了10公里", "他5天跑了10公里"},
                                   {"三小时跑了5公里", "3小时跑了5公里"},
                                   {"会议在二零二四年召开，共有150人", "会议在2024年召开，共有150人"},
                               });
}

// Not every digit is a trigger: a decimal, a version number or a digit glued to a Latin name says
// nothing about how quantities are written here, so 五个 stays.
TEST(ChineseNumeralConsistency, ChangesNothingWithoutADigitQuantity) {
    expectRewrites(consistent, {
                                   {"三个人", "三个人"},
                                   {"3.5 有五个", "3.5 有五个"},
                                   {"XYZ4有五个", "XYZ4有五个"},
                                   {"version 1.2.3 有五个", "version 1.2.3 有五个"},
                                   {"五个在3.5", "五个在3.5"},
                               });
}

// A digit followed by a classifier is not enough, because the characters around it can claim
// either one. In 五天气 the 天 starts the word 天气, and in 星期五个人 the 五 ends the weekday. 第, 年级, 几 and
// 农历 block the change in the same way.
TEST(ChineseNumeralConsistency, KeepsHanWhereTheDigitIsPartOfAWord) {
    expectRewrites(consistent, {
                                   {"第五个放了10个", "第五个放了10个"},
                                   {"五年级有30人", "五年级有30人"},
                                   {"这五天气很好用了3GB", "这五天气很好用了3GB"},
                                   {"一个和5个", "一个和5个"},
                                   {"有1,000人，三人同意", "有1,000人，三人同意"},
                                   {"五几个 3个", "五几个 3个"},
                                   {"共3.5%，五成", "共3.5%，五成"},
                                   {"星期五个人有3个", "星期五个人有3个"},
                                   {"农历二零二四年有3个", "农历二零二四年有3个"},
                               });
}

// The 5个 on the second line must not reach 三个 on the first. Empty lines and the final newline have
// to survive the splitting and joining.
TEST(ChineseNumeralConsistency, TreatsEachLineOnItsOwn) {
    EXPECT_EQ(consistent("三个\n二个 5个"), "三个\n2个 5个");
    EXPECT_EQ(consistent("\n\n二个 5个\n"), "\n\n2个 5个\n");
}

// The stray dot at the end of the first piece is dropped and the leading digits of the second are
// pulled over: 三点. plus 一四米 gives 3.14, and 米 is left as the remainder.
TEST(ChineseNumeralOrphanRejoin, JoinsADecimalCutAtASeam) {
    const auto repair = ChineseNumeralOrphanRejoin::rejoin("长度是三点.", "一四米");
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(repair.has_value());
    EXPECT_EQ(repair->old, "长度是三点.");
    EXPECT_EQ(repair->replacement, "长度是3.14");
    EXPECT_EQ(repair->remainder, "米");

    // When the digits use up the whole second piece, the repair still succeeds and leaves an empty
    // remainder.
    const auto whole = ChineseNumeralOrphanRejoin::rejoin("长度是三点.", "五");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->replacement, "长度是3.5");
    EXPECT_EQ(whole->remainder, "");
}

// A repair needs an ASCII dot after a single-digit 点 and a digit at the start of the next piece. A
// full stop 。, 十三点 or an empty piece on either side gives no result.
TEST(ChineseNumeralOrphanRejoin, LeavesEverythingElse) {
    EXPECT_FALSE(ChineseNumeralOrphanRejoin::rejoin("长度是三点。", "一四米"));
    EXPECT_FALSE(ChineseNumeralOrphanRejoin::rejoin("现在十三点.", "一四米"));
    EXPECT_FALSE(ChineseNumeralOrphanRejoin::rejoin("长度是三点.", "米"));
    EXPECT_FALSE(ChineseNumeralOrphanRejoin::rejoin("", "一四米"));
    EXPECT_FALSE(ChineseNumeralOrphanRejoin::rejoin("长度是三点.", ""));
    // The enumeration comma is no stray dot the chain removes: nothing changes, nothing is offered.
    EXPECT_FALSE(ChineseNumeralOrphanRejoin::rejoin("长度是三点、", "五"));
}

// Nine digits before 年 are reported and eight are not. In 3亿日元 the 日 belongs to the currency, so
// no time unit follows the number.
TEST(GiantExpansionMarker, ReportsImplausiblyLargeDurations) {
    auto digits = GiantExpansionMarker::find("活了123456789年");
    ASSERT_TRUE(digits.has_value());
    EXPECT_EQ(digits->matched, "123456789年");
    EXPECT_EQ(digits->follower, "年");
    EXPECT_TRUE(digits->expanded);

    auto yi = GiantExpansionMarker::find("等了3亿天");
    ASSERT_TRUE(yi.has_value());
    EXPECT_EQ(yi->matched, "3亿天");
    EXPECT_EQ(yi->follower, "天");

    // Expanded is false here because the number still stands in Han characters, unlike the run of
    // digits in the first case.
    auto han = GiantExpansionMarker::find("三亿年前");
    ASSERT_TRUE(han.has_value());
    EXPECT_EQ(han->matched, "三亿年");
    EXPECT_FALSE(han->expanded);

    EXPECT_FALSE(GiantExpansionMarker::find("3亿日元"));
    EXPECT_FALSE(GiantExpansionMarker::find("12345678年"));
}

}  // namespace
}  // namespace orvel::numbers
