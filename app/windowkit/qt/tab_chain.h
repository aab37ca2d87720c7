// Tab's order for controls made at different times: the tab stops inside a container in their
// current order, and one call that puts a list of stops one after the other. Header-only; Qt Widgets.
#pragma once

#include <QWidget>

#include <vector>

namespace orvel::windowkit {

// The controls inside `container` that Tab stops at, in the window's present order.
inline std::vector<QWidget*> tabStops(QWidget& container) {
    std::vector<QWidget*> stops;
    for (QWidget* w = container.nextInFocusChain(); w && w != &container; w = w->nextInFocusChain())
        if (container.isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus)) stops.push_back(w);
    return stops;
}

// Puts `stops` in this order (Qt leaves a pair alone when either takes no focus).
inline void chainTabOrder(const std::vector<QWidget*>& stops) {
    for (std::size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace orvel::windowkit
