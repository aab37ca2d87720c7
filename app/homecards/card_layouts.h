// The geometry of the card views, free of any toolkit: the chips' wrapping rows, the sheet's stack
// with its last piece on the bottom edge, the hand's card placement and its animated raise, the
// opened card's turn, and the milestone picture's typing-time line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/homecards/home_card_deck.h"

namespace orvel::homecards {

struct LayoutSize {
    double width = 0;
    double height = 0;
    bool operator==(const LayoutSize&) const = default;
};

struct LayoutPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LayoutPoint&) const = default;
};

struct HomeCardFlowLayout {
    double spacing = 6;
    // Rows of child indices; a child wider than the width stands alone on its row.
    std::vector<std::vector<std::size_t>> rows(const std::vector<LayoutSize>& children, double width) const;
    LayoutSize sizeThatFits(const std::vector<LayoutSize>& children, std::optional<double> width) const;
    // Top-leading corners relative to the bounds' origin.
    std::vector<LayoutPoint> place(const std::vector<LayoutSize>& children, double width) const;
};

struct HomeCardSheetLayout {
    double minHeight = 338;
    double gapAboveLast = 18;
    static constexpr double kDefaultWidth = 440;
    double height(const std::vector<double>& childHeights) const;
    // Tops of the children within bounds of `boundsHeight`: stacked, the last on the bottom edge.
    std::vector<double> tops(const std::vector<double>& childHeights, double boundsHeight) const;
};

struct HomeCardMetrics {
    static constexpr double kCardWidth = 148;
    static constexpr double kCardHeight = 188;
    static constexpr double kOverlap = 18;
    static constexpr double kMargin = 26;
    static constexpr double kHandHeight = 96;
    static constexpr double kRestingDrop = 10;
    static constexpr double kRaisedLift = 104;
    static constexpr double kCornerRadius = 14;
    static double tilt(std::size_t position);
    // The left edge of the card at `position`, from the hand's left edge.
    static double cardLeft(std::size_t position) { return kMargin + position * (kCardWidth - kOverlap); }
    static double handWidth(std::size_t cards);
};

// A cubic timing curve through (0, 0), two control points and (1, 1), as animation curves are given.
struct CubicTiming {
    double x1, y1, x2, y2;
    // The eased progress at `time` (0…1, clamped).
    double value(double time) const;
    static CubicTiming easeOut() { return {0, 0, 0.58, 1}; }
};

// How far a hand card stands between resting (0) and raised (1): rotation, vertical offset and
// shadows change together.
struct HomeCardPose {
    double rotation = 0;  // degrees, clockwise on screen
    double offset = 0;    // downward, from the hand's top edge
    double shadowOpacity[2] = {0, 0};
    double shadowBlur[2] = {0, 0};
    double shadowDrop[2] = {0, 0};
    static HomeCardPose at(std::size_t position, double raised);
    static constexpr double kRaiseSeconds = 0.16;
};

// One moment of the opened card's turn from its front (small) to its back (full size), drawn from
// a single number, the turn's progress.
struct HomeCardTurning {
    static constexpr double kSeconds = 0.52;
    static constexpr double kStartScale = 0.42;
    static constexpr double kPerspective = 11.0 / 35.0;
    static CubicTiming timing() { return {0.3, 0.7, 0.2, 1.0}; }

    double progress = 0;
    // The turn about the vertical axis: −180° at the start, −90° halfway, 0° at the end.
    double angle() const { return (1 - progress) * -180; }
    // The front shows while the card stands more than 90° away; from −90° on, the back does.
    bool showsFront() const { return angle() < -90; }
    double backOpacity() const { return showsFront() ? 0 : 1; }
    double scale() const { return kStartScale + (1 - kStartScale) * progress; }
    // The four corners (top-left, top-right, bottom-right, bottom-left) of the visible side of a card
    // of `size`, relative to the card's centre, after the turn, the perspective and the scale. The
    // front is itself turned half round, so it always reads the right way.
    std::vector<LayoutPoint> corners(LayoutSize size) const;
};

struct HomeCardText {
    // `locale` empty: the interface language's.
    static std::string title(const HomeCardKind& kind, const std::string& locale = {});
    // "milestone(words: 10000)", "questions(round: 1)", "bugReport".
    static std::string logName(const HomeCardKind& kind);
};

struct MilestoneShareText {
    static std::string savedLine(std::optional<double> seconds);
};

}  // namespace orvel::homecards
