// The main loop, the manual executor for tests, and cancellation tokens.
#include "app/runtime/executor.h"

#include <utility>

namespace orvel::runtime {

// ---------------------------------------------------------------------------------------------
// CancellationToken

struct CancellationToken::State {
    std::mutex mutex;
    bool cancelled = false;
    // Holds callbacks only until cancel, which empties it, so each runs at most once.
    std::vector<std::function<void()>> callbacks;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

// Only the first call runs the callbacks, in order of registration on its own thread; a second
// call returns at once, even if they are still running.
void CancellationToken::cancel() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        callbacks.swap(state_->callbacks);
    }
    // Outside the lock: a callback may register another observer or read the token.
    for (auto& callback : callbacks) {
        if (callback) callback();
    }
}

bool CancellationToken::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

// The lock settles the race with cancel: a callback is either in the list before the swap or finds
// the flag set and runs here, on the caller's thread. None is lost or run twice.
void CancellationToken::onCancel(std::function<void()> callback) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled) {
            state_->callbacks.push_back(std::move(callback));
            return;
        }
    }
    if (callback) callback();
}

namespace {

// A delayed task checks its flag when it runs, so cancelling a timer that already moved to the
// ready queue still stops it.
std::function<void()> guarded(std::function<void()> task, std::shared_ptr<std::atomic<bool>> cancelled) {
    return [task = std::move(task), cancelled = std::move(cancelled)] {
        if (!cancelled->load() && task) task();
    };
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MainLoop
//
// One FIFO of ready work. Delayed tasks move to the back of the FIFO when they fall due, in due
// order (ties in posting order), so every task runs on a turn of its own and nothing runs inline.

MainLoop::MainLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

// The hook runs with wakeupMutex_ held, so setWakeup on another thread waits until it has
// returned. post, postAfter and quit release mutex_ before they call this.
void MainLoop::wake() {
    std::lock_guard lock(wakeupMutex_);
    if (wakeup_) wakeup_();
}

void MainLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    wake();
}

TaskHandle MainLoop::postAfter(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
    {
        std::lock_guard lock(mutex_);
        const SteadyTime due = clock_->steadyNow() + std::chrono::duration_cast<SteadyTime::duration>(delay);
        // A fresh number for each timer keeps keys apart when two fall due at the same instant,
        // and puts the earlier posted one first.
        const std::uint64_t seq = ++seq_;
        timers_.emplace(std::make_pair(due, seq), Timer{due, seq, std::move(task), cancelled});
    }
    cv_.notify_one();
    wake();
    return TaskHandle(cancelled);
}

// True on the thread that last entered run or runDueTasks, also after that call has returned.
bool MainLoop::isCurrent() const { return owner_.load() == std::this_thread::get_id(); }

void MainLoop::setWakeup(std::function<void()> wakeup) {
    // Declared outside the lock's scope, so the old hook and its captures are destroyed after
    // wakeupMutex_ is released.
    std::function<void()> replaced;
    {
        std::lock_guard lock(wakeupMutex_);
        replaced = std::exchange(wakeup_, std::move(wakeup));
    }
}

bool MainLoop::nextDeadline(SteadyTime& when) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, timer] : timers_) {
        // Cancelled timers stay in the map until due, so they are passed over here; the first live
        // one is the earliest. when is left unchanged if there is none.
        if (timer.cancelled->load()) continue;
        when = key.first;
        return true;
    }
    return false;
}

void MainLoop::quit(int exitCode) {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_, so run cannot miss it between its test of the flag and its wait.
        quitting_ = true;
        exitCode_ = exitCode;
    }
    cv_.notify_all();
    wake();
}

void MainLoop::runDueTasks() {
    owner_.store(std::this_thread::get_id());
    std::size_t budget = 0;
    {
        std::lock_guard lock(mutex_);
        const SteadyTime now = clock_->steadyNow();
        while (!timers_.empty() && timers_.begin()->first.first <= now) {
            auto node = timers_.extract(timers_.begin());
            queue_.push_back(guarded(std::move(node.mapped().task), node.mapped().cancelled));
        }
        // Only what is ready now: work posted by these tasks waits for the next call (the wakeup
        // announces it), so an embedding event loop is never starved.
        budget = queue_.size();
    }
    for (std::size_t i = 0; i < budget; ++i) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            // A task may itself call runDueTasks and empty the queue, leaving fewer than budget
            // tasks.
            if (queue_.empty()) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (task) task();
    }
}

int MainLoop::run() {
    owner_.store(std::this_thread::get_id());
    std::unique_lock lock(mutex_);
    while (true) {
        // Tested before each task, so work still queued at quit stays in the queue, and a quit
        // made before run makes it return at once.
        if (quitting_) break;
        const SteadyTime now = clock_->steadyNow();
        while (!timers_.empty() && timers_.begin()->first.first <= now) {
            auto node = timers_.extract(timers_.begin());
            queue_.push_back(guarded(std::move(node.mapped().task), node.mapped().cancelled));
        }
        if (!queue_.empty()) {
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            // Released while the task runs, so that it can post, add timers or quit, all of which
            // take mutex_.
            lock.unlock();
            if (task) task();
            task = nullptr;  // destroy captures outside the lock
            lock.lock();
            continue;
        }
        if (timers_.empty()) {
            cv_.wait(lock);
        } else {
            // Always positive, as timers due by now were moved above. A new post, timer or quit
            // ends the wait early and the loop reckons again.
            const auto wait = timers_.begin()->first.first - now;
            cv_.wait_for(lock, wait);
        }
    }
    quitting_ = false;
    return exitCode_;
}

// ---------------------------------------------------------------------------------------------
// ManualExecutor

ManualExecutor::ManualExecutor(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

void ManualExecutor::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
}

TaskHandle ManualExecutor::postAfter(std::chrono::nanoseconds delay, std::function<void()> task) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (delay < std::chrono::nanoseconds::zero()) delay = std::chrono::nanoseconds::zero();
    std::lock_guard lock(mutex_);
    const SteadyTime due = clock_->steadyNow() + std::chrono::duration_cast<SteadyTime::duration>(delay);
    timers_.emplace(std::make_pair(due, ++seq_), Timer{std::move(task), cancelled});
    return TaskHandle(cancelled);
}

// Returns the number of tasks taken, a timer cancelled after it reached the queue included. The
// clock does not move here, and a task that keeps posting another keeps this from returning.
std::size_t ManualExecutor::runUntilIdle() {
    std::size_t ran = 0;
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            const SteadyTime now = clock_->steadyNow();
            while (!timers_.empty() && timers_.begin()->first.first <= now) {
                auto node = timers_.extract(timers_.begin());
                if (node.mapped().cancelled->load()) continue;
                queue_.push_back(guarded(std::move(node.mapped().task), node.mapped().cancelled));
            }
            if (queue_.empty()) return ran;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (task) task();
        ++ran;
    }
}

// With timers due at 3 s and 5 s, advancing 4 s from 0 stops the clock at 3 s, runs that task,
// then goes on to 4 s; the other stays pending. A task posted at 3 s with a delay of 1 s falls due
// at the target and runs in this call too.
void ManualExecutor::advance(std::chrono::nanoseconds by) {
    const SteadyTime target = clock_->steadyNow() + std::chrono::duration_cast<SteadyTime::duration>(by);
    runUntilIdle();
    while (true) {
        SteadyTime due;
        {
            std::lock_guard lock(mutex_);
            while (!timers_.empty() && timers_.begin()->second.cancelled->load()) timers_.erase(timers_.begin());
            if (timers_.empty() || timers_.begin()->first.first > target) break;
            due = timers_.begin()->first.first;
        }
        // Stop the clock at each timer's own due time, so the task sees the time it asked for.
        const SteadyTime now = clock_->steadyNow();
        // A task may have moved the clock itself, so it is only moved forward by what is missing.
        if (due > now) clock_->advance(due - now);
        runUntilIdle();
    }
    const SteadyTime now = clock_->steadyNow();
    if (target > now) clock_->advance(target - now);
    runUntilIdle();
}

// Counts live timers still in the map; a timer already moved to the ready queue is not counted.
std::size_t ManualExecutor::pendingDelayedCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, timer] : timers_) {
        if (!timer.cancelled->load()) ++count;
    }
    return count;
}

}  // namespace orvel::runtime
