#include "engine/service/decode_worker.h"

#include <pthread.h>

namespace orvel::engine {

DecodeWorker::DecodeWorker(EngineClock& clock) : clock_(clock) {}

DecodeWorker::~DecodeWorker() {
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
        queue_.clear();
    }
    queue_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DecodeWorker::enqueue(std::function<void()> wrapped) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(wrapped));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
            pthread_setname_np(thread_.native_handle(), "orvel-decode_0");
        }
    }
    queue_changed_.notify_one();
}

void DecodeWorker::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(queue_mutex_);
            queue_changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

void DecodeWorker::worker_started(const std::string& label, double audio_seconds) {
    const double now = clock_.monotonic();
    std::lock_guard lock(worker_lock_);
    fn_ = label;
    since_ = now;
    audio_seconds_ = audio_seconds;
}

void DecodeWorker::worker_finished() {
    std::lock_guard lock(worker_lock_);
    fn_.reset();
    since_.reset();
}

std::optional<WorkerBusy> DecodeWorker::worker_busy() const {
    std::optional<std::string> fn;
    std::optional<double> since;
    double audio_seconds = 0;
    {
        std::lock_guard lock(worker_lock_);
        fn = fn_;
        since = since_;
        audio_seconds = audio_seconds_;
    }
    if (!fn || !since) return std::nullopt;
    return WorkerBusy{*fn, clock_.monotonic() - *since, audio_seconds};
}

void PriorityGate::enter() {
    std::lock_guard lock(lock_);
    ++priority_in_flight_;
}

void PriorityGate::leave() {
    std::lock_guard lock(lock_);
    --priority_in_flight_;
}

bool PriorityGate::busy() const {
    std::lock_guard lock(lock_);
    return priority_in_flight_ > 0;
}

int PriorityGate::in_flight() const {
    std::lock_guard lock(lock_);
    return priority_in_flight_;
}

}  // namespace orvel::engine
