#include "app/launch/qt/session_end_watch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/runtime/never_destroyed.h"
#include "app/runtime/linux/x11_connection.h"

namespace orvel::launch {
namespace {

// The quit step stops the engine: SIGTERM, SIGKILL after 2 s, then at most 1 s more.
constexpr std::chrono::seconds kStepLimit{5};

struct Watch {
    std::mutex mutex;
    std::condition_variable done;
    std::function<void()> step;  // empty once taken
    bool hasStep = false;        // false while there is nothing to stop yet
    bool finished = false;
    bool handlersIn = false;
    std::atomic<Display*> first{nullptr};  // the launch's first connection, until the step is handed
    std::atomic<int> firstDescriptor{-1};
    std::atomic<bool> ending{false};
    std::thread::id mainThread;
    QtMessageHandler previous = nullptr;
};

Watch& watch() {
    static runtime::NeverDestroyed<Watch> instance;  // the end may come from any thread, during exit too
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
    {
        std::lock_guard lock(w.mutex);
        // Nothing is running yet that the end must stop.
        if (!w.hasStep) endProcess();
    }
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
    // The server gone before the toolkit could connect, after the launch's first connection: the
    // toolkit would abort saying to reinstall. A toolkit that fails with the server still there
    // keeps its own message.
    if (w.first && (message.startsWith(QStringLiteral("could not connect to display")) ||
                    message.contains(QStringLiteral("Qt platform plugin")))) {
        if (Display* probe = runtime::x11::openDisplay())
            XCloseDisplay(probe);
        else
            sessionEnded();
    }
}

// Xlib calls exit() when this returns: it never does.
int onXConnectionLost(Display*) { sessionEnded(); }

// Writing to the gone server raises SIGPIPE.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGPIPE};
struct sigaction previousActions[std::size(kFatalSignals)];

// The toolkit making its display does not expect the server to go: a reply that never comes may
// crash it or make it abort, and a write to it raises SIGPIPE. While there is nothing to stop yet,
// such an end with the server gone (the first connection closed by it) is the session's end; any
// other is handled as it was before the watch.
void onFatalSignal(int number) {
    const int descriptor = watch().firstDescriptor.load();
    pollfd entry{descriptor, POLLRDHUP, 0};
    if (descriptor >= 0 && ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        ::_exit(0);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == number) ::sigaction(number, &previousActions[i], nullptr);
    // A fault comes again on return, and a sent signal is delivered once this handler returns.
    ::raise(number);
}

void watchFatalSignals(bool on) {
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (on) {
            struct sigaction action {};
            action.sa_handler = &onFatalSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(kFatalSignals[i], &action, &previousActions[i]);
        } else {
            // Put back only where it is still ours: a library may have set its own meanwhile.
            struct sigaction current {};
            if (::sigaction(kFatalSignals[i], nullptr, &current) == 0 && current.sa_handler == &onFatalSignal)
                ::sigaction(kFatalSignals[i], &previousActions[i], nullptr);
        }
    }
}

void installHandlers() {
    Watch& w = watch();
    if (!w.handlersIn) {
        w.handlersIn = true;
        w.mainThread = std::this_thread::get_id();
        w.previous = qInstallMessageHandler(onQtMessage);
    }
    XSetIOErrorHandler(onXConnectionLost);
}

}  // namespace

bool SessionEndWatch::openFirstConnection() {
    Watch& w = watch();
    installHandlers();
    if (!w.first) {
        // The process's first connection: Xlib is made safe for threads before it.
        w.first = runtime::x11::openDisplay();
        if (Display* first = w.first.load()) {
            w.firstDescriptor = ConnectionNumber(first);
            watchFatalSignals(true);
        }
    }
    return w.first.load() != nullptr;
}

void SessionEndWatch::install(std::function<void()> onSessionEnd) {
    Watch& w = watch();
    installHandlers();
    {
        std::lock_guard lock(w.mutex);
        w.step = std::move(onSessionEnd);
        w.hasStep = static_cast<bool>(w.step);
    }
    // The toolkit and the application hold connections of their own now.
    if (Display* first = w.first.exchange(nullptr)) {
        watchFatalSignals(false);
        w.firstDescriptor = -1;
        XCloseDisplay(first);
    }
}

}  // namespace orvel::launch
