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

}  // namespace orvel::testsupport
