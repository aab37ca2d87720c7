#include "engine/service/elastic_task_queue.h"

namespace orvel::engine {

ElasticTaskQueue::ElasticTaskQueue(std::size_t max_threads) : max_threads_(max_threads) {}

ElasticTaskQueue::~ElasticTaskQueue() { shutdown(); }

void ElasticTaskQueue::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (shutting_down_) return;
        tasks_.push_back(std::move(task));
        // A new thread only when every existing one is busy; past the cap, tasks wait their turn.
        if (idle_ < tasks_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
    }
    changed_.notify_one();
}

void ElasticTaskQueue::shutdown() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        shutting_down_ = true;
        threads.swap(threads_);
    }
    changed_.notify_all();
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
}

std::size_t ElasticTaskQueue::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ElasticTaskQueue::run() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            changed_.wait(lock, [&] { return shutting_down_ || !tasks_.empty(); });
            --idle_;
            // Queued connections are still served at shutdown, as a fixed pool would.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace orvel::engine
