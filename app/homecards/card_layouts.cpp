/*
 * Computes the geometry, wording and animation values for home cards, working from numbers and
 * sizes without drawing anything. The flow layout breaks children into rows once in rows(), and
 * both its measuring and its placing build on that, so they agree when given the same width. The
 * sheet layout likewise pairs a height with the child tops inside it. Resting tilt feeds the pose,
 * which blends a card between lying in the hand and being raised. Nothing here changes stored
 * state; each result follows from the arguments and the object's own fields.
 */
#include "app/homecards/card_layouts.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace orvel::homecards {

// Fills rows greedily in child order. With width 100, spacing 10 and children 40, 40 and 30 wide,
// the second ends at 90 and fits, while the third would end at 130 and opens a new row. The
// spacing after a row's last child never counts against the width, and a child wider than the
// width still gets a row.
std::vector<std::vector<std::size_t>> HomeCardFlowLayout::rows(const std::vector<LayoutSize>& children,
                                                               double width) const {
    std::vector<std::vector<std::size_t>> out;
    double x = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (out.empty() || (x + children[i].width > width && !out.back().empty())) {
            out.emplace_back();
            x = 0;
        }
        out.back().push_back(i);
        x += children[i].width + spacing;
    }
    return out;
}

LayoutSize HomeCardFlowLayout::sizeThatFits(const std::vector<LayoutSize>& children,
                                            std::optional<double> width) const {
    // Without a width nothing can exceed infinity, so all children land in one row and the natural
    // width comes back.
    const auto laid = rows(children, width.value_or(INFINITY));
    double height = 0, widest = 0;
    for (const auto& row : laid) {
        double tallest = 0, rowWidth = 0;
        for (std::size_t i : row) {
            tallest = std::max(tallest, children[i].height);
            rowWidth += children[i].width;
        }
        // rows() never returns an empty row, so this unsigned subtraction cannot wrap.
        rowWidth += spacing * (row.size() - 1);
        height += tallest;
        widest = std::max(widest, rowWidth);
    }
    if (!laid.empty()) height += spacing * (laid.size() - 1);
    return {width.value_or(widest), height};
}

// Results are indexed like the children. Those sharing a row align at their tops, and the tallest
// sets where the next row starts.
std::vector<LayoutPoint> HomeCardFlowLayout::place(const std::vector<LayoutSize>& children, double width) const {
    std::vector<LayoutPoint> out(children.size());
    double y = 0;
    for (const auto& row : rows(children, width)) {
        double x = 0, tallest = 0;
        for (std::size_t i : row) {
            out[i] = {x, y};
            x += children[i].width + spacing;
            tallest = std::max(tallest, children[i].height);
        }
        y += tallest + spacing;
    }
    return out;
}

double HomeCardSheetLayout::height(const std::vector<double>& childHeights) const {
    double sum = 0;
    for (double h : childHeights) sum += h;
    if (childHeights.size() >= 2) sum += gapAboveLast;
    return std::max(minHeight, sum);
}

// With two or more children the last is pinned to the bottom edge, so spare height collects above
// it: heights 100 and 40 in bounds of 200 give tops 0 and 160. A lone child stays at the top.
std::vector<double> HomeCardSheetLayout::tops(const std::vector<double>& childHeights, double boundsHeight) const {
    std::vector<double> out;
    double y = 0;
    for (std::size_t i = 0; i < childHeights.size(); ++i) {
        const bool last = childHeights.size() >= 2 && i + 1 == childHeights.size();
        out.push_back(last ? boundsHeight - childHeights[i] : y);
        y += childHeights[i];
    }
    return out;
}

double HomeCardMetrics::tilt(std::size_t position) {
    static constexpr double tilts[] = {-5, -1.5, 2, 5.5};
    // Cards from the fourth on share the last tilt.
    return tilts[std::min<std::size_t>(position, 3)];
}

double HomeCardMetrics::handWidth(std::size_t cards) {
    // Zero must leave early, because cards - 1 is unsigned and would wrap.
    if (cards == 0) return 2 * kMargin;
    return 2 * kMargin + kCardWidth + (cards - 1) * (kCardWidth - kOverlap);
}

std::string HomeCardText::title(const HomeCardKind& kind, const std::string& locale) {
    switch (kind.kase) {
        case HomeCardKind::Case::milestone:
            return text::fill(text::txn("{0} word spoken", "{0} words spoken", kind.value),
                              {orvel::text::InterfaceFormat::integer(kind.value, locale)});
        case HomeCardKind::Case::questions: return text::tx("3 quick questions");
        case HomeCardKind::Case::bugReport: return text::tx("Report a bug");
    }
    return {};
}

// Stays out of the interface text lookup, so the name is the same in every language.
std::string HomeCardText::logName(const HomeCardKind& kind) {
    switch (kind.kase) {
        case HomeCardKind::Case::milestone: return "milestone(words: " + std::to_string(kind.value) + ")";
        case HomeCardKind::Case::questions: return "questions(round: " + std::to_string(kind.value) + ")";
        case HomeCardKind::Case::bugReport: return "bugReport";
    }
    return {};
}

std::string MilestoneShareText::savedLine(std::optional<double> seconds) {
    if (!seconds || *seconds < 60) return text::tx("Transcribed on my own computer.");
    // Part hours and minutes are dropped: 7199 seconds reads as 1 hour, 3599 as 59 minutes. The
    // check above keeps the minutes at 1 or more.
    const auto hours = static_cast<long long>(*seconds / 3600);
    if (hours >= 1)
        return text::fill(text::txn("{0} hour of typing saved. Transcribed on my own computer.",
                                    "{0} hours of typing saved. Transcribed on my own computer.", hours),
                          {std::to_string(hours)});
    const auto minutes = static_cast<long long>(*seconds / 60);
    return text::fill(text::txn("{0} minute of typing saved. Transcribed on my own computer.",
                                "{0} minutes of typing saved. Transcribed on my own computer.", minutes),
                      {std::to_string(minutes)});
}

double CubicTiming::value(double time) const {
    // Written as a negation so that NaN also gives 0.
    if (!(time > 0)) return 0;
    if (time >= 1) return 1;
    const double t = time;
    const auto bezier = [](double a, double b, double u) {
        // The curve's ends are fixed at 0 and 1, so only the two control values are passed in.
        const double v = 1 - u;
        return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
    };
    // The curve's x grows with its parameter (control x within 0…1): bisect for the parameter.
    double low = 0, high = 1, u = t;
    // Sixty halvings shrink the interval to 2^-60, a fixed cost with no tolerance to tune.
    for (int i = 0; i < 60; ++i) {
        u = (low + high) / 2;
        (bezier(x1, x2, u) < t ? low : high) = u;
    }
    return bezier(y1, y2, (low + high) / 2);
}

HomeCardPose HomeCardPose::at(std::size_t position, double raised) {
    // Values outside 0 to 1 are held at the ends. Halfway up, the first card's tilt of -5 becomes
    // -2.5.
    const double r = std::clamp(raised, 0.0, 1.0);
    const auto mix = [r](double rest, double up) { return rest + (up - rest) * r; };
    HomeCardPose pose;
    pose.rotation = mix(HomeCardMetrics::tilt(position), 0);
    pose.offset = mix(HomeCardMetrics::kRestingDrop, -HomeCardMetrics::kRaisedLift);
    pose.shadowOpacity[0] = mix(0.06, 0.08);
    pose.shadowBlur[0] = mix(1, 2);
    pose.shadowDrop[0] = mix(1, 2);
    pose.shadowOpacity[1] = mix(0.07, 0.14);
    pose.shadowBlur[1] = mix(7, 13);
    pose.shadowDrop[1] = mix(6, 14);
    return pose;
}

// Corners are relative to the card's centre, in the order they go round its edge.
std::vector<LayoutPoint> HomeCardTurning::corners(LayoutSize size) const {
    // The front, turned half round on a card standing at angle a, looks like a card at a + 180°.
    const double degrees = showsFront() ? angle() + 180 : angle();
    const double radians = degrees * std::numbers::pi / 180;
    // The eye stands at the larger side divided by the perspective in front of the card's centre.
    const double eye = std::max(size.width, size.height) / kPerspective;
    const double s = scale();
    std::vector<LayoutPoint> out;
    for (const auto& [x, y] :
         {std::pair{-size.width / 2, -size.height / 2}, std::pair{size.width / 2, -size.height / 2},
          std::pair{size.width / 2, size.height / 2}, std::pair{-size.width / 2, size.height / 2}}) {
        const double depth = x * std::sin(radians);  // towards the eye when positive
        // Nearer points look larger: a depth of a fifth of the eye distance gives 1.25. Depth is
        // at most half the width, so the divisor stays positive while kPerspective is below 2.
        const double w = eye / (eye - depth);
        out.push_back({x * std::cos(radians) * w * s, y * w * s});
    }
    return out;
}

}  // namespace orvel::homecards
