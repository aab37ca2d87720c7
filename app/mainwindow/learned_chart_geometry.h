// The arithmetic of the learned-words charts: donut slices and which slice a point is on, the month
// bars' heights, and the wrapping layout of the word chips. Sizes in points, y growing downwards.
#pragma once

#include <optional>
#include <vector>

#include "app/mainwindow/learned_stats.h"

namespace orvel::mainwindow {

struct DonutSlice {
    LearnedWordKind kind;
    std::int64_t count = 0;
    double start = 0;  // fractions of a full turn, clockwise from the top
    double end = 0;
    bool operator==(const DonutSlice&) const = default;
};

struct LearnedDonut {
    static constexpr double kInnerRadiusRatio = 0.65;
    static std::vector<DonutSlice> slices(const std::vector<LearnedStats::Share>& composition);
    // The kind whose ring segment holds the point, in a chart of width x height.
    static std::optional<LearnedWordKind> kindAt(double x, double y, double width, double height,
                                                 const std::vector<DonutSlice>& parts);
};

struct LearnedMonthBars {
    static constexpr double kMaxBarHeight = 72;
    static constexpr double kMinBarHeight = 2;
    static double barHeight(std::int64_t count, const std::vector<LearnedStats::Month>& months);
    // "12 new words", and " · This month so far" for the current month.
    static std::string help(const LearnedStats::Month& month);
    // The month's abbreviated name in the interface language ("Dec").
    static std::string label(const LearnedStats::Month& month);
};

struct FlowItemPlacement {
    double x = 0, y = 0;
    bool operator==(const FlowItemPlacement&) const = default;
};

struct LearnedFlowLayout {
    struct Size {
        double width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    // Rows aligned leading and top; an item wider than the width gets a row of its own. Width none:
    // unbounded.
    static Size sizeThatFits(std::optional<double> width, const std::vector<Size>& items, double spacing);
    static std::vector<FlowItemPlacement> place(double minX, double minY, double maxX, const std::vector<Size>& items,
                                                double spacing);
};

}  // namespace orvel::mainwindow
