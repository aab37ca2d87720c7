#include "engine/service/decode_worker.h"

#include <pthread.h>

#include <algorithm>

#include "engine/decoding/openai_server_post.h"

namespace orvel::engine::service {

DecodeWorker::DecodeWorker(EngineClock& clock) : clock_(clock) {}

DecodeWorker::~DecodeWorker() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
        queue_.clear();
    }
    queueChanged_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DecodeWorker::enqueue(Queued queued) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(queued));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            pthread_setname_np(thread_.native_handle(), "orvel-decode_0");
        }
    }
    queueChanged_.notify_one();
}

void DecodeWorker::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front().run);
            queue_.pop_front();
        }
        job();
    }
}

DecodeWorker::GivingWay::GivingWay(DecodeWorker& worker, bool givesWay)
    : scope_(givesWay && !worker.nested_ ? std::function<void()>([&worker] { worker.giveWay(); }) : std::function<void()>()) {}

// Called on the worker thread between two pieces of the running job, which holds no decoder then;
// the nested jobs find the decoder it let go. Nested jobs do not give way themselves, so the nesting
// is one deep, and each runs to its end before the long job takes its next piece.
void DecodeWorker::giveWay() {
    while (true) {
        std::string fn;
        double since = 0;
        double runningAudio = 0;
        {
            std::lock_guard lock(workerLock_);
            if (!fn_ || !since_) return;
            fn = *fn_;
            since = *since_;
            runningAudio = audioSeconds_;
        }
        std::function<void()> job;
        {
            std::lock_guard lock(queueMutex_);
            if (stopping_) return;
            const auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& q) {
                return q.forUser && q.audioSeconds < runningAudio;
            });
            if (it == queue_.end()) return;
            job = std::move(it->run);
            queue_.erase(it);
        }
        const double gaveWayAt = clock_.monotonic();
        {
            const decoding::RemoteCallScope ownLimits({});  // the nested job sets its own
            nested_ = true;
            job();  // never throws: its wrapper hands every failure to its caller
            nested_ = false;
        }
        // The long job's age counts the time it held the worker, not the time it gave away.
        const double now = clock_.monotonic();
        std::lock_guard lock(workerLock_);
        fn_ = fn;
        since_ = since + (now - gaveWayAt);
        audioSeconds_ = runningAudio;
    }
}

void DecodeWorker::workerStarted(const std::string& label, double audioSeconds) {
    const double now = clock_.monotonic();
    std::lock_guard lock(workerLock_);
    fn_ = label;
    since_ = now;
    audioSeconds_ = audioSeconds;
}

void DecodeWorker::workerFinished() {
    std::lock_guard lock(workerLock_);
    fn_.reset();
    since_.reset();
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

void PriorityGate::enter() {
    std::lock_guard lock(lock_);
    ++priorityInFlight_;
}

void PriorityGate::leave() {
    std::lock_guard lock(lock_);
    --priorityInFlight_;
}

bool PriorityGate::busy() const {
    std::lock_guard lock(lock_);
    return priorityInFlight_ > 0;
}

int PriorityGate::inFlight() const {
    std::lock_guard lock(lock_);
    return priorityInFlight_;
}

}  // namespace orvel::engine::service
