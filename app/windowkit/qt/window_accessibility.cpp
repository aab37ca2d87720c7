#include "app/windowkit/qt/window_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace orvel::windowkit {

namespace {

constexpr const char* kRoleProperty = "orvelAccessibleRole";

QAccessibleInterface* exposedAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget) return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid()) return nullptr;
    return new QAccessibleWidget(widget, static_cast<QAccessible::Role>(role.toInt()));
}

void expose(QWidget& widget, QAccessible::Role role) {
    static const bool installed = (QAccessible::installFactory(&exposedAccessible), true);
    (void)installed;
    widget.setProperty(kRoleProperty, static_cast<int>(role));
    // A name or title set earlier may already have made Qt's interface for the widget (when a
    // screen reader listens): that one is let go, so the next reader meets the role.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&widget); made && made->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

void exposeAsWindow(QWidget& window) { expose(window, QAccessible::Window); }

void exposeAsDialog(QWidget& dialog) { expose(dialog, QAccessible::Dialog); }

void exposeAsDialog(QWidget& dialog, const QString& title) {
    exposeAsDialog(dialog);
    dialog.setAccessibleName(title);
}

void exposeAsToolTip(QWidget& tip) { expose(tip, QAccessible::ToolTip); }

void exposeAsAlert(QWidget& alert) { expose(alert, QAccessible::AlertMessage); }

}  // namespace orvel::windowkit
