// Blocking work (an HTTP call to the engine, a file decode) run on threads that have an owner. The
// quit path drains the owner before the main loop goes away, so no thread is left to post into a
// loop that no longer exists; work offered after that is refused.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace orvel {

class WorkerThreads {
public:
    WorkerThreads() = default;
    // Drains: a worker never outlives its owner.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a thread of its own; false (and `work` never runs) once draining has begun.
    bool start(std::function<void()> work);
    // Refuses new work and waits until every running piece has returned. Call from the thread that
    // owns the main loop, never from a worker. Safe to call more than once.
    void drain();
    std::size_t runningCount() const;

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };
    void joinFinishedLocked(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Worker> workers_;
    bool draining_ = false;
};

}  // namespace orvel
