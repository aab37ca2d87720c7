// The one QApplication of a test or benchmark process, on Qt's offscreen platform, so views run
// without a display (several test files of one binary share it, whichever asks first), and the
// small helpers the view tests drive it with.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QString>
#include <QWidget>

namespace orvel::testsupport {

inline QApplication& offscreenApplication() {
    static int argc = 1;
    static char name[] = "views";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
        // An offscreen platform the caller configured (its screens, say) is kept.
        if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith("offscreen")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);  // kept to the end of the process
    }();
    return *app;
}

// A view's child by its object name, null when there is none.
template <typename T = QWidget>
T* named(QWidget& root, const QString& name) {
    return root.findChild<T*>(name);
}

// The shown top-level window of that type and, when one is given, that object name (a card, a
// popover, an alert); null when none is shown.
template <typename T = QWidget>
T* shownWindow(const QString& objectName = {}) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* shown = qobject_cast<T*>(window);
        if (shown && shown->isVisible() && (objectName.isEmpty() || shown->objectName() == objectName)) return shown;
    }
    return nullptr;
}

// Runs the deleteLater() calls made so far, so a test sees a widget that was let go really gone.
inline void flushDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace orvel::testsupport
