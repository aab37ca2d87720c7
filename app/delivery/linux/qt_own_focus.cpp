#include "app/delivery/linux/qt_own_focus.h"

#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QThread>

namespace orvel::delivery {

bool qtOwnFocusTakesText() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) return true;
    QObject* focus = QGuiApplication::focusObject();
    if (!QGuiApplication::focusWindow() || !focus) return false;
    // A text field takes input methods; a button, a list or a bare window does not.
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QCoreApplication::sendEvent(focus, &query);
    return query.value(Qt::ImEnabled).toBool();
}

}  // namespace orvel::delivery
