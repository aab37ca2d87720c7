/*
 * Drives a MainLoop from Qt events: each pump runs the due tasks, then arms one single-shot timer
 * for the next deadline.
 */
#include "app/runtime/qt/qt_main_loop_bridge.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>

namespace orvel::runtime {

QtMainLoopBridge::QtMainLoopBridge(std::shared_ptr<runtime::MainLoop> loop) : loop_(std::move(loop)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { pump(); });
    // Called from any thread that posts; the queued call lands on this object's (the GUI) thread.
    loop_->setWakeup([this] {
        QMetaObject::invokeMethod(
            this, [this] { pump(); }, Qt::QueuedConnection);
    });
    // Picks up tasks posted before the wakeup was installed.
    QMetaObject::invokeMethod(
        this, [this] { pump(); }, Qt::QueuedConnection);
}

// The wakeup captures this object, so it must be cleared first.
QtMainLoopBridge::~QtMainLoopBridge() { loop_->setWakeup({}); }

void QtMainLoopBridge::pump() {
    loop_->runDueTasks();
    scheduleNext();
}

void QtMainLoopBridge::scheduleNext() {
    runtime::SteadyTime when;
    if (!loop_->nextDeadline(when)) {
        timer_.stop();
        return;
    }
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(when - loop_->clock().steadyNow());
    // The cast drops fractions, so 1 ms is added: 2.7 ms left waits 3. Overdue gives 0; beyond a
    // day, pump() re-arms.
    timer_.start(static_cast<int>(std::clamp<long long>(remaining.count() + 1, 0, 24LL * 3600 * 1000)));
}

}  // namespace orvel::runtime
