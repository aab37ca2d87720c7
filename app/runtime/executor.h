// The main executor ("main actor"): one serial queue of work on which shared application state
// lives. Work is posted, posted after a delay, or hopped (always a later turn, never inline).
// MainLoop runs it on the calling thread; ManualExecutor runs it on a virtual clock for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/runtime/clock.h"

namespace orvel::runtime {

// Cancels a pending delayed task; cancelling after it ran (or twice) is harmless.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
    void cancel() const {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }
    bool valid() const { return cancelled_ != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Executor {
public:
    virtual ~Executor() = default;
    // Runs `task` on a later turn of the executor, in posting order. Safe from any thread.
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` once `delay` has passed on the executor's clock. Tasks due at the same time run in
    // posting order. Safe from any thread.
    virtual TaskHandle postAfter(std::chrono::nanoseconds delay, std::function<void()> task) = 0;
    // Whether the calling thread is the executor's own (always true for the manual executor).
    virtual bool isCurrent() const = 0;
    virtual const Clock& clock() const = 0;

    // A hop: the same as post, named for the rule that it never runs inline.
    void hop(std::function<void()> task) { post(std::move(task)); }
    // Any duration: 1.5 s as Seconds(1.5), 300s, 220ms ...
    template <class Rep, class Period>
    TaskHandle postAfter(std::chrono::duration<Rep, Period> delay, std::function<void()> task) {
        return postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(delay), std::move(task));
    }
};

// Shared cancellation flag for long operations; observers run once, on cancel (or at once when
// registered after it).
class CancellationToken {
public:
    CancellationToken();
    void cancel();
    bool isCancelled() const;
    void onCancel(std::function<void()> callback);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The real main loop: runs posted tasks on the thread that calls run(), until quit().
class MainLoop final : public Executor {
public:
    explicit MainLoop(std::shared_ptr<Clock> clock = SystemClock::shared());
    void post(std::function<void()> task) override;
    TaskHandle postAfter(std::chrono::nanoseconds delay, std::function<void()> task) override;
    using Executor::postAfter;
    bool isCurrent() const override;
    const Clock& clock() const override { return *clock_; }

    // Runs until quit(); returns the exit code passed to quit().
    int run();
    void quit(int exitCode = 0);
    // Runs every task already due, then returns (for embedding in another event loop).
    void runDueTasks();
    // Steady time of the next delayed task, if any.
    bool nextDeadline(SteadyTime& when) const;
    // Called whenever new work arrives (e.g. to wake a Qt event loop). Set before run().
    void setWakeup(std::function<void()> wakeup);

private:
    struct Timer {
        SteadyTime due;
        std::uint64_t seq;
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    std::shared_ptr<Clock> clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::multimap<std::pair<SteadyTime, std::uint64_t>, Timer> timers_;
    std::uint64_t seq_ = 0;
    bool quitting_ = false;
    int exitCode_ = 0;
    std::atomic<std::thread::id> owner_{};
    // Held while the wakeup runs and while it is replaced, so that once setWakeup() returns the
    // replaced wakeup is neither running nor called again and its owner may go.
    std::mutex wakeupMutex_;
    std::function<void()> wakeup_;
    void wake();
};

// Deterministic executor for tests: tasks run only inside runUntilIdle()/advance(), on the
// calling thread, and delayed tasks fire when the ManualClock is advanced past their due time.
class ManualExecutor final : public Executor {
public:
    explicit ManualExecutor(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>());
    void post(std::function<void()> task) override;
    TaskHandle postAfter(std::chrono::nanoseconds delay, std::function<void()> task) override;
    using Executor::postAfter;
    bool isCurrent() const override { return true; }
    const Clock& clock() const override { return *clock_; }
    ManualClock& manualClock() { return *clock_; }
    std::shared_ptr<ManualClock> sharedClock() { return clock_; }

    // Runs posted tasks (and tasks they post) until none is ready. Returns how many ran.
    std::size_t runUntilIdle();
    // Moves the clock forward by `by`, firing every delayed task on the way at its own due time,
    // in due order, running ready tasks after each.
    void advance(std::chrono::nanoseconds by);
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> by) {
        advance(std::chrono::duration_cast<std::chrono::nanoseconds>(by));
    }
    std::size_t pendingDelayedCount() const;

private:
    struct Timer {
        std::function<void()> task;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    std::shared_ptr<ManualClock> clock_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::multimap<std::pair<SteadyTime, std::uint64_t>, Timer> timers_;
    std::uint64_t seq_ = 0;
};

}  // namespace orvel::runtime
