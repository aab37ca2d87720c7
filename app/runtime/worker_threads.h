// Blocking work (an HTTP call to the engine, a device start) run on threads that have an owner. The
// quit path drains the owner before the main loop goes away, so no thread is left to post into a
// loop that no longer exists; work offered after that is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvel::runtime {

// "Run this in the background", as a library takes it: the application hands in its worker owner's
// runner (WorkerThreads::runner), a test one that records the work or runs it at once.
using BackgroundRunner = std::function<void(std::function<void()>)>;

class WorkerThreads {
public:
    WorkerThreads();
    // Drains: a worker never outlives its owner (one released from inside its own work is let go
    // instead, since it cannot wait for itself).
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a thread of its own; false (and `work` never runs) once draining has begun.
    bool start(std::function<void()> work);
    // Refuses new work and waits until every running piece has returned. Safe to call more than once.
    void drain();
    // The quit path's drain: refuses new work and waits at most `limit`, calling `whileWaiting`
    // (when given) between short waits, so work the workers wait for on the caller's own loop still
    // runs. True when every worker returned; a worker still running then is let go, and later drains
    // no longer wait for it.
    bool drain(std::chrono::milliseconds limit, const std::function<void()>& whileWaiting);
    std::size_t runningCount() const;

    // A runner onto `workers` that does not keep them alive: once they are gone or draining (the
    // application is quitting) work is dropped unrun, and what it captured is released at once.
    static BackgroundRunner runner(const std::shared_ptr<WorkerThreads>& workers);
    // The runner of a library used without the application's owner (tools, tests): one owner for
    // the whole process, never drained, so what a tool leaves running ends with the process.
    static BackgroundRunner processRunner();

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the workers, which may outlive a release from within
};

}  // namespace orvel::runtime
