// The decode worker: one thread that runs every model job (loads, warm-ups, evictions, decodes,
// polish generations) in submission order, with a record of the running job's label and start time
// for the health reply and the stall watchdog. A whole-file decode gives way between its pieces to
// the queued jobs a user waits for on shorter audio (a dictation behind an import, a live stream's
// windows), which run nested on the worker thread while the long decode's helper threads go on.
// Also the foreground priority gate, which counts requests a user is waiting for so optional work
// stays out of their way.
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

#include "engine/decoding/whole_file_decode.h"
#include "engine/service/engine_clock.h"

namespace orvel::engine::service {

// Who waits for a job: a user (a dictation, a live stream) or no one (loads, warm-ups, evictions).
enum class JobFor { upkeep, user };

struct WorkerBusy {
    std::string fn;    // the running job's label
    double seconds;    // how long it has been running
    // The length of the recording the job decodes whole (0: none). The job may take that long, so
    // a client judges its stall by it, not by the length of its own request queued behind it.
    double audioSeconds = 0;
};

class DecodeWorker {
public:
    explicit DecodeWorker(EngineClock& clock);
    ~DecodeWorker();  // runs no further jobs; waits for the running one
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Queues `job` behind every job submitted before it. The label is what the health reply shows
    // while it runs: the name of the job function ("_decode", "_warm_asr", ...). The future holds the
    // job's result or its exception. The thread starts with the first submission. `audioSeconds`:
    // the length of the recording the job decodes whole, reported with it while it runs; such a job
    // gives way between its pieces. A user's job on shorter audio may run while a longer one gives way.
    template <class F>
    auto submit(std::string label, F job, double audioSeconds = 0, JobFor forWhom = JobFor::upkeep)
        -> std::future<decltype(job())> {
        using Result = decltype(job());
        auto promise = std::make_shared<std::promise<Result>>();
        auto sharedJob = std::make_shared<F>(std::move(job));
        std::future<Result> future = promise->get_future();
        enqueue(Queued{[this, label = std::move(label), promise, sharedJob, audioSeconds] {
            workerStarted(label, audioSeconds);
            const GivingWay breaks(*this, audioSeconds > 0);
            // The record is cleared before the caller can see the result, so a finished job never
            // shows as busy.
            try {
                if constexpr (std::is_void_v<Result>) {
                    (*sharedJob)();
                    workerFinished();
                    promise->set_value();
                } else {
                    Result result = (*sharedJob)();
                    workerFinished();
                    promise->set_value(std::move(result));
                }
            } catch (...) {
                workerFinished();
                promise->set_exception(std::current_exception());
            }
        }, forWhom == JobFor::user, audioSeconds});
        return future;
    }

    // The running job and its age, or nothing between jobs (queued time never counts).
    std::optional<WorkerBusy> worker_busy() const;

private:
    struct Queued {
        std::function<void()> run;
        bool forUser = false;
        double audioSeconds = 0;
    };
    // While it lives on the worker thread, a whole-file decode there gives way between its pieces.
    class GivingWay {
    public:
        GivingWay(DecodeWorker& worker, bool givesWay);

    private:
        decoding::PieceBreakScope scope_;
    };

    void enqueue(Queued queued);
    void workerStarted(const std::string& label, double audioSeconds);
    void workerFinished();
    void run();
    // Runs, nested, the queued jobs that may go before the running one, each with its own record.
    void giveWay();

    EngineClock& clock_;
    mutable std::mutex workerLock_;  // guards fn_ and since_ as one pair
    std::optional<std::string> fn_;
    std::optional<double> since_;
    double audioSeconds_ = 0;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Queued> queue_;
    bool stopping_ = false;
    bool nested_ = false;  // a job runs inside another's give-way (worker thread only)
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
    int inFlight() const;

private:
    void enter();
    void leave();

    mutable std::mutex lock_;
    int priorityInFlight_ = 0;
};

}  // namespace orvel::engine::service
