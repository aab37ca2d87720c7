#include "app/windowkit/qt/window_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace orvel::windowkit {

namespace {

constexpr const char* kWindowProperty = "orvelExposedAsWindow";

QAccessibleInterface* windowAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kWindowProperty).toBool()) return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void exposeAsWindow(QWidget& window) {
    static const bool installed = (QAccessible::installFactory(&windowAccessible), true);
    (void)installed;
    window.setProperty(kWindowProperty, true);
}

}  // namespace orvel::windowkit
