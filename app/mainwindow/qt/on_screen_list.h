// A long list of equal cells inside a scroll area that makes only the cells on screen (and a line
// beyond each edge, so Tab always finds the next one, and the scroll area follows it there), places
// them, and lets go of the rest as they scroll away; the cell that holds the focus is kept wherever
// it stands, and the list scrolls to a control that takes the focus other than by a click. A divider
// can be drawn along the bottom of every cell.
#pragma once

#include <QColor>
#include <QScrollArea>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/mainwindow/on_screen_cells.h"

namespace orvel::mainwindow {

class OnScreenList final : public QWidget {
public:
    using CellMaker = std::function<QWidget*(std::size_t index, QWidget* parent)>;

    // `area` shows this list, as its widget or inside it.
    OnScreenList(QScrollArea& area, CellGrid grid, std::size_t count, CellMaker make, QWidget* parent);

    std::size_t count() const { return count_; }
    void setDivider(QColor color);
    // Shown in place of the cells (an empty list's message), under the top margin, as wide as the list.
    void setEmptyMessage(QWidget* message);
    QWidget* emptyMessage() const { return emptyMessage_; }
    // The cell at `index`, made when it was not; null past the end.
    QWidget* cell(std::size_t index);
    // Where the cell made at `widget` (or holding it) stands; none when it is no cell of this list.
    std::optional<std::size_t> indexOf(const QWidget* widget) const;
    // The cells made, in list order.
    std::vector<QWidget*> madeCells() const;
    // Runs after each time cells were made or let go (to put them in the page's Tab order).
    void onCellsChanged(std::function<void()> observer) { cellsChanged_ = std::move(observer); }
    // Places the cells and makes the ones now on screen.
    void relayout();
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OnScreenCells cells() const { return OnScreenCells(grid_, width(), count_); }
    QWidget* make(std::size_t index);
    void place(QWidget* cell, std::size_t index, const OnScreenCells& cells);

    QScrollArea& area_;
    CellGrid grid_;
    std::size_t count_ = 0;
    CellMaker make_;
    std::optional<QColor> divider_;
    QWidget* emptyMessage_ = nullptr;
    std::map<std::size_t, QWidget*> made_;
    std::function<void()> cellsChanged_;
    bool relayingOut_ = false;
};

}  // namespace orvel::mainwindow
