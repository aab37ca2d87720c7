// Drives a widget as assistive technology does: through the actions its accessibility interface
// offers (a screen reader's activate, switch access, voice control), not through its signals.
// Header-only; Qt Widgets.
#pragma once

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QString>
#include <QWidget>

namespace orvel::testsupport {

// Performs the named action (QAccessibleActionInterface::toggleAction(), pressAction() …) on the
// widget's accessibility interface; false when the widget does not offer it.
inline bool doAccessibleAction(QWidget& widget, const QString& action) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&widget);
    QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(action)) return false;
    actions->doAction(action);
    QApplication::processEvents();
    return true;
}

// The action a screen reader's "activate" performs: the first the widget offers.
inline bool activateAccessibly(QWidget& widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&widget);
    QAccessibleActionInterface* actions = node ? node->actionInterface() : nullptr;
    if (!actions || actions->actionNames().isEmpty()) return false;
    return doAccessibleAction(widget, actions->actionNames().front());
}

// How a screen reader reads a choice among several: its role, and whether it is the one chosen (a
// page tab's selected state, a radio button's or a check box's checked state).
struct ReadChoice {
    QAccessible::Role role = QAccessible::NoRole;
    bool chosen = false;
};
inline ReadChoice readChoice(QWidget& widget) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&widget);
    if (!node) return {};
    const QAccessible::State state = node->state();
    return {node->role(), node->role() == QAccessible::PageTab ? bool(state.selected) : bool(state.checked)};
}

}  // namespace orvel::testsupport
