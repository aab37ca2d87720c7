#include "app/delivery/user_input_watch.h"

namespace orvel {

UserInputWatch& UserInputWatch::shared() {
    static UserInputWatch watch;
    return watch;
}

void UserInputWatch::noteInput(WallTime now) {
    std::lock_guard<std::mutex> guard(lock_);
    lastInput_ = now;
}

bool UserInputWatch::acted(WallTime since) const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastInput_.has_value() && *lastInput_ >= since;
}

std::optional<WallTime> UserInputWatch::lastInput() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastInput_;
}

void UserInputWatch::resetForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    lastInput_.reset();
}

}  // namespace orvel
