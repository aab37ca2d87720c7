// The HTTP server's request threads: a thread per waiting request, up to a high cap, kept for reuse
// while idle. Requests that wait on the decode worker (transcriptions, stream ends, chats) each hold
// a thread; a fixed pool could run out and stop health answers. (Connections waiting for a header,
// or idle between requests, wait at the server's gate and hold none.)
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvel::engine::service {

class ElasticTaskQueue final : public httplib::TaskQueue {
public:
    explicit ElasticTaskQueue(std::size_t maxThreads);
    ~ElasticTaskQueue() override;

    void enqueue(std::function<void()> task) override;
    void shutdown() override;

    std::size_t threadCount() const;

private:
    void run();

    const std::size_t maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool shuttingDown_ = false;
};

}  // namespace orvel::engine::service
