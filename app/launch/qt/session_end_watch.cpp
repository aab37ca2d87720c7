#include "app/launch/qt/session_end_watch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvel::launch {
namespace {

// The quit step stops the engine: SIGTERM, SIGKILL after 2 s, then at most 1 s more.
constexpr std::chrono::seconds kStepLimit{5};

struct Watch {
    std::mutex mutex;
    std::condition_variable done;
    std::function<void()> step;  // empty once taken
    bool finished = false;
    std::atomic<bool> ending{false};
    std::thread::id mainThread;
    QtMessageHandler previous = nullptr;
};

Watch& watch() {
    static Watch* const instance = new Watch;  // never destroyed: the end may come from any thread
    return *instance;
}

// Exactly one thread ends the process, with _exit: exit() would run the exit handlers and static
// destructors while the other threads that met the broken connection still run, which hung on
// Qt's locks or crashed. The others wait here for the end.
[[noreturn]] void endProcess() {
    if (!watch().ending.exchange(true)) ::_exit(0);
    while (true) ::pause();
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

// The session's end as seen from any thread, which never returns from here: on the main thread the
// step runs at once; another thread asks the main thread for it and waits a bounded time (the main
// thread may itself be stuck in Xlib), then the process ends.
[[noreturn]] void sessionEnded() {
    Watch& w = watch();
    if (std::this_thread::get_id() == w.mainThread) {
        // A second error on the main thread while the step runs (the step itself met the broken
        // connection) ends the process without waiting for a step that cannot go on.
        runStep();
        endProcess();
    }
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [] { runStep(); }, Qt::QueuedConnection);
    }
    {
        std::unique_lock lock(w.mutex);
        w.done.wait_for(lock, kStepLimit, [&] { return w.finished; });
    }
    endProcess();
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Watch& w = watch();
    if (w.previous) w.previous(type, context, message);
    // Qt's xcb platform says this, and then calls exit(), when the X server has gone.
    if (message.startsWith(QStringLiteral("The X11 connection broke"))) sessionEnded();
}

// Xlib calls exit() when this returns: it never does.
int onXConnectionLost(Display*) { sessionEnded(); }

}  // namespace

void SessionEndWatch::install(std::function<void()> onSessionEnd) {
    Watch& w = watch();
    {
        std::lock_guard lock(w.mutex);
        w.step = std::move(onSessionEnd);
        w.mainThread = std::this_thread::get_id();
    }
    w.previous = qInstallMessageHandler(onQtMessage);
    XSetIOErrorHandler(onXConnectionLost);
}

}  // namespace orvel::launch
