/*
 * Reads time as seconds in doubles and sleeps until a deadline or a stop request. One clock
 * follows the system; the other holds a number that moves only through advance(). In the manual
 * clock, one mutex guards the time and the sleep counts, and one condition variable wakes both
 * sleepers and threads waiting for those counts.
 */
#include "engine/service/engine_clock.h"

#include <chrono>

namespace orvel::engine::service {

double SteadyEngineClock::monotonic() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double SteadyEngineClock::unixTime() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool SteadyEngineClock::sleepFor(double seconds, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // The predicate stays false, so a spurious wake cannot end the sleep: only the deadline or
    // `stop` does.
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

// Keeps wall time a fixed distance from now_: start 1000 and unixStart 5000 give 4000, so after
// advance(5) the clocks read 1005 and 5005.
ManualEngineClock::ManualEngineClock(double start, double unixStart) : now_(start), unixOffset_(unixStart - start) {}

double ManualEngineClock::monotonic() const {
    std::lock_guard lock(mutex_);
    return now_;
}

double ManualEngineClock::unixTime() const {
    std::lock_guard lock(mutex_);
    return now_ + unixOffset_;
}

bool ManualEngineClock::sleepFor(double seconds, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const double deadline = now_ + seconds;
    // Counted under the lock that the wait releases, so a thread that sees this sleeper and then
    // advances cannot miss it.
    ++sleepers_;
    ++sleepsStarted_;
    changed_.notify_all();
    // Yields the predicate's value: a deadline already reached gives true even when `stop` was
    // requested.
    const bool woke = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return woke;
}

void ManualEngineClock::advance(double seconds) {
    {
        std::lock_guard lock(mutex_);
        now_ += seconds;
    }
    changed_.notify_all();
}

std::size_t ManualEngineClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualEngineClock::waitForSleepers(std::size_t count, double timeoutS) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutS), [&] { return sleepers_ >= count; });
}

bool ManualEngineClock::waitForSleepsStarted(std::size_t count, double timeoutS) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeoutS), [&] { return sleepsStarted_ >= count; });
}

std::size_t ManualEngineClock::sleepsStarted() const {
    std::lock_guard lock(mutex_);
    return sleepsStarted_;
}

}  // namespace orvel::engine::service
