/*
 * Computes where equal cells stand in a grid and which of them a scrolled view needs. The
 * constructor settles the column count and cell width from the given width; height, place and
 * within only read them, so a new width or count needs a new object.
 */
#include "app/mainwindow/on_screen_cells.h"

#include <algorithm>

namespace orvel::mainwindow {

namespace {

// Rounds down for negatives too, where plain division rounds toward zero: floorDiv(-3, 10) is -1,
// not 0.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

OnScreenCells::OnScreenCells(CellGrid grid, int width, std::size_t count) : grid_(grid), width_(width), count_(count) {
    const int available = std::max(1, width_ - 2 * grid_.margin);
    // n columns need n - 1 gaps, so one gap is added to both sides: 468 available, cells of 100
    // and gaps of 8 give 476 / 108 = 4 columns, each (468 - 24) / 4 = 111 wide.
    if (grid_.minimumCellWidth > 0)
        columns_ = std::max(1, (available + grid_.columnSpacing) / (grid_.minimumCellWidth + grid_.columnSpacing));
    cellWidth_ = (available - (columns_ - 1) * grid_.columnSpacing) / columns_;
}

int OnScreenCells::height() const {
    const int lines = static_cast<int>((count_ + columns_ - 1) / columns_);
    return 2 * grid_.margin + std::max(0, lines * grid_.cellHeight + (lines - 1) * grid_.lineSpacing);
}

OnScreenCells::Place OnScreenCells::place(std::size_t index) const {
    const int column = static_cast<int>(index % columns_), line = static_cast<int>(index / columns_);
    return {grid_.margin + column * (cellWidth_ + grid_.columnSpacing),
            grid_.margin + line * (grid_.cellHeight + grid_.lineSpacing), cellWidth_, grid_.cellHeight};
}

OnScreenCells::Range OnScreenCells::within(int top, int viewHeight, int extraLines) const {
    if (count_ == 0 || viewHeight <= 0) return {};
    const int pitch = std::max(1, grid_.cellHeight + grid_.lineSpacing);
    const long long lines = static_cast<long long>((count_ + columns_ - 1) / columns_);
    // A line meets the view when its top is above the view's bottom and its bottom below the view's top.
    const long long firstLine =
        std::max<long long>(0, floorDiv(top - grid_.margin - grid_.cellHeight, pitch) + 1 - extraLines);
    const long long lastLine =
        std::min<long long>(lines, -floorDiv(-(top + viewHeight - grid_.margin), pitch) + extraLines);
    if (firstLine >= lastLine) return {};
    return {static_cast<std::size_t>(firstLine) * columns_,
            std::min(count_, static_cast<std::size_t>(lastLine) * columns_)};
}

}  // namespace orvel::mainwindow
