// The toolkit-free geometry of the card views and the milestone picture's typing-time line.
#include <gtest/gtest.h>

#include "app/homecards/card_layouts.h"

namespace orvel::homecards {
namespace {

TEST(HomeCardFlowLayout, WrapsCountingTheTrailingSpacing) {
    const HomeCardFlowLayout flow{6};
    const std::vector<LayoutSize> chips = {{40, 20}, {40, 24}, {30, 20}};
    EXPECT_EQ(flow.rows(chips, 100), (std::vector<std::vector<std::size_t>>{{0, 1}, {2}}));
    EXPECT_EQ(flow.sizeThatFits(chips, 100), (LayoutSize{100, 24 + 6 + 20}));
    EXPECT_EQ(flow.sizeThatFits(chips, std::nullopt), (LayoutSize{40 + 6 + 40 + 6 + 30, 24}));
    EXPECT_EQ(flow.place(chips, 100), (std::vector<LayoutPoint>{{0, 0}, {46, 0}, {0, 30}}));
    // A chip wider than the width stands alone and keeps its width.
    EXPECT_EQ(flow.rows({{10, 5}, {300, 5}, {10, 5}}, 100), (std::vector<std::vector<std::size_t>>{{0}, {1}, {2}}));
    EXPECT_EQ(flow.sizeThatFits({}, std::nullopt), (LayoutSize{0, 0}));
}

TEST(HomeCardSheetLayout, StacksWithTheLastPieceOnTheBottomEdge) {
    const HomeCardSheetLayout sheet;
    struct Case {
        std::vector<double> heights;
        double height;
        std::vector<double> tops;
    };
    const Case cases[] = {
        {{40, 100, 30}, 338, {0, 40, 308}},             // short: minimum height, last on the bottom
        {{200, 150, 30}, 398, {0, 200, 368}},           // tall: exactly 18 above the last
        {{50}, 338, {0}},                               // a lone piece sits at the top, no gap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sheet.height(c.heights), c.height);
        EXPECT_EQ(sheet.tops(c.heights, c.height), c.tops);
    }
}

TEST(HomeCardMetrics, TiltsAndWidths) {
    EXPECT_EQ(HomeCardMetrics::tilt(0), -5);
    EXPECT_EQ(HomeCardMetrics::tilt(3), 5.5);
    EXPECT_EQ(HomeCardMetrics::tilt(7), 5.5);
    EXPECT_EQ(HomeCardMetrics::handWidth(4) - 2 * HomeCardMetrics::kMargin, 538);
    EXPECT_EQ(HomeCardMetrics::cardLeft(1) - HomeCardMetrics::cardLeft(0), 130);
}

TEST(HomeCardText, TitlesAndLogNames) {
    EXPECT_EQ(HomeCardText::title(HomeCardKind::milestone(100000), "en"), "100,000 words spoken");
    EXPECT_EQ(HomeCardText::title(HomeCardKind::questions(1), "en"), "3 quick questions");
    EXPECT_EQ(HomeCardText::logName(HomeCardKind::milestone(10000)), "milestone(words: 10000)");
    EXPECT_EQ(HomeCardText::logName(HomeCardKind::bugReport()), "bugReport");
}

TEST(MilestoneShareText, SavedLine) {
    const std::pair<std::optional<double>, std::string> cases[] = {
        {std::nullopt, "Transcribed on my Mac."},
        {0, "Transcribed on my Mac."},
        {59.9, "Transcribed on my Mac."},
        {60, "1 minutes of typing saved. Transcribed on my Mac."},
        {3599, "59 minutes of typing saved. Transcribed on my Mac."},
        {3600, "1 hours of typing saved. Transcribed on my Mac."},
        {86400, "24 hours of typing saved. Transcribed on my Mac."},
    };
    for (const auto& [seconds, line] : cases) EXPECT_EQ(MilestoneShareText::savedLine(seconds), line);
}

}  // namespace
}  // namespace orvel::homecards
