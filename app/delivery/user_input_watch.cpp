#include "app/delivery/user_input_watch.h"

namespace orvel::delivery {

void UserInputWatch::noteInput(runtime::WallTime now) {
    std::lock_guard<std::mutex> guard(lock_);
    lastInput_ = now;
}

bool UserInputWatch::acted(runtime::WallTime since) const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastInput_.has_value() && *lastInput_ >= since;
}

std::optional<runtime::WallTime> UserInputWatch::lastInput() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastInput_;
}

}  // namespace orvel::delivery
