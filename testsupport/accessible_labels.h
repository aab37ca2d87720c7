// Whether each picker, number field and text field of a shown view is labelled for assistive
// technology: its accessibility interface names a label (Qt's Label relation, LABELLED_BY over
// AT-SPI, which a screen reader reads before the value). Qt ignores an accessible name set on a
// picker on Linux, so a picker without one is read by its value alone ("AltGr, combo box").
// Header-only; Qt Widgets.
#pragma once

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

namespace orvel::testsupport {

// The text of the label that labels the control; empty when none does.
inline QString accessibleLabelOf(QWidget& control) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&control);
    if (!node) return {};
    for (const auto& [other, relation] : node->relations(QAccessible::Label))
        if (other && !other->text(QAccessible::Name).isEmpty()) return other->text(QAccessible::Name);
    return {};
}

// One line per visible picker or field with no label, naming it.
inline std::vector<std::string> unlabelledControls(QWidget& root) {
    std::vector<std::string> faults;
    for (QWidget* control : root.findChildren<QWidget*>()) {
        const bool field = qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control) ||
                           (qobject_cast<QLineEdit*>(control) && !qobject_cast<QComboBox*>(control->parentWidget()) &&
                            !qobject_cast<QAbstractSpinBox*>(control->parentWidget()));
        if (!field || !control->isVisibleTo(&root)) continue;
        if (accessibleLabelOf(*control).isEmpty())
            faults.push_back(
                (control->objectName().isEmpty() ? QString(control->metaObject()->className()) : control->objectName())
                    .toStdString());
    }
    return faults;
}

// One line per visible control Tab stops at that names nothing to a screen reader: no accessible
// name and no label.
inline std::vector<std::string> unnamedTabStops(QWidget& root) {
    std::vector<std::string> faults;
    std::vector<QWidget*> widgets{&root};
    for (QWidget* child : root.findChildren<QWidget*>()) widgets.push_back(child);
    for (QWidget* widget : widgets) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isEnabled() || !widget->isVisibleTo(&root)) continue;
        if (widget->focusProxy()) continue;  // the proxy is the stop
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(widget);
        if (node && !node->text(QAccessible::Name).trimmed().isEmpty()) continue;
        if (!accessibleLabelOf(*widget).isEmpty()) continue;
        faults.push_back(
            (widget->objectName().isEmpty() ? QString(widget->metaObject()->className()) : widget->objectName())
                .toStdString());
    }
    return faults;
}

}  // namespace orvel::testsupport
