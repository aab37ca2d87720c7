// Where each cell of a long list of equal cells stands (in columns that follow the width) and which
// of them meet the part of the list on screen: the Dictionary page builds only those, so its memory
// and what a screen reader walks follow the window, not the length of the dictionary.
#pragma once

#include <cstddef>

namespace orvel::mainwindow {

struct CellGrid {
    int margin = 0;  // around the cells, on every side
    int cellHeight = 0;
    int minimumCellWidth = 0;  // as many columns as fit cells this wide; 0: one column
    int columnSpacing = 0;
    int lineSpacing = 0;
};

class OnScreenCells {
public:
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Place&) const = default;
    };
    // The cells [first, last) in list order.
    struct Range {
        std::size_t first = 0, last = 0;
        bool contains(std::size_t index) const { return index >= first && index < last; }
        std::size_t size() const { return last - first; }
        bool operator==(const Range&) const = default;
    };

    OnScreenCells(CellGrid grid, int width, std::size_t count);

    int columns() const { return columns_; }
    // Of the whole list, margins included.
    int height() const;
    Place place(std::size_t index) const;
    // The cells that meet the `viewHeight` pixels from `top` (in the list's own coordinates), with
    // `extraLines` more lines above and below: Tab then always has a built neighbour to go to.
    Range within(int top, int viewHeight, int extraLines) const;

private:
    CellGrid grid_;
    int width_ = 0;
    std::size_t count_ = 0;
    int columns_ = 1;
    int cellWidth_ = 0;
};

}  // namespace orvel::mainwindow
