/*
 * Keeps a sliding window of cell widgets over a list of `count_` places. Scrolling, a resize of
 * the viewport or of the list, and showing it all lead to `relayout()`, which works out the
 * visible range, drops cells outside it, makes the ones lacking, places them all and adjusts the
 * list's height. `made_` maps each index to its live widget and is shared by the lookups, while
 * `OnScreenCells` supplies the geometry, computed afresh from the current width.
 */
#include "app/mainwindow/qt/on_screen_list.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace orvel::mainwindow {

namespace {

// A line of cells past each edge of the view.
constexpr int kExtraLines = 1;

}  // namespace

OnScreenList::OnScreenList(QScrollArea& area, CellGrid grid, std::size_t count, CellMaker make, QWidget* parent)
    : QWidget(parent), area_(area), grid_(grid), count_(count), make_(std::move(make)) {
    connect(area_.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { relayout(); });
    // A taller window shows more cells without resizing a list already taller than it.
    area_.viewport()->installEventFilter(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // As tall as it will be before the scroll area first lays it out, so the place it is scrolled to
    // can be kept.
    resize(area_.viewport()->width(), 0);
    // `cells()` reads `width()`, so the resize has to come before this.
    setMinimumHeight(cells().height());
}

void OnScreenList::setDivider(QColor color) {
    divider_ = color;
    update();
}

// The message is placed in this list's coordinates by `relayout()`, but is neither reparented nor
// shown here.
void OnScreenList::setEmptyMessage(QWidget* message) {
    emptyMessage_ = message;
    relayout();
}

// With a divider the cell gives up its last pixel row, which `paintEvent()` fills: a place at y
// 100 with height 48 gets a widget covering 100 to 146 and a line at 147.
void OnScreenList::place(QWidget* cell, std::size_t index, const OnScreenCells& cells) {
    const auto at = cells.place(index);
    cell->setGeometry(at.x, at.y, at.width, divider_ ? at.height - 1 : at.height);
}

QWidget* OnScreenList::make(std::size_t index) {
    QWidget* made = make_(index, this);
    made_[index] = made;
    // Only controls inside the cell at this moment are watched; one added later would not be
    // scrolled to when it takes the focus.
    for (auto* control : made->findChildren<QWidget*>())
        if (control->focusPolicy() & Qt::TabFocus) control->installEventFilter(this);
    return made;
}

// A cell made here outside the visible range lasts only until the next `relayout()`, unless it
// holds the focus by then, so callers should not keep the pointer.
QWidget* OnScreenList::cell(std::size_t index) {
    if (index >= count_) return nullptr;
    if (auto found = made_.find(index); found != made_.end()) return found->second;
    QWidget* made = make(index);
    place(made, index, cells());
    made->show();
    if (cellsChanged_) cellsChanged_();
    return made;
}

std::optional<std::size_t> OnScreenList::indexOf(const QWidget* widget) const {
    for (const auto& [index, cell] : made_)
        if (cell == widget || cell->isAncestorOf(widget)) return index;
    return std::nullopt;
}

std::vector<QWidget*> OnScreenList::madeCells() const {
    std::vector<QWidget*> cells;
    cells.reserve(made_.size());
    for (const auto& [index, cell] : made_) cells.push_back(cell);
    return cells;
}

void OnScreenList::relayout() {
    // Changing the minimum height below can resize the list, and `resizeEvent()` calls back here;
    // the nested call must not touch `made_` while it is being walked.
    if (relayingOut_) return;
    relayingOut_ = true;
    const OnScreenCells cells = this->cells();
    // The part of this list the scroll area shows, in the list's own coordinates.
    int top = 0;
    // The scroll value counts from the top of the content, so the list's own offset in it is taken
    // off: scrolled to 300 with the list 120 down, the view starts at 180 in the list. It is
    // negative while the list begins below the view's top edge.
    if (QWidget* content = area_.widget(); content && (content == this || content->isAncestorOf(this)))
        top = area_.verticalScrollBar()->value() - (content == this ? 0 : mapTo(content, QPoint(0, 0)).y());
    const auto range = cells.within(top, area_.viewport()->height(), kExtraLines);
    bool changed = false;
    // The window's focus widget is remembered even while the window is inactive, so the focused
    // cell also survives then.
    const QWidget* focus = window()->focusWidget();
    for (auto it = made_.begin(); it != made_.end();) {
        QWidget* cell = it->second;
        if (range.contains(it->first) || (focus && (cell == focus || cell->isAncestorOf(focus)))) {
            ++it;
            continue;
        }
        // Hidden at once but deleted later, because a scroll can arrive while an event of this
        // very cell is still being handled.
        cell->hide();
        cell->deleteLater();
        it = made_.erase(it);
        changed = true;
    }
    for (std::size_t index = range.first; index < range.last; ++index) {
        if (made_.count(index)) continue;
        make(index)->show();
        changed = true;
    }
    // Kept cells are placed again too, since a new width can move or resize them.
    for (const auto& [index, cell] : made_) place(cell, index, cells);
    int height = cells.height();
    if (emptyMessage_) {
        emptyMessage_->setGeometry(0, grid_.margin, width(), emptyMessage_->sizeHint().height() + 80);
        height = std::max(height, emptyMessage_->geometry().bottom() + grid_.margin);
    }
    if (minimumHeight() != height) {
        setMinimumHeight(height);
        updateGeometry();
    }
    // Cleared before the observer runs, so that the observer may itself cause a `relayout()`.
    relayingOut_ = false;
    if (changed && cellsChanged_) cellsChanged_();
}

QSize OnScreenList::sizeHint() const { return {width(), minimumHeight()}; }

void OnScreenList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void OnScreenList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    relayout();
}

bool OnScreenList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_.viewport() && event->type() == QEvent::Resize) relayout();
    // The list follows the focus however it came (a screen reader's, the page's after a delete), but
    // for a click, whose button must stay under the pointer.
    if (event->type() == QEvent::FocusIn && static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
        if (auto* control = qobject_cast<QWidget*>(watched); control && isAncestorOf(control))
            area_.ensureWidgetVisible(control);
    return QWidget::eventFilter(watched, event);
}

void OnScreenList::paintEvent(QPaintEvent* event) {
    if (!divider_) return;
    QPainter painter(this);
    const OnScreenCells cells = this->cells();
    // No extra lines here: only dividers of cells touching the area to repaint are drawn.
    const auto range = cells.within(event->rect().top(), event->rect().height(), 0);
    for (std::size_t index = range.first; index < range.last; ++index) {
        const auto at = cells.place(index);
        painter.fillRect(0, at.y + at.height - 1, width(), 1, *divider_);
    }
}

}  // namespace orvel::mainwindow
