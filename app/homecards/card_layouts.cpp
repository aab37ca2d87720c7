#include "app/homecards/card_layouts.h"

#include <algorithm>
#include <cmath>

namespace orvel::homecards {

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

LayoutSize HomeCardFlowLayout::sizeThatFits(const std::vector<LayoutSize>& children, std::optional<double> width) const {
    const auto laid = rows(children, width.value_or(INFINITY));
    double height = 0, widest = 0;
    for (const auto& row : laid) {
        double tallest = 0, rowWidth = 0;
        for (std::size_t i : row) {
            tallest = std::max(tallest, children[i].height);
            rowWidth += children[i].width;
        }
        rowWidth += spacing * (row.size() - 1);
        height += tallest;
        widest = std::max(widest, rowWidth);
    }
    if (!laid.empty()) height += spacing * (laid.size() - 1);
    return {width.value_or(widest), height};
}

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
    return tilts[std::min<std::size_t>(position, 3)];
}

double HomeCardMetrics::handWidth(std::size_t cards) {
    if (cards == 0) return 2 * kMargin;
    return 2 * kMargin + kCardWidth + (cards - 1) * (kCardWidth - kOverlap);
}

std::string HomeCardText::title(const HomeCardKind& kind, const std::string& locale) {
    switch (kind.kase) {
    case HomeCardKind::Case::milestone: return InterfaceFormat::number(kind.value, locale) + " words spoken";
    case HomeCardKind::Case::questions: return "3 quick questions";
    case HomeCardKind::Case::bugReport: return "Report a bug";
    }
    return {};
}

std::string HomeCardText::logName(const HomeCardKind& kind) {
    switch (kind.kase) {
    case HomeCardKind::Case::milestone: return "milestone(words: " + std::to_string(kind.value) + ")";
    case HomeCardKind::Case::questions: return "questions(round: " + std::to_string(kind.value) + ")";
    case HomeCardKind::Case::bugReport: return "bugReport";
    }
    return {};
}

std::string MilestoneShareText::savedLine(std::optional<double> seconds) {
    if (!seconds || *seconds < 60) return "Transcribed on my Mac.";
    const auto hours = static_cast<long long>(*seconds / 3600);
    if (hours >= 1) return std::to_string(hours) + " hours of typing saved. Transcribed on my Mac.";
    const auto minutes = static_cast<long long>(*seconds / 60);
    return std::to_string(minutes) + " minutes of typing saved. Transcribed on my Mac.";
}

}  // namespace orvel::homecards
