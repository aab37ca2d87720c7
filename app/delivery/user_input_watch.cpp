/*
 * Keeps just the latest input time, behind a mutex; that is enough for `acted`, since if an
 * earlier input fell at or after `since`, the latest did too.
 */
#include "app/delivery/user_input_watch.h"

namespace orvel::delivery {

UserInputWatch::UserInputWatch(std::shared_ptr<const runtime::Clock> clock) : clock_(std::move(clock)) {}

void UserInputWatch::noteInput() {
    const runtime::SteadyTime now = clock_->steadyNow();
    std::lock_guard<std::mutex> guard(lock_);
    lastInput_ = now;
}

bool UserInputWatch::acted(runtime::SteadyTime since) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Until an input is noted, the answer is false.
    return lastInput_.has_value() && *lastInput_ >= since;
}

std::optional<runtime::SteadyTime> UserInputWatch::lastInput() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastInput_;
}

}  // namespace orvel::delivery
