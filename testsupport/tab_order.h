// Whether Tab walks a shown view in the order its controls stand on screen: from `start` (the view's
// first control), Tab is pressed until the focus leaves `root` or comes to a control it reached
// before, and each control reached must stand below the one before it, or beside it to the right on
// the same line. Header-only; Qt Widgets.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <set>
#include <string>
#include <vector>

namespace orvel::testsupport {

inline std::string controlName(const QWidget* control) {
    if (!control) return "nothing";
    if (!control->accessibleName().isEmpty()) return control->accessibleName().toStdString();
    return control->objectName().isEmpty() ? control->metaObject()->className() : control->objectName().toStdString();
}

// The first control of `root` that Tab reaches, in its focus chain.
inline QWidget* firstTabStop(QWidget& root) {
    for (QWidget* w = root.nextInFocusChain(); w && w != &root; w = w->nextInFocusChain())
        if (root.isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&root) && w->isEnabled())
            return w;
    return nullptr;
}

// One line per step that goes back up the screen (or left along a line); empty when Tab follows it.
inline std::vector<std::string> tabStepsAgainstTheScreen(QWidget& root, QWidget& start, int maxSteps = 40) {
    std::vector<std::string> faults;
    QApplication::setActiveWindow(root.window());
    start.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    QWidget* previous = QApplication::focusWidget();
    std::set<QWidget*> reached{previous};
    for (int step = 0; step < maxSteps && previous; ++step) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(previous, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(previous, &release);
        QApplication::processEvents();
        QWidget* next = QApplication::focusWidget();
        if (!next || !reached.insert(next).second || !root.isAncestorOf(next)) break;
        const QRect before(previous->mapToGlobal(QPoint(0, 0)), previous->size());
        const QRect after(next->mapToGlobal(QPoint(0, 0)), next->size());
        // On one line when their middles share a band; else the next must start lower.
        const bool sameLine = after.center().y() >= before.top() && after.center().y() <= before.bottom();
        const bool followsTheScreen = sameLine ? after.left() >= before.left() : after.top() > before.top();
        if (!followsTheScreen) faults.push_back(controlName(previous) + " -> " + controlName(next));
        previous = next;
    }
    return faults;
}

}  // namespace orvel::testsupport
