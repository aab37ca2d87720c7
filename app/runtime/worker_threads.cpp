#include "app/runtime/worker_threads.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel::runtime {

struct WorkerThreads::State {
    struct Worker {
        std::thread thread;
        bool finished = false;
        bool abandoned = false;  // let go by a bounded drain: nothing waits for it any more
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::list<Worker> workers;
    bool draining = false;

    // Joins the finished workers (each has only its return left); the caller's own thread, when it
    // is one of them, is let go instead.
    void reapFinished(std::unique_lock<std::mutex>& lock) {
        std::vector<std::thread> done;
        for (auto it = workers.begin(); it != workers.end();) {
            if (!it->finished) {
                ++it;
                continue;
            }
            done.push_back(std::move(it->thread));
            it = workers.erase(it);
        }
        lock.unlock();
        for (std::thread& thread : done) {
            if (!thread.joinable()) continue;
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
        lock.lock();
    }

    // Whether every worker that is waited for has returned (the caller's own is never waited for).
    bool settled() const {
        const auto self = std::this_thread::get_id();
        for (const auto& worker : workers)
            if (!worker.finished && !worker.abandoned && worker.thread.get_id() != self) return false;
        return true;
    }
};

WorkerThreads::WorkerThreads() : state_(std::make_shared<State>()) {}

WorkerThreads::~WorkerThreads() {
    drain();
    // A worker that released its owner from inside its work: nothing can join it, it ends alone.
    std::lock_guard<std::mutex> guard(state_->mutex);
    for (auto& worker : state_->workers)
        if (worker.thread.joinable()) worker.thread.detach();
}

bool WorkerThreads::start(std::function<void()> work) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->draining) return false;
    state_->reapFinished(lock);
    if (state_->draining) return false;
    state_->workers.emplace_back();
    State::Worker* worker = &state_->workers.back();
    // Started under the lock, so the worker cannot mark itself finished before it is listed.
    worker->thread = std::thread([state = state_, worker, work = std::move(work)]() mutable {
        work();
        // What the work captured is released here, before the owner learns the work ended.
        work = nullptr;
        std::lock_guard<std::mutex> guard(state->mutex);
        worker->finished = true;
        state->changed.notify_all();
    });
    return true;
}

void WorkerThreads::drain() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->draining = true;
    state_->changed.wait(lock, [this] { return state_->settled(); });
    state_->reapFinished(lock);
}

bool WorkerThreads::drain(std::chrono::milliseconds limit, const std::function<void()>& whileWaiting) {
    // Short waits only while something must run between them; the slice bounds how late that runs.
    constexpr auto kSlice = std::chrono::milliseconds(10);
    const auto end = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->draining = true;
    while (!state_->settled()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            for (auto& worker : state_->workers) {
                if (worker.finished || worker.thread.get_id() == std::this_thread::get_id()) continue;
                worker.abandoned = true;
                if (worker.thread.joinable()) worker.thread.detach();
            }
            state_->reapFinished(lock);
            return false;
        }
        const auto wait = whileWaiting ? std::min<std::chrono::steady_clock::duration>(end - now, kSlice) : end - now;
        if (state_->changed.wait_for(lock, wait, [this] { return state_->settled(); })) break;
        if (whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
    state_->reapFinished(lock);
    return true;
}

BackgroundRunner WorkerThreads::runner(const std::shared_ptr<WorkerThreads>& workers) {
    return [weak = std::weak_ptr<WorkerThreads>(workers)](std::function<void()> work) {
        if (auto owner = weak.lock()) owner->start(std::move(work));
    };
}

BackgroundRunner WorkerThreads::processRunner() {
    // Never destroyed: exit-time destruction must not wait for a thread a tool left blocked.
    static const std::shared_ptr<WorkerThreads>* const owner =
        new std::shared_ptr<WorkerThreads>(std::make_shared<WorkerThreads>());
    return runner(*owner);
}

std::size_t WorkerThreads::runningCount() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    std::size_t count = 0;
    for (const auto& worker : state_->workers)
        if (!worker.finished && !worker.abandoned) ++count;
    return count;
}

}  // namespace orvel::runtime
