/*
 * Runs one or two microphone starts on the run queue and reports a single result on the main
 * executor. Each launch gets its own TapGate; the first start to succeed claims the race on its
 * worker thread, opens its gate and is then handed over on main. A start that succeeds after a
 * claim or a cancel is torn down on the queue. The flags and the gate list are shared between
 * threads under the lock, while the completion, the fallback and the counters are touched on the
 * main executor alone, so they need none.
 */
#include "app/audio/deferred_capture_start.h"

namespace orvel::audio {

void ThreadStartRunQueue::async(std::function<void()> work) {
    // With the owner gone or draining the application is quitting: nothing more starts.
    runner_(std::move(work));
}

DeferredCaptureStart::DeferredCaptureStart(std::optional<double> deadlineSeconds,
                                           std::shared_ptr<StartRunQueue> runQueue, runtime::Executor& main)
    : runQueue_(std::move(runQueue)), main_(main), deadline_(deadlineSeconds) {}

std::shared_ptr<DeferredCaptureStart> DeferredCaptureStart::create(std::optional<double> deadlineSeconds,
                                                                   std::shared_ptr<StartRunQueue> runQueue,
                                                                   runtime::Executor& main) {
    return std::shared_ptr<DeferredCaptureStart>(new DeferredCaptureStart(deadlineSeconds, std::move(runQueue), main));
}

void DeferredCaptureStart::begin(StartClosure primary, StartClosure fallback, std::function<void()> onDeadline,
                                 std::function<void(Result)> completion) {
    // The callbacks are stored before the launch, so they are in place whenever a result comes
    // back.
    completion_ = std::move(completion);
    fallback_ = std::move(fallback);
    onDeadline_ = std::move(onDeadline);
    launch(std::move(primary), true);
    // Without a fallback no timer is set, so a deadline alone changes nothing. The timer's closure
    // keeps this object alive until it fires.
    if (deadline_ && fallback_) {
        auto self = shared_from_this();
        main_.postAfter(runtime::Seconds(*deadline_), [self] { self->deadlineReached(); });
    }
}

void DeferredCaptureStart::launch(StartClosure start, bool isPrimary) {
    // Counted on main before the work is queued, so deliverFailure() can compare it with the
    // failures and know whether another start is still out.
    ++launched_;
    auto gate = std::make_shared<TapGate>();
    {
        std::lock_guard guard(lock_);
        if (cancelled_) gate->markSuperseded();
        gates_.push_back(gate);
    }
    auto self = shared_from_this();
    runQueue_->async([self, start = std::move(start), gate, isPrimary] {
        auto outcome = start(gate);
        if (auto* failure = std::get_if<CaptureStart::Failure>(&outcome)) {
            self->main_.post([self, failure = *failure, isPrimary] { self->deliverFailure(failure, isPrimary); });
            return;
        }
        auto started = std::get<CaptureStart::Started>(std::move(outcome));
        // The winner is settled here on the worker, without waiting for main, so no sound is lost
        // while the main executor is busy.
        if (self->claim(gate)) {
            gate->setOpen(true);  // buffers flow from now on
            self->main_.post(
                [self, started = std::move(started), gate, isPrimary] { self->handOff(started, gate, isPrimary); });
        } else {
            self->teardown(started, gate);
        }
    });
}

bool DeferredCaptureStart::claim(const std::shared_ptr<TapGate>& gate) {
    std::vector<std::shared_ptr<TapGate>> others;
    {
        std::lock_guard guard(lock_);
        if (cancelled_ || claimed_) return false;
        claimed_ = true;
        // The losers are gathered under the lock and marked after it is released. Superseding does
        // not interrupt them; it only stops a start still in progress from trying its own system
        // default.
        for (const auto& other : gates_) {
            if (other != gate) others.push_back(other);
        }
    }
    for (const auto& other : others) other->markSuperseded();
    return true;
}

void DeferredCaptureStart::handOff(CaptureStart::Started started, std::shared_ptr<TapGate> gate, bool isPrimary) {
    bool cancelled;
    {
        std::lock_guard guard(lock_);
        // A cancel can arrive between the claim on the worker and this job on main. The engine is
        // then already running, and has to be torn down here.
        cancelled = cancelled_;
    }
    if (completion_ && !cancelled) {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        // An empty fallback makes a deadline that fires later return without launching anything.
        fallback_ = nullptr;
        completion(Winner{std::move(started), std::move(gate), isPrimary});
    } else {
        teardown(started, gate);
    }
}

void DeferredCaptureStart::deliverFailure(CaptureStart::Failure failure, bool isPrimary) {
    ++failed_;
    // The user chose the primary's device, so its error is the one worth reporting.
    if (isPrimary || !firstError_) firstError_ = failure;
    // The race fails only when no start is left. If the primary fails before the deadline, 1 of 1
    // has failed and the failure is reported at once; after the deadline it is 1 of 2, and the
    // result waits for the other start.
    if (failed_ == launched_ && completion_) {
        auto completion = std::move(completion_);
        completion_ = nullptr;
        fallback_ = nullptr;
        completion(firstError_ ? *firstError_ : failure);
    }
}

void DeferredCaptureStart::teardown(const CaptureStart::Started& started, const std::shared_ptr<TapGate>& gate) {
    // Closing the gate cuts off the buffers at once, while stopping the engine, which may take
    // time, runs on the queue and not on the caller's thread.
    gate->setOpen(false);
    runQueue_->async([engine = started.engine] {
        engine->stop();
        engine->removeInputTap();
    });
}

void DeferredCaptureStart::deadlineReached() {
    bool cancelled;
    std::shared_ptr<TapGate> primaryGate;
    {
        std::lock_guard guard(lock_);
        cancelled = cancelled_;
        // The front gate is the primary's, because begin() launches the primary first.
        if (!gates_.empty()) primaryGate = gates_.front();
    }
    if (!completion_ || cancelled || !fallback_) return;
    auto fallback = std::move(fallback_);
    fallback_ = nullptr;
    // This keeps the primary from opening a system-default engine of its own next to the fallback.
    // It can still win with the chosen device, as claim() does not look at the mark.
    if (primaryGate) primaryGate->markSuperseded();
    if (onDeadline_) onDeadline_();
    launch(std::move(fallback), false);
}

// A start already running is not interrupted: once it succeeds, claim() refuses it and its worker
// tears it down. Dropping the completion also silences failures that arrive later.
void DeferredCaptureStart::cancel() {
    std::vector<std::shared_ptr<TapGate>> gates;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        gates = gates_;
    }
    for (const auto& gate : gates) gate->markSuperseded();
    completion_ = nullptr;
    fallback_ = nullptr;
}

}  // namespace orvel::audio
