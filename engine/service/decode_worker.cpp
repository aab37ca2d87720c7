#include "engine/service/decode_worker.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "engine/decoding/openai_server_post.h"

namespace orvel::engine::service {

DecodeWorker::DecodeWorker(EngineClock& clock) : clock_(clock) {}

DecodeWorker::~DecodeWorker() { stopAndWait(); }

void DecodeWorker::stopAndWait() {
    stop();
    std::thread thread;
    {
        std::lock_guard lock(queueMutex_);
        thread.swap(thread_);
    }
    if (thread.joinable()) thread.join();
}

void DecodeWorker::enqueue(Queued queued) {
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_) return;  // dropped: its caller's future holds a broken promise
        queue_.push_back(std::move(queued));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            pthread_setname_np(thread_.native_handle(), "orvel-decode_0");
        }
    }
    queueChanged_.notify_one();
}

void DecodeWorker::run() {
    const auto poll = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(kReadyPollSeconds));
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(queueMutex_);
            while (true) {
                if (stopping_) return;
                // The first job that may run now: one held back lets the jobs behind it go.
                const auto it =
                    std::find_if(queue_.begin(), queue_.end(), [](const Queued& q) { return q.readyNow(false); });
                if (it != queue_.end()) {
                    job = std::move(it->run);
                    queue_.erase(it);
                    break;
                }
                if (queue_.empty())
                    queueChanged_.wait(lock);
                else
                    queueChanged_.wait_for(lock, poll);
            }
        }
        job();
    }
}

void DecodeWorker::wake() {
    { std::lock_guard lock(queueMutex_); }  // a waiter between its look and its wait sees this
    queueChanged_.notify_all();
}

void DecodeWorker::stop() {
    std::deque<Queued> dropped;
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    queueChanged_.notify_all();
    // Out of the lock: a dropped job's promise breaks as it goes, and its caller may look again.
    dropped.clear();
}

DecodeWorker::GivingWay::GivingWay(DecodeWorker& worker, bool givesWay)
    : scope_(givesWay ? std::function<void()>([&worker] { worker.giveWay(); }) : std::function<void()>()) {}

// Called on the worker thread between two pieces of the running job, or while its pieces decode
// side by side on helper threads (the nested jobs then decode beside them). A nested job
// gives way in turn at its own pieces, to jobs shorter than itself, so a medium job run at an
// import's break holds no dictation up to its end; and once the worker stops, every job in the nest
// ends at its next break.
void DecodeWorker::giveWay() {
    while (true) {
        double runningAudio = 0;
        {
            std::lock_guard lock(workerLock_);
            if (!fn_ || !since_) return;
            runningAudio = audioSeconds_;
        }
        std::function<void()> job;
        {
            std::lock_guard lock(queueMutex_);
            if (stopping_) throw WorkerStopped();
            const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) {
                return q.forUser && q.audioSeconds < runningAudio && q.readyNow(true);
            });
            if (it == queue_.end()) return;
            job = std::move(it->run);
            queue_.erase(it);
        }
        // The nested job's record sets this job's back as it ends (workerFinished).
        const decoding::RemoteCallScope ownLimits({});  // the nested job sets its own
        job();                                          // never throws: its wrapper hands every failure to its caller
    }
}

void DecodeWorker::workerStarted(const std::string& label, double audioSeconds) {
    const double now = clock_.monotonic();
    std::lock_guard lock(workerLock_);
    if (fn_ && since_) gaveWay_.push_back({*fn_, *since_, audioSeconds_, now});  // run at its break
    fn_ = label;
    since_ = now;
    audioSeconds_ = audioSeconds;
}

void DecodeWorker::workerFinished() {
    const double now = clock_.monotonic();
    std::lock_guard lock(workerLock_);
    if (gaveWay_.empty()) {
        fn_.reset();
        since_.reset();
        return;
    }
    // The job that gave way holds the worker again: its age counts the time it held the worker,
    // not the time it gave away.
    const GaveWay outer = std::move(gaveWay_.back());
    gaveWay_.pop_back();
    fn_ = outer.fn;
    since_ = outer.since + (now - outer.at);
    audioSeconds_ = outer.audioSeconds;
}

std::optional<WorkerBusy> DecodeWorker::worker_busy() const {
    std::optional<std::string> fn;
    std::optional<double> since;
    double audioSeconds = 0;
    {
        std::lock_guard lock(workerLock_);
        fn = fn_;
        since = since_;
        audioSeconds = audioSeconds_;
    }
    if (!fn || !since) return std::nullopt;
    return WorkerBusy{*fn, clock_.monotonic() - *since, audioSeconds};
}

void PriorityGate::enter(double audioSeconds) {
    std::lock_guard lock(lock_);
    inFlight_.insert(audioSeconds);
}

void PriorityGate::leave(double audioSeconds) {
    std::lock_guard lock(lock_);
    inFlight_.erase(inFlight_.find(audioSeconds));
}

bool PriorityGate::busy() const {
    std::lock_guard lock(lock_);
    return !inFlight_.empty();
}

int PriorityGate::inFlight() const {
    std::lock_guard lock(lock_);
    return static_cast<int>(inFlight_.size());
}

bool PriorityGate::holdsBackWindows(double streamSeconds) const {
    std::lock_guard lock(lock_);
    // The shortest in flight decides: every longer one gives way too.
    return !inFlight_.empty() && *inFlight_.begin() <= streamSeconds;
}

}  // namespace orvel::engine::service
