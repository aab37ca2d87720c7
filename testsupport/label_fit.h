// Whether a shown view's texts fit: each visible label's single-line text is no wider than the
// label, each picker's choices (every one, since the shown one changes) and each button's title no
// wider than the field that draws them; no label, picker or button reaches outside the widget that
// holds it (its card or row), none lies beyond the sides of the scroll area's viewport it scrolls in
// (a page wider than its window), and none outside its window; and each help popover opened from the
// view fits too; a wrapping label is not broken where its row has room for its one line; and no
// framed button crowds its title.
// Header-only; Qt Widgets.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

#include "testsupport/offscreen_application.h"

namespace orvel::testsupport {

namespace label_fit_detail {

// Whether a shown widget lies inside its holder, the sides of the viewport it scrolls in, and its
// window; one line per place it does not.
inline void placementFaults(QWidget& shown, const QString& who, std::vector<std::string>& faults) {
    if (QWidget* holder = shown.parentWidget(); holder && !holder->rect().contains(shown.geometry()))
        faults.push_back(
            (who + " reaches outside " + (holder->objectName().isEmpty() ? "its holder" : holder->objectName()))
                .toStdString());
    // Scrolled up or down out of sight is fine; cut at the sides is not.
    QScrollArea* scroller = nullptr;
    for (QWidget* up = shown.parentWidget(); up && !scroller; up = up->parentWidget())
        scroller = qobject_cast<QScrollArea*>(up);
    if (scroller && scroller->viewport()->isAncestorOf(&shown)) {
        const QRect seen(shown.mapTo(scroller->viewport(), QPoint(0, 0)), shown.size());
        if (seen.left() < 0 || seen.right() > scroller->viewport()->rect().right())
            faults.push_back((who + QString(" spans x %1..%2 of a %3 px viewport")
                                        .arg(seen.left())
                                        .arg(seen.right())
                                        .arg(scroller->viewport()->width()))
                                 .toStdString());
    }
    QWidget* window = shown.window();
    const QRect inWindow(shown.mapTo(window, QPoint(0, 0)), shown.size());
    const bool sidesInside = inWindow.left() >= 0 && inWindow.right() <= window->rect().right();
    const bool topAndBottomInside = scroller || (inWindow.top() >= 0 && inWindow.bottom() <= window->rect().bottom());
    if (window != &shown && (!sidesInside || !topAndBottomInside))
        faults.push_back((who + QString(" lies at %1,%2 %3x%4, outside its %5x%6 window")
                                    .arg(inWindow.left())
                                    .arg(inWindow.top())
                                    .arg(inWindow.width())
                                    .arg(inWindow.height())
                                    .arg(window->width())
                                    .arg(window->height()))
                             .toStdString());
}

}  // namespace label_fit_detail

// One line per label that does not fit, naming it and its text; empty when every label fits.
inline std::vector<std::string> unfittedLabels(QWidget& root) {
    std::vector<std::string> faults;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QString text = label->text();
        const QString who =
            (label->objectName().isEmpty() ? QString("label") : label->objectName()) + " \"" + text + "\"";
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
        label_fit_detail::placementFaults(*label, who, faults);
    }
    return faults;
}

// One line per word-wrapped label that breaks its text although its row has room for the text on
// one line: the label was given less than its text needs. The room is what the label's holder has
// from the label's left edge on, less what is shown to its right in the same band.
inline std::vector<std::string> needlesslyWrappedLabels(QWidget& root) {
    std::vector<std::string> faults;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || !label->wordWrap() || label->text().isEmpty() ||
            label->text().contains('\n') || Qt::mightBeRichText(label->text()))
            continue;
        QWidget* holder = label->parentWidget();
        if (!holder) continue;
        const int frame = label->width() - label->contentsRect().width();
        const int needed = label->fontMetrics().horizontalAdvance(label->text()) + frame;
        if (needed <= label->width() + 1) continue;  // on one line
        const QRect place = label->geometry();
        int room = holder->contentsRect().right() + 1 - place.left();
        for (QWidget* other : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == label || !other->isVisibleTo(holder)) continue;
            const QRect g = other->geometry();
            if (g.left() >= place.right() && g.top() < place.bottom() && g.bottom() > place.top()) room -= g.width();
        }
        if (needed <= room)
            faults.push_back(((label->objectName().isEmpty() ? QString("label") : label->objectName()) + " \"" +
                              label->text() +
                              QString("\" wraps in %1 px though its row has %2 of the %3 it needs")
                                  .arg(label->width())
                                  .arg(room)
                                  .arg(needed))
                                 .toStdString());
    }
    return faults;
}

// One line per picker or button whose text does not show whole, naming it and the text: each choice
// of a picker against the field the picker draws its shown choice in, a push button's title against
// its face, another button's (a tool button, a check box with a title) against the width it asks
// for; and each that lies outside its holder, its viewport's sides or its window.
inline std::vector<std::string> unfittedControls(QWidget& root) {
    std::vector<std::string> faults;
    const auto name = [](QWidget& w, const char* kind) {
        return w.objectName().isEmpty() ? QString(kind) : w.objectName();
    };
    for (QComboBox* picker : root.findChildren<QComboBox*>()) {
        if (!picker->isVisibleTo(&root)) continue;
        QStyleOptionComboBox option;
        option.initFrom(picker);
        option.editable = picker->isEditable();
        option.frame = picker->hasFrame();
        option.iconSize = picker->iconSize();
        // The label is drawn one pixel in from each side of the field.
        const int field = picker->style()
                              ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker)
                              .width() -
                          2;
        for (int i = 0; i < picker->count(); ++i) {
            const QString text = picker->itemText(i);
            const int icon = picker->itemIcon(i).isNull() ? 0 : picker->iconSize().width() + 4;
            // The ink, as the picker sizes itself: a full-width bracket's advance reaches past its ink.
            const int needed = picker->fontMetrics().boundingRect(text).width() + icon;
            if (needed > field)
                faults.push_back((name(*picker, "picker") + " choice \"" + text + "\"" +
                                  QString(" needs %1 px, has %2").arg(needed).arg(field))
                                     .toStdString());
        }
        label_fit_detail::placementFaults(*picker, name(*picker, "picker"), faults);
    }
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&root) || button->text().isEmpty()) continue;
        const QString who = name(*button, "button") + " \"" + button->text() + "\"";
        int needed = 0, has = 0;
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            QStyleOptionButton option;
            option.initFrom(push);
            option.features = (push->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None) |
                              (push->menu() ? QStyleOptionButton::HasMenu : QStyleOptionButton::None) |
                              (push->autoDefault() || push->isDefault() ? QStyleOptionButton::AutoDefaultButton
                                                                        : QStyleOptionButton::None);
            option.text = push->text();
            option.icon = push->icon();
            option.iconSize = push->iconSize();
            QString shown = push->text();
            shown.remove(QRegularExpression("&(?!&)"));  // a mnemonic's mark is not drawn
            needed = push->fontMetrics().horizontalAdvance(shown) +
                     (push->icon().isNull() ? 0 : push->iconSize().width() + 4);
            has = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width() -
                  (push->menu() ? push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push) : 0);
        } else {
            needed = button->sizeHint().width();
            has = button->width();
        }
        if (needed > has) faults.push_back((who + QString(" needs %1 px, has %2").arg(needed).arg(has)).toStdString());
        label_fit_detail::placementFaults(*button, who, faults);
    }
    return faults;
}

// One line per framed button that crowds its title: a push button with less than 8 px of face on
// either side of its title and icon (a menu's arrow set aside), and a tool button that opens a menu
// on a press, whose arrow the style squeezes into a corner of its frame.
inline std::vector<std::string> crampedButtons(QWidget& root) {
    constexpr int kLeastPadding = 8;
    std::vector<std::string> faults;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&root) || button->text().isEmpty()) continue;
        const QString who =
            (button->objectName().isEmpty() ? QString("button") : button->objectName()) + " \"" + button->text() + "\"";
        if (auto* tool = qobject_cast<QToolButton*>(button)) {
            if (tool->menu() && tool->popupMode() == QToolButton::InstantPopup && !tool->autoRaise())
                faults.push_back((who + " draws its menu's arrow in a corner of its frame").toStdString());
            continue;
        }
        auto* push = qobject_cast<QPushButton*>(button);
        if (!push || push->isFlat()) continue;
        QStyleOptionButton option;
        option.initFrom(push);
        option.features = (push->menu() ? QStyleOptionButton::HasMenu : QStyleOptionButton::None) |
                          (push->autoDefault() || push->isDefault() ? QStyleOptionButton::AutoDefaultButton
                                                                    : QStyleOptionButton::None);
        const int has = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width() -
                        (push->menu() ? push->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, push) : 0);
        const int content = push->fontMetrics().size(Qt::TextShowMnemonic, push->text()).width() +
                            (push->icon().isNull() ? 0 : push->iconSize().width() + 4);
        const int side = (has - content) / 2;
        if (side < kLeastPadding)
            faults.push_back(
                (who + QString(" keeps %1 px beside its title, fewer than %2").arg(side).arg(kLeastPadding))
                    .toStdString());
    }
    return faults;
}

// One line when a shown message box without an icon indents its text past its own margin, as if
// for the icon; empty when its text starts at the margin or an icon shows.
inline std::vector<std::string> unfittedPrompt(QMessageBox& box) {
    std::vector<std::string> faults;
    auto* icon = box.findChild<QLabel*>("qt_msgboxex_icon_label");
    auto* text = box.findChild<QLabel*>("qt_msgbox_label");
    if (!text || !box.layout() || (icon && icon->isVisible())) return faults;
    const int margin = box.layout()->contentsMargins().left();
    const int start = text->mapTo(&box, QPoint(0, 0)).x();
    if (start > margin + 1)
        faults.push_back(QString("\"%1\" starts %2 px in beside no icon, past the %3 px margin")
                             .arg(text->text())
                             .arg(start)
                             .arg(margin)
                             .toStdString());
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
        QWidget* popover = shownWindow("popover");
        if (!popover) {
            faults.push_back(who + " opens no popover");
            continue;
        }
        if (popover->width() > 256)
            faults.push_back(who + QString(" is %1 px wide").arg(popover->width()).toStdString());
        for (const std::string& fault : unfittedLabels(*popover)) faults.push_back(who + ": " + fault);
        const QPointer<QWidget> open(popover);  // closing deletes it
        button->click();                        // a second click closes it
        QApplication::processEvents();
        if (open && open->isVisible()) faults.push_back(who + " stays open after a second click");
    }
    return faults;
}

}  // namespace orvel::testsupport
