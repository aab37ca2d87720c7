// Whether a shown view's texts fit: each visible label's single-line text is no wider than the
// label, no label reaches outside the widget that holds it (its card or row), none lies beyond the
// sides of the scroll area's viewport it scrolls in (a page wider than its window), and none outside
// its window; and each help popover opened from the view fits too. Header-only; Qt Widgets.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace orvel::testsupport {

// One line per label that does not fit, naming it and its text; empty when every label fits.
inline std::vector<std::string> unfittedLabels(QWidget& root) {
    std::vector<std::string> faults;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QString text = label->text();
        const QString who = (label->objectName().isEmpty() ? QString("label") : label->objectName()) + " \"" + text + "\"";
        const QRect inside = label->contentsRect();
        if (!label->wordWrap() && !text.contains('\n') && Qt::mightBeRichText(text) == false) {
            const int needed = label->fontMetrics().horizontalAdvance(text);
            if (needed > inside.width() + 1)
                faults.push_back((who + QString(" needs %1 px, has %2").arg(needed).arg(inside.width())).toStdString());
        }
        if (label->wordWrap() && label->heightForWidth(label->width()) > label->height() + 1)
            faults.push_back((who + QString(" wraps to %1 px high, has %2")
                                        .arg(label->heightForWidth(label->width()))
                                        .arg(label->height()))
                                 .toStdString());
        if (QWidget* holder = label->parentWidget(); holder && !holder->rect().contains(label->geometry()))
            faults.push_back((who + " reaches outside " + (holder->objectName().isEmpty() ? "its holder" : holder->objectName()))
                                 .toStdString());
        // Scrolled up or down out of sight is fine; cut at the sides is not.
        QScrollArea* scroller = nullptr;
        for (QWidget* up = label->parentWidget(); up && !scroller; up = up->parentWidget())
            scroller = qobject_cast<QScrollArea*>(up);
        if (scroller && scroller->viewport()->isAncestorOf(label)) {
            const QRect seen(label->mapTo(scroller->viewport(), QPoint(0, 0)), label->size());
            if (seen.left() < 0 || seen.right() > scroller->viewport()->rect().right())
                faults.push_back((who + QString(" spans x %1..%2 of a %3 px viewport")
                                            .arg(seen.left())
                                            .arg(seen.right())
                                            .arg(scroller->viewport()->width()))
                                     .toStdString());
        }
        QWidget* window = label->window();
        const QRect inWindow(label->mapTo(window, QPoint(0, 0)), label->size());
        const bool sidesInside = inWindow.left() >= 0 && inWindow.right() <= window->rect().right();
        const bool topAndBottomInside = scroller || (inWindow.top() >= 0 && inWindow.bottom() <= window->rect().bottom());
        if (window != label && (!sidesInside || !topAndBottomInside))
            faults.push_back((who + QString(" lies at %1,%2 %3x%4, outside its %5x%6 window")
                                        .arg(inWindow.left())
                                        .arg(inWindow.top())
                                        .arg(inWindow.width())
                                        .arg(inWindow.height())
                                        .arg(window->width())
                                        .arg(window->height()))
                                 .toStdString());
    }
    return faults;
}

// Opens each visible help popover of a shown view in turn (its "?" button, named "help.…", clicked)
// and gives one line per popover that does not open, is wider than 256 points, or cuts a text.
inline std::vector<std::string> unfittedPopovers(QWidget& root) {
    std::vector<std::string> faults;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->objectName().startsWith("help.") || !button->isVisibleTo(&root)) continue;
        const std::string who = button->objectName().toStdString();
        button->click();
        QApplication::processEvents();
        QWidget* popover = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->objectName() == "popover") popover = window;
        if (!popover) {
            faults.push_back(who + " opens no popover");
            continue;
        }
        if (popover->width() > 256) faults.push_back(who + QString(" is %1 px wide").arg(popover->width()).toStdString());
        for (const std::string& fault : unfittedLabels(*popover)) faults.push_back(who + ": " + fault);
        const QPointer<QWidget> open(popover);  // closing deletes it
        button->click();                        // a second click closes it
        QApplication::processEvents();
        if (open && open->isVisible()) faults.push_back(who + " stays open after a second click");
    }
    return faults;
}

}  // namespace orvel::testsupport
