// Wall and steady clocks: the system one and the manual one tests drive.
#include "app/runtime/clock.h"

namespace orvel::runtime {

std::shared_ptr<SystemClock> SystemClock::shared() {
    static const std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    return clock;
}

// The steady origin is arbitrary but far from zero, so code that subtracts intervals from
// "now" never underflows the epoch.
ManualClock::ManualClock(WallTime start) : wall_(start), steady_(SteadyTime{} + std::chrono::hours(1000)) {}

WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

SteadyTime ManualClock::steadyNow() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    if (by <= std::chrono::nanoseconds::zero()) return;  // steady time never goes back
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
    steady_ += std::chrono::duration_cast<SteadyTime::duration>(by);
}

void ManualClock::setNow(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

}  // namespace orvel::runtime
