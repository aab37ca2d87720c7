// The decode worker: one thread that runs every model job (loads, warm-ups, evictions, decodes,
// polish generations) in submission order, with a record of the running job's label and start time
// for the health reply and the stall watchdog. A whole-file decode gives way to the queued jobs a
// user waits for on shorter audio (a dictation behind an import, a live stream's windows), which run
// nested on the worker thread: between its pieces, or, decoded side by side, while its pieces go on
// on helper threads, so such a job never waits for a piece to end.
// A job may wait for something before it runs (a dictation's recording waits for its stream's end):
// the worker runs the jobs behind it meanwhile. Once stopped, the worker runs nothing more and a
// long decode ends at its next break. Also the foreground priority gate, which counts requests a
// user is waiting for so optional work stays out of their way.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/decoding/whole_file_decode.h"
#include "engine/service/engine_clock.h"

namespace orvel::engine::service {

// Who waits for a job: a user (a dictation, a live stream) or no one (loads, warm-ups, evictions).
enum class JobFor { upkeep, user };

// Whether a queued job may run now; `atABreak`: it is asked between the pieces of a long decode,
// where the worker is free only until that decode takes its next piece.
using JobReady = std::function<bool(bool atABreak)>;

// What a long decode meets at its next break once the worker has stopped.
struct WorkerStopped : std::runtime_error {
    WorkerStopped() : std::runtime_error("the engine is stopping") {}
};

struct WorkerBusy {
    std::string fn;  // the running job's label
    double seconds;  // how long it has been running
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
    // `ready`, when given, holds the job back until it answers true (asked again after wake(), and
    // at least every kReadyPollSeconds); the jobs behind it run meanwhile. After stop() a job is
    // dropped unrun: its future holds a broken promise.
    template <class F>
    auto submit(std::string label, F job, double audioSeconds = 0, JobFor forWhom = JobFor::upkeep, JobReady ready = {})
        -> std::future<decltype(job())> {
        using Result = decltype(job());
        auto promise = std::make_shared<std::promise<Result>>();
        auto sharedJob = std::make_shared<F>(std::move(job));
        std::future<Result> future = promise->get_future();
        enqueue(Queued{[this, label = std::move(label), promise, sharedJob, audioSeconds] {
                           workerStarted(label, audioSeconds);
                           const GivingWay breaks(*this, audioSeconds > 0);
                           // The record is cleared, or handed back to the job that gave way to this one, before the
                           // caller can see the result: a finished job never shows as busy, nor one still running as
                           // idle.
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
                       },
                       forWhom == JobFor::user, audioSeconds, std::move(ready)});
        return future;
    }

    // How often a held-back job is asked again without a wake().
    static constexpr double kReadyPollSeconds = 0.05;
    // Something a held-back job waits for has happened: ask the held-back jobs again.
    void wake();
    // Runs nothing more: the queued jobs are dropped (their callers get a broken promise) and a
    // running long decode ends at its next break with WorkerStopped. A job already running otherwise
    // goes on to its end.
    void stop();
    // stop(), then waits until the job running now has ended.
    void stopAndWait();

    // The running job and its age, or nothing between jobs (queued time never counts).
    std::optional<WorkerBusy> worker_busy() const;

private:
    struct Queued {
        std::function<void()> run;
        bool forUser = false;
        double audioSeconds = 0;
        JobReady ready;
        bool readyNow(bool atABreak) const { return !ready || ready(atABreak); }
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
    // Runs, nested, the queued jobs that may go before the running one, each with its own record;
    // throws WorkerStopped once the worker has stopped.
    void giveWay();

    EngineClock& clock_;
    mutable std::mutex workerLock_;  // guards fn_, since_, audioSeconds_ and gaveWay_ as one record
    std::optional<std::string> fn_;
    std::optional<double> since_;
    double audioSeconds_ = 0;
    // The records of the jobs that gave way to the one running now, outermost first, each with the
    // moment it gave way: a nested job's end hands the record back before its caller is answered.
    struct GaveWay {
        std::string fn;
        double since = 0;
        double audioSeconds = 0;
        double at = 0;
    };
    std::vector<GaveWay> gaveWay_;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<Queued> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

class PriorityGate {
public:
    // Counts one foreground request for its lifetime, also when the request fails. `audioSeconds`:
    // the length of the recording it decodes whole (0: none, as for a stream's end), which lets a
    // live stream's windows go between its pieces.
    class Work {
    public:
        explicit Work(PriorityGate& gate, double audioSeconds = 0) : gate_(gate), audioSeconds_(audioSeconds) {
            gate_.enter(audioSeconds_);
        }
        ~Work() { gate_.leave(audioSeconds_); }
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

    private:
        PriorityGate& gate_;
        double audioSeconds_;
    };

    bool busy() const;
    int inFlight() const;
    // Whether a live stream of `streamSeconds` holds its window decodes back: foreground work is in
    // flight that would wait for them. A whole-file decode of longer audio (an import) does not: it
    // lets them go between its pieces, as it does a dictation's request, so the stream types live.
    bool holdsBackWindows(double streamSeconds) const;

private:
    void enter(double audioSeconds);
    void leave(double audioSeconds);

    mutable std::mutex lock_;
    std::multiset<double> inFlight_;  // the audio seconds of each foreground request in flight
};

}  // namespace orvel::engine::service
