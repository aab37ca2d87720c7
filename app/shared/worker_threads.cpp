#include "app/shared/worker_threads.h"

#include <vector>

namespace orvel {

WorkerThreads::~WorkerThreads() { drain(); }

void WorkerThreads::joinFinishedLocked(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> done;
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        done.push_back(std::move(it->thread));
        it = workers_.erase(it);
    }
    lock.unlock();
    // A finished worker has only its return left to run: joining it is immediate.
    for (std::thread& thread : done) thread.join();
    lock.lock();
}

bool WorkerThreads::start(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (draining_) return false;
    joinFinishedLocked(lock);
    if (draining_) return false;
    workers_.emplace_back();
    Worker* worker = &workers_.back();
    // The thread is started under the lock, so it cannot mark itself finished before it is listed.
    worker->thread = std::thread([this, worker, work = std::move(work)]() mutable {
        work();
        work = nullptr;  // whatever the work captured is released on this thread, before the owner learns it ended
        std::lock_guard<std::mutex> guard(mutex_);
        worker->finished = true;
        changed_.notify_all();
    });
    return true;
}

void WorkerThreads::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    draining_ = true;
    changed_.wait(lock, [this] {
        for (const Worker& worker : workers_)
            if (!worker.finished) return false;
        return true;
    });
    joinFinishedLocked(lock);
}

std::size_t WorkerThreads::runningCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::size_t count = 0;
    for (const Worker& worker : workers_)
        if (!worker.finished) ++count;
    return count;
}

}  // namespace orvel
