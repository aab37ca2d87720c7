/*
 * Turns learned-word figures into chart geometry and captions: counts become fractions of a turn,
 * a pointer position is mapped back to such a fraction, and chips are wrapped into rows. Nothing
 * is kept between calls, so `kindAt` has to be given the slices that were drawn. The two flow
 * layout functions repeat one wrapping rule, and a change to it must be made in both or the
 * measured height no longer fits the placed rows.
 */
#include "app/mainwindow/learned_chart_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/mainwindow/home_format.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

namespace orvel::mainwindow {

std::vector<DonutSlice> LearnedDonut::slices(const std::vector<LearnedStats::Share>& composition) {
    std::int64_t total = 0;
    for (const auto& share : composition) total += share.count;
    // At least 1, so an all-zero composition gives empty slices instead of a division by zero.
    const double divisor = static_cast<double>(std::max<std::int64_t>(total, 1));
    std::vector<DonutSlice> parts;
    std::int64_t before = 0;
    for (const auto& share : composition) {
        // Taken from the integer running count, so rounding does not build up: counts 3 and 1 give
        // 0 to 0.75 and 0.75 to 1.
        const double start = static_cast<double>(before) / divisor;
        parts.push_back({share.kind, share.count, start, start + static_cast<double>(share.count) / divisor});
        before += share.count;
    }
    return parts;
}

std::optional<LearnedWordKind> LearnedDonut::kindAt(double x, double y, double width, double height,
                                                    const std::vector<DonutSlice>& parts) {
    const double radius = std::min(width, height) / 2;
    const double dx = x - width / 2, dy = y - height / 2;
    const double r = std::hypot(dx, dy);
    if (r > radius || r < kInnerRadiusRatio * radius) return std::nullopt;
    // `atan2` is 0 at the right and, with y downwards, grows clockwise; the added quarter turn
    // puts 0 at the top. The right edge gives 0.25, while the upper left diagonal gives -0.125 and
    // wraps to 0.875.
    double fraction = (std::atan2(dy, dx) + std::numbers::pi / 2) / (2 * std::numbers::pi);
    if (fraction < 0) fraction += 1;
    for (const auto& part : parts)
        if (part.start <= fraction && fraction < part.end) return part.kind;
    return std::nullopt;
}

double LearnedMonthBars::barHeight(std::int64_t count, const std::vector<LearnedStats::Month>& months) {
    std::int64_t peak = 1;
    for (const auto& month : months) peak = std::max(peak, month.count);
    // With a peak of 8, a count of 2 is 18 points high; a count of 0 still shows the minimum.
    return std::max(kMinBarHeight, static_cast<double>(count) * kMaxBarHeight / static_cast<double>(peak));
}

std::string LearnedMonthBars::help(const LearnedStats::Month& month) {
    std::string text = text::fill(text::txn("{0} new word", "{0} new words", month.count),
                                  {text::InterfaceFormat::integer(month.count)});
    if (month.isCurrent) text += " · " + text::tx("This month so far");
    return text;
}

std::string LearnedMonthBars::label(const LearnedStats::Month& month) {
    // A day well inside the month: the calendar that found its start may keep another zone than this
    // process's own.
    return text::InterfaceFormat::monthAbbreviation(month.start + std::chrono::days(14));
}

LearnedFlowLayout::Size LearnedFlowLayout::sizeThatFits(std::optional<double> width, const std::vector<Size>& items,
                                                        double spacing) {
    const double available = width.value_or(std::numeric_limits<double>::infinity());
    double x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const Size& item : items) {
        // `x` already includes the spacing after the previous item: at width 100 and spacing 8,
        // items of 60 and 40 need 108 and wrap. The `x > 0` test keeps an overwide first item from
        // leaving an empty row above it.
        if (x > 0 && x + item.width > available) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        widest = std::max(widest, x + item.width);
        x += item.width + spacing;
        rowHeight = std::max(rowHeight, item.height);
    }
    return {std::min(available, widest), y + rowHeight};
}

std::vector<FlowItemPlacement> LearnedFlowLayout::place(double minX, double minY, double maxX,
                                                        const std::vector<Size>& items, double spacing) {
    std::vector<FlowItemPlacement> placed;
    double x = minX, y = minY, rowHeight = 0;
    for (const Size& item : items) {
        if (x > minX && x + item.width > maxX) {
            y += rowHeight + spacing;
            x = minX;
            rowHeight = 0;
        }
        placed.push_back({x, y});
        x += item.width + spacing;
        rowHeight = std::max(rowHeight, item.height);
    }
    return placed;
}

}  // namespace orvel::mainwindow
