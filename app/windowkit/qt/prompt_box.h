// The application's prompts: a message box without an icon keeps no empty column for one. Qt's
// box indents its text by a fixed spacer where the icon would be, so an iconless prompt showed a
// blank strip down its left side. Header-only; Qt Widgets.
#pragma once

#include <QEvent>
#include <QGridLayout>
#include <QLayoutItem>
#include <QMessageBox>
#include <QObject>
#include <QSpacerItem>
#include <QWidget>

namespace orvel::windowkit {

namespace prompt_box_detail {

// Drops the indent just before the box sizes itself on show: the box lays itself out anew each time
// its texts, icon or check box change, so earlier would not last.
class IconIndentRemover final : public QObject {
public:
    explicit IconIndentRemover(QMessageBox* box) : QObject(box) { box->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || event->type() != QEvent::Show || !box->iconPixmap().isNull()) return false;
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        if (!grid) return false;
        // The spacer is taken out, with the gap after its column, and the text's column takes all
        // the width to spare: the buttons span both columns, so the emptied one would still be
        // followed by the grid's spacing and get a share of a wide box's width.
        for (int i = grid->count() - 1; i >= 0; --i) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            if (grid->itemAt(i)->spacerItem() && column == 0) delete grid->takeAt(i);
        }
        grid->setHorizontalSpacing(0);
        grid->setColumnStretch(1, 1);
        grid->invalidate();
        return false;
    }
};

}  // namespace prompt_box_detail

// A message box for a question or notice of the application's, with no icon column unless an icon is set.
inline QMessageBox* makePromptBox(QWidget* parent = nullptr) {
    auto* box = new QMessageBox(parent);
    new prompt_box_detail::IconIndentRemover(box);
    return box;
}

}  // namespace orvel::windowkit
