#include "app/polish/threaded_text_polisher.h"

#include <deque>
#include <mutex>

namespace orvel::polish {

struct ThreadedTextPolisher::Worker {
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool running = false;  // a worker is on the runner, or about to be
    bool stopping = false;

    // Runs the waiting requests in order, then ends; the next request starts another worker.
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex);
                if (stopping || jobs.empty()) {
                    running = false;
                    return;
                }
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }
};

ThreadedTextPolisher::Blocking ThreadedTextPolisher::Blocking::of(std::shared_ptr<PolishPipeline> pipeline) {
    Blocking blocking;
    blocking.whole = [pipeline](const std::string& transcript) { return pipeline->polish(transcript); };
    blocking.sentence = [pipeline](const std::string& sentence, const std::optional<std::string>& priorContext) {
        return pipeline->polish(sentence, priorContext);
    };
    return blocking;
}

ThreadedTextPolisher::ThreadedTextPolisher(Blocking polisher, runtime::Executor& main,
                                           runtime::BackgroundRunner background, Snapshot snapshot,
                                           std::shared_ptr<FrontmostAtRequest> atRequest)
    : blocking_(std::make_shared<const Blocking>(std::move(polisher))),
      main_(main),
      snapshot_(std::move(snapshot)),
      atRequest_(std::move(atRequest)),
      background_(std::move(background)),
      worker_(std::make_shared<Worker>()) {}

ThreadedTextPolisher::~ThreadedTextPolisher() {
    // Requests not yet begun are dropped; one under way ends and its outcome is not delivered.
    std::lock_guard lock(worker_->mutex);
    worker_->stopping = true;
    worker_->jobs.clear();
}

void ThreadedTextPolisher::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(worker_->mutex);
        worker_->jobs.push_back(std::move(job));
        if (worker_->running) return;
        worker_->running = true;
    }
    background_([worker = worker_] { worker->run(); });
}

namespace {

// Hands an outcome to the main executor; there it reaches `completion` only while the polisher lives.
void deliver(runtime::Executor& main, const std::weak_ptr<void>& alive, std::function<void(PolishOutcome)> completion,
             PolishOutcome outcome) {
    main.post(
        [alive, completion = std::move(completion), outcome = std::make_shared<PolishOutcome>(std::move(outcome))] {
            if (alive.lock()) completion(std::move(*outcome));
        });
}

}  // namespace

void ThreadedTextPolisher::polish(const std::string& transcript, std::function<void(PolishOutcome)> completion) {
    std::optional<std::string> frontmost = snapshot_ ? snapshot_() : std::nullopt;
    std::weak_ptr<void> alive = alive_;
    // Requests run one at a time: the worker's queue orders each one's writes before the next's.
    enqueue([blocking = blocking_, main = &main_, atRequest = atRequest_, alive, transcript,
             frontmost = std::move(frontmost), completion = std::move(completion)]() mutable {
        atRequest->value_ = frontmost;
        auto outcome = blocking->whole(transcript);
        atRequest->value_.reset();
        deliver(*main, alive, std::move(completion), std::move(outcome));
    });
}

void ThreadedTextPolisher::polishSentence(const std::string& sentence, const std::optional<std::string>& priorContext,
                                          std::function<void(PolishOutcome)> completion) {
    std::optional<std::string> frontmost = snapshot_ ? snapshot_() : std::nullopt;
    std::weak_ptr<void> alive = alive_;
    enqueue([blocking = blocking_, main = &main_, atRequest = atRequest_, alive, sentence, priorContext,
             frontmost = std::move(frontmost), completion = std::move(completion)]() mutable {
        atRequest->value_ = frontmost;
        auto outcome = blocking->sentence(sentence, priorContext);
        atRequest->value_.reset();
        deliver(*main, alive, std::move(completion), std::move(outcome));
    });
}

}  // namespace orvel::polish
