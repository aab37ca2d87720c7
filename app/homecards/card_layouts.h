// The geometry of the card views, free of any toolkit: the chips' wrapping rows, the sheet's stack
// with its last piece on the bottom edge, the hand's card placement, and the milestone picture's
// typing-time line.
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

struct HomeCardText {
    static std::string title(const HomeCardKind& kind, const std::string& locale);
    // "milestone(words: 10000)", "questions(round: 1)", "bugReport".
    static std::string logName(const HomeCardKind& kind);
};

struct MilestoneShareText {
    static std::string savedLine(std::optional<double> seconds);
};

}  // namespace orvel::homecards
