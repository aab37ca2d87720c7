/*
 * Checks the pass that turns Chinese number words into digits, with one table of inputs and
 * expected outputs per kind of number. The tables go through cardinal() into expectRewrites, and
 * no test depends on another. Many rows expect the text back unchanged: a numeral is converted
 * only where its neighbours settle the reading, so a new rule has to keep those rows as well.
 */
#include "app/numbers/chinese_cardinal_normalizer.h"

#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

std::string cardinal(const std::string& text) { return ChineseCardinalNormalizer::apply(text); }

// A digit multiplies the unit after it, and 零 only marks a skipped place: 三千零五十 is 3000 + 50 =
// 3050. 两 counts as 2, and a leading 零 adds nothing, so 零三百 gives 300.
TEST(ChineseCardinalNormalizer, WritesQuantitiesAsDigits) {
    expectRewrites(cardinal, {
                                 {"我有二十五个苹果", "我有25个苹果"},
                                 {"三百五十", "350"},
                                 {"一千零一夜", "1001夜"},
                                 {"两千五百", "2500"},
                                 {"三千零五十", "3050"},
                                 {"零三百", "300"},
                                 {"第二十", "第20"},
                             });
}

// In 三百五 the last digit has no unit, and speech means 350 by it rather than 305, so the run stays.
// 一百零十 stays because its 十 lacks a digit in front.
TEST(ChineseCardinalNormalizer, LeavesRunsThatAreNoValidNumber) {
    expectRewrites(cardinal, {
                                 {"三百五", "三百五"},
                                 {"十", "十"},
                                 {"十个", "十个"},
                                 {"一二三", "一二三"},
                                 {"一百零十", "一百零十"},
                                 {"第三", "第三"},
                                 {"第三点", "第三点"},
                             });
}

// The value is divided by its biggest unit, which stays as a word if two decimals are enough:
// 三亿五千万 is 350000000 / 100000000 = 3.5亿. 一万零五十 would need 1.005万 and is written out instead.
TEST(ChineseCardinalNormalizer, KeepsRoundBigUnitsAsWords) {
    expectRewrites(cardinal, {
                                 {"一万五千", "1.5万"},
                                 {"三亿五千万", "3.5亿"},
                                 {"十二万", "12万"},
                                 {"一千万", "1000万"},
                                 {"三十万八千", "30.8万"},
                                 {"一万二千三百", "1.23万"},
                                 {"一万零五百", "1.05万"},
                                 {"一万零五十", "10050"},  // not a whole hundredth of the unit
                             });
}

// These runs would parse as numbers, so the exclusions must win over the parser. 八月十五 is held back
// by 中秋 behind it as well as by 农历 before it, and 几 on either side of 十 makes the amount
// approximate.
TEST(ChineseCardinalNormalizer, LeavesFixedPhrasesLunarDatesAndApproximations) {
    expectRewrites(cardinal, {
                                 {"二百五", "二百五"},
                                 {"农历八月十五", "农历八月十五"},
                                 {"八月十五中秋", "八月十五中秋"},
                                 {"五月初五", "五月初五"},
                                 {"十几个", "十几个"},
                                 {"几十个人", "几十个人"},
                             });
}

// 百分之 is spoken before the number but % is written after it, so the rewrite reorders the two. A 点
// with no fraction digit behind it is not consumed: 百分之五点 becomes 5% followed by the untouched 点.
TEST(ChineseCardinalNormalizer, WritesPercentagesAfterTheSpokenPercentWord) {
    expectRewrites(cardinal, {
                                 {"百分之五十", "50%"},
                                 {"百分之三点五", "3.5%"},
                                 {"百分之五点", "5%点"},
                                 {"增长了百分之零", "增长了0%"},
                             });
}

// A bare 三点 may be an hour or the start of a decimal, so it needs a hint: 下午 or 凌晨 in front, an
// hour such as 十五, or 半, 一刻 or 钟 behind. Minutes are padded, 三点五分 giving 3:05, while 三点五 without 分
// stays. 分钟 names a duration and blocks the clock reading.
TEST(ChineseCardinalNormalizer, ReadsClockTimesOnlyWhereTheyAreUnambiguous) {
    expectRewrites(cardinal, {
                                 {"三点", "三点"},
                                 {"下午三点", "下午3点"},
                                 {"十五点", "15点"},
                                 {"三点半", "3点半"},
                                 {"三点一刻", "3点一刻"},
                                 {"三点钟", "3点钟"},
                                 {"三点二十", "3:20"},
                                 {"三点二十分", "3:20"},
                                 {"三点五分", "3:05"},
                                 {"三时十分", "3:10"},
                                 {"三点十分钟", "三点十分钟"},
                                 {"一点儿", "一点儿"},
                                 {"三点五", "三点五"},
                                 {"两点", "两点"},
                                 {"凌晨两点", "凌晨2点"},
                             });
}

// The digit after 星期, 周 or 初 belongs to the day and must be split off before the hour is read.
// Otherwise 星期三十点 would yield 三十 = 30 instead of Wednesday, 10点.
TEST(ChineseCardinalNormalizer, KeepsTheWeekdayDigitBeforeAClockTime) {
    expectRewrites(cardinal, {
                                 {"星期三三点", "星期三3点"},
                                 {"周三三点半", "周三3点半"},
                                 {"星期三十点", "星期三10点"},
                                 {"初三三点", "初三3点"},
                                 {"礼拜天三点", "礼拜天3点"},
                             });
}

// A numeral joins the Latin name before it, or a single letter after it. The space goes after a
// lone letter (B 二 gives B2) but stays after a word (Model 15). A classifier such as 个 or 号 keeps
// the numeral in Han.
TEST(ChineseCardinalNormalizer, WritesDigitsOfProductNames) {
    expectRewrites(cardinal, {
                                 {"A四纸", "A4纸"},
                                 {"XYZ四的", "XYZ4的"},
                                 {"Nova三", "Nova3"},
                                 {"Model 十五", "Model 15"},
                                 {"B 二", "B2"},
                                 {"A一个", "A一个"},
                                 {"AB二号", "AB二号"},
                                 {"三D打印", "3D打印"},
                                 {"三 D打印", "3D打印"},
                                 {"五G网络", "5G网络"},
                                 {"三个G", "三个G"},
                             });
}

// Two fraction digits rule out the clock reading that keeps 三点五 unchanged above. A classifier
// directly behind the decimal, as in 三点一四个, keeps the whole run in Han.
TEST(ChineseCardinalNormalizer, ReadsSpokenDecimals) {
    expectRewrites(cardinal, {
                                 {"三点一四", "3.14"},
                                 {"三点零五", "3.05"},
                                 {"十二点五", "12.5"},
                                 {"零点五", "零点五"},
                                 {"三点一四个", "三点一四个"},
                             });
}

// After 十 the final 一 is the ones digit, so 二十一个 is 21. After 百 it would skip the tens, so the
// number ends at 100 and 一个 remains as a word.
TEST(ChineseCardinalNormalizer, LeavesTheCountingOneWithItsClassifier) {
    expectRewrites(cardinal, {
                                 {"二十一个", "21个"},
                                 {"五十两个", "52个"},
                                 {"一百一个", "100一个"},
                             });
}

TEST(ChineseCardinalNormalizer, ReturnsTextWithoutNumeralsUnchanged) {
    expectRewrites(cardinal, {{"", ""}, {"今天天气很好", "今天天气很好"}, {"hello world", "hello world"}});
}

}  // namespace
}  // namespace orvel::numbers
