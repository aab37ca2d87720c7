// The toolkit-free geometry of the card views and the milestone picture's typing-time line.
#include <gtest/gtest.h>

#include "app/homecards/card_layouts.h"
#include "app/text/interface_text.h"
#include "testsupport/interface_language.h"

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
        {{40, 100, 30}, 338, {0, 40, 308}},    // short: minimum height, last on the bottom
        {{200, 150, 30}, 398, {0, 200, 368}},  // tall: exactly 18 above the last
        {{50}, 338, {0}},                      // a lone piece sits at the top, no gap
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

TEST(CubicTiming, FollowsItsControlPoints) {
    const auto turn = HomeCardTurning::timing();
    // At the curve's parameter 0.5 it stands at (0.3125, 0.7625).
    EXPECT_NEAR(turn.value(0.3125), 0.7625, 1e-9);
    EXPECT_EQ(turn.value(0), 0);
    EXPECT_EQ(turn.value(1), 1);  // exactly: the animations end on it
    EXPECT_EQ(turn.value(-2), 0);
    EXPECT_EQ(turn.value(7), 1);
    const CubicTiming linear{1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3};
    for (double t : {0.1, 0.45, 0.9}) EXPECT_NEAR(linear.value(t), t, 1e-9);
    double last = 0;
    for (int i = 1; i <= 100; ++i) {
        const double v = CubicTiming::easeOut().value(i / 100.0);
        EXPECT_GT(v, last);
        last = v;
    }
}

TEST(HomeCardPose, MovesRotationOffsetAndShadowsTogether) {
    const auto resting = HomeCardPose::at(3, 0);
    EXPECT_EQ(resting.rotation, 5.5);
    EXPECT_EQ(resting.offset, 10);
    EXPECT_EQ(resting.shadowBlur[1], 7);
    const auto raised = HomeCardPose::at(3, 1);
    EXPECT_EQ(raised.rotation, 0);
    EXPECT_EQ(raised.offset, -104);
    EXPECT_EQ(raised.shadowOpacity[1], 0.14);
    EXPECT_EQ(raised.shadowDrop[1], 14);
    const auto half = HomeCardPose::at(0, 0.5);
    EXPECT_DOUBLE_EQ(half.rotation, -2.5);
    EXPECT_DOUBLE_EQ(half.offset, -47);
    EXPECT_EQ(HomeCardPose::at(9, 0).rotation, 5.5);  // past the fourth card the tilt stays
}

TEST(HomeCardTurning, GrowsAndTurnsFromFrontToBack) {
    const LayoutSize sheet{440, 400};
    const auto width = [](const std::vector<LayoutPoint>& c) { return c[1].x - c[0].x; };
    const auto leftHeight = [](const std::vector<LayoutPoint>& c) { return c[3].y - c[0].y; };
    const auto rightHeight = [](const std::vector<LayoutPoint>& c) { return c[2].y - c[1].y; };

    struct Moment {
        double progress, angle, scale;
        bool front;
    };
    for (const auto& m : {Moment{0, -180, 0.42, true}, Moment{0.25, -135, 0.565, true}, Moment{0.5, -90, 0.71, false},
                          Moment{0.75, -45, 0.855, false}, Moment{1, 0, 1, false}}) {
        const HomeCardTurning t{m.progress};
        EXPECT_DOUBLE_EQ(t.angle(), m.angle) << m.progress;
        EXPECT_DOUBLE_EQ(t.scale(), m.scale) << m.progress;
        EXPECT_EQ(t.showsFront(), m.front) << m.progress;
        EXPECT_EQ(t.backOpacity(), m.front ? 0 : 1) << m.progress;
    }
    // The start: the front, full face, at 42 %; the end: the back, exactly the sheet.
    const auto start = HomeCardTurning{0}.corners(sheet);
    EXPECT_NEAR(width(start), 0.42 * 440, 1e-9);
    EXPECT_NEAR(leftHeight(start), 0.42 * 400, 1e-9);
    EXPECT_NEAR(rightHeight(start), 0.42 * 400, 1e-9);
    const auto end = HomeCardTurning{1}.corners(sheet);
    EXPECT_NEAR(end[0].x, -220, 1e-9);
    EXPECT_NEAR(end[0].y, -200, 1e-9);
    EXPECT_NEAR(end[2].x, 220, 1e-9);
    EXPECT_NEAR(end[2].y, 200, 1e-9);
    // Halfway the card stands edge-on.
    EXPECT_NEAR(width(HomeCardTurning{0.5}.corners(sheet)), 0, 1e-9);
    // On the way, the card is foreshortened and its near edge is the taller one.
    for (double p : {0.25, 0.75}) {
        const auto c = HomeCardTurning{p}.corners(sheet);
        const double s = HomeCardTurning{p}.scale();
        EXPECT_LT(width(c), 440 * s * 0.75) << p;
        EXPECT_GT(width(c), 0) << p;
        EXPECT_NE(leftHeight(c), rightHeight(c)) << p;
    }
    // One edge stays the far one throughout; at the half it passes behind the centre, so the
    // shorter side moves from one side of the screen to the other without a jump in size.
    const auto before = HomeCardTurning{0.49}.corners(sheet), after = HomeCardTurning{0.51}.corners(sheet);
    EXPECT_NE(leftHeight(before) > rightHeight(before), leftHeight(after) > rightHeight(after));
    EXPECT_NEAR(std::max(leftHeight(before), rightHeight(before)), std::max(leftHeight(after), rightHeight(after)), 8);
}

TEST(HomeCardText, TitlesAndLogNames) {
    EXPECT_EQ(HomeCardText::title(HomeCardKind::milestone(100000), "en"), "100,000 words spoken");
    EXPECT_EQ(HomeCardText::title(HomeCardKind::questions(1), "en"), "3 quick questions");
    EXPECT_EQ(HomeCardText::logName(HomeCardKind::milestone(10000)), "milestone(words: 10000)");
    EXPECT_EQ(HomeCardText::logName(HomeCardKind::bugReport()), "bugReport");
    // The milestone's count follows the chosen interface language, not the desktop's locale, so it
    // reads as the Home page's figures beside it do.
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    ASSERT_TRUE(text::InterfaceText::use(std::string("de"))) << "the build's catalog";
    EXPECT_NE(HomeCardText::title(HomeCardKind::milestone(10000)).find("10.000"), std::string::npos)
        << HomeCardText::title(HomeCardKind::milestone(10000));
}

TEST(MilestoneShareText, SavedLine) {
    const std::pair<std::optional<double>, std::string> cases[] = {
        {std::nullopt, "Transcribed on my own computer."},
        {0, "Transcribed on my own computer."},
        {59.9, "Transcribed on my own computer."},
        {60, "1 minute of typing saved. Transcribed on my own computer."},
        {3599, "59 minutes of typing saved. Transcribed on my own computer."},
        {3600, "1 hour of typing saved. Transcribed on my own computer."},
        {86400, "24 hours of typing saved. Transcribed on my own computer."},
    };
    for (const auto& [seconds, line] : cases) EXPECT_EQ(MilestoneShareText::savedLine(seconds), line);
}

}  // namespace
}  // namespace orvel::homecards
