#include "engine/service/elastic_task_queue.h"

namespace orvel::engine::service {

ElasticTaskQueue::ElasticTaskQueue(std::size_t maxThreads) : maxThreads_(maxThreads) {}

ElasticTaskQueue::~ElasticTaskQueue() { shutdown(); }

void ElasticTaskQueue::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (shuttingDown_) return;
        tasks_.push_back(std::move(task));
        // A new thread only when every existing one is busy; past the cap, tasks wait their turn.
        if (idle_ < tasks_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { run(); });
    }
    changed_.notify_one();
}

void ElasticTaskQueue::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
}

std::size_t ElasticTaskQueue::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ElasticTaskQueue::run() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            changed_.wait(lock, [&] { return shuttingDown_ || !tasks_.empty(); });
            --idle_;
            // Queued connections are still served at shutdown, as a fixed pool would.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace orvel::engine::service
