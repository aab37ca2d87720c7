// The decode worker: one thread that runs every model job (loads, warm-ups, evictions, decodes,
// polish generations) alone and in submission order, with a record of the running job's label and
// start time for the health reply and the stall watchdog. Also the foreground priority gate, which
// counts requests a user is waiting for so optional work stays out of their way.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "engine/service/engine_clock.h"

namespace orvel::engine {

struct WorkerBusy {
    std::string fn;    // the running job's label
    double seconds;    // how long it has been running
    // The length of the recording the job decodes whole (0: none). The job may take that long, so
    // a client judges its stall by it, not by the length of its own request queued behind it.
    double audio_seconds = 0;
};

class DecodeWorker {
public:
    explicit DecodeWorker(EngineClock& clock);
    ~DecodeWorker();  // runs no further jobs; waits for the running one
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Queues `job` behind every job submitted before it. The label is what the health reply shows
    // while it runs: the name of the job function ("_decode", "_warm_asr", ...). The future holds the
    // job's result or its exception. The thread starts with the first submission. `audio_seconds`:
    // the length of the recording the job decodes whole, reported with it while it runs.
    template <class F>
    auto submit(std::string label, F job, double audio_seconds = 0) -> std::future<decltype(job())> {
        using Result = decltype(job());
        auto promise = std::make_shared<std::promise<Result>>();
        auto shared_job = std::make_shared<F>(std::move(job));
        std::future<Result> future = promise->get_future();
        enqueue([this, label = std::move(label), promise, shared_job, audio_seconds] {
            worker_started(label, audio_seconds);
            // The record is cleared before the caller can see the result, so a finished job never
            // shows as busy.
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*shared_job)();
                    worker_finished();
                    promise->set_value();
                } else {
                    Result result = (*shared_job)();
                    worker_finished();
                    promise->set_value(std::move(result));
                }
            } catch (...) {
                worker_finished();
                promise->set_exception(std::current_exception());
            }
        });
        return future;
    }

    // The running job and its age, or nothing between jobs (queued time never counts).
    std::optional<WorkerBusy> worker_busy() const;

private:
    void enqueue(std::function<void()> wrapped);
    void worker_started(const std::string& label, double audio_seconds);
    void worker_finished();
    void run();

    EngineClock& clock_;
    mutable std::mutex worker_lock_;  // guards fn_ and since_ as one pair
    std::optional<std::string> fn_;
    std::optional<double> since_;
    double audio_seconds_ = 0;

    std::mutex queue_mutex_;
    std::condition_variable queue_changed_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

class PriorityGate {
public:
    // Counts one foreground request for its lifetime, also when the request fails.
    class Work {
    public:
        explicit Work(PriorityGate& gate) : gate_(gate) { gate_.enter(); }
        ~Work() { gate_.leave(); }
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

    private:
        PriorityGate& gate_;
    };

    bool busy() const;
    int in_flight() const;

private:
    void enter();
    void leave();

    mutable std::mutex lock_;
    int priority_in_flight_ = 0;
};

}  // namespace orvel::engine
