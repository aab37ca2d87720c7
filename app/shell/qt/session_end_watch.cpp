#include "app/shell/qt/session_end_watch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvel::shell {
namespace {

struct Watch {
    std::mutex mutex;
    std::condition_variable done;
    std::function<void()> step;  // empty once taken
    bool finished = false;
    std::thread::id mainThread;
    QtMessageHandler previous = nullptr;
    XIOErrorHandler previousIoHandler = nullptr;
};

Watch& watch() {
    static Watch* const instance = new Watch;  // never destroyed: exit() may come from any thread
    return *instance;
}

void runStep() {
    Watch& w = watch();
    std::function<void()> step;
    {
        std::lock_guard lock(w.mutex);
        step.swap(w.step);
    }
    if (step) step();
    {
        std::lock_guard lock(w.mutex);
        w.finished = true;
    }
    w.done.notify_all();
}

// The session's end as seen from any thread: on the main thread the step runs at once; another
// thread asks the main thread and waits for it a bounded time (the main thread may be stuck on a
// display lock this thread holds), then lets the exit go on.
void sessionEnded() {
    Watch& w = watch();
    if (std::this_thread::get_id() == w.mainThread) return runStep();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, [] { runStep(); }, Qt::QueuedConnection);
    }
    std::unique_lock lock(w.mutex);
    w.done.wait_for(lock, std::chrono::seconds(10), [&] { return w.finished; });
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Watch& w = watch();
    if (w.previous) w.previous(type, context, message);
    // Qt's xcb platform says this, and exits, when the X server has gone.
    if (message.startsWith(QStringLiteral("The X11 connection broke"))) sessionEnded();
}

int onXConnectionLost(Display* display) {
    sessionEnded();
    Watch& w = watch();
    return w.previousIoHandler ? w.previousIoHandler(display) : 0;  // Xlib exits when this returns
}

}  // namespace

void SessionEndWatch::install(std::function<void()> onSessionEnd) {
    Watch& w = watch();
    {
        std::lock_guard lock(w.mutex);
        w.step = std::move(onSessionEnd);
        w.mainThread = std::this_thread::get_id();
    }
    w.previous = qInstallMessageHandler(onQtMessage);
    w.previousIoHandler = XSetIOErrorHandler(onXConnectionLost);
}

}  // namespace orvel::shell
