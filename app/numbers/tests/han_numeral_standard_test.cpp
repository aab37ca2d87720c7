/*
 * Checks the shared rules that tell other passes which Han numerals to leave alone: lunar dates,
 * fixed phrases and approximate amounts. Positions count characters from splitCharacters, not
 * bytes, and the end is exclusive.
 */
#include "app/numbers/internal/han_numeral_standard.h"

#include <gtest/gtest.h>

namespace orvel::numbers {
namespace {

// Pairs can be compared and printed by the test macros without further help.
std::vector<std::pair<std::size_t, std::size_t>> spans(const std::vector<CharacterRange>& ranges) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& r : ranges) out.emplace_back(r.start, r.end);
    return out;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

// A bare 初五 or 十五中秋 yields nothing because the month is missing. Ranges may overlap: in the last
// case 农历 and 中秋 each claim 八月十五, giving {0, 6} and {2, 8} unmerged.
TEST(HanNumeralStandard, FindsLunarExpressions) {
    struct Case {
        const char* text;
        Spans expected;
    };
    const Case cases[] = {
        {"农历八月十五", {{0, 6}}},
        {"腊月二十三", {{0, 5}}},
        {"八月十五中秋", {{0, 6}}},
        {"十五中秋", {}},
        {"五月初五", {{0, 4}}},
        {"初五", {}},
        {"甲子年三月", {{0, 5}}},
        {"甲子", {}},
        {"农历八月十五中秋", {{0, 6}, {2, 8}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spans(HanNumeralStandard::lunarRanges(splitCharacters(c.text))), c.expected) << c.text;
    }
}

TEST(HanNumeralStandard, FindsFixedPhrases) {
    EXPECT_EQ(spans(HanNumeralStandard::fixedRanges(splitCharacters("他是个二百五"))), (Spans{{3, 6}}));
    EXPECT_EQ(spans(HanNumeralStandard::fixedRanges(splitCharacters("三七二十一"))), (Spans{{0, 5}}));
    // Adjacent repeats give separate ranges.
    EXPECT_EQ(spans(HanNumeralStandard::fixedRanges(splitCharacters("二百五二百五"))), (Spans{{0, 3}, {3, 6}}));
}

// The two indices enclose the numeral without 几, which may stand right after it, as in 十几, or
// right before it, as in 几十.
TEST(HanNumeralStandard, TellsApproximateNumbers) {
    EXPECT_TRUE(HanNumeralStandard::isApproximate(splitCharacters("十几个"), 0, 1));
    EXPECT_TRUE(HanNumeralStandard::isApproximate(splitCharacters("二十几岁"), 0, 2));
    EXPECT_TRUE(HanNumeralStandard::isApproximate(splitCharacters("几十个"), 1, 2));
    EXPECT_FALSE(HanNumeralStandard::isApproximate(splitCharacters("十个"), 0, 1));
}

}  // namespace
}  // namespace orvel::numbers
