// When the user last pressed a key or a mouse button in another application. Delivery code about
// to change text it already put into a field stands down when the user acted since it looked.
// The shell's global input monitor feeds the application's one watch, leaving out events this
// process posted itself; the composition root hands it to whoever reads it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "app/runtime/clock.h"

namespace orvel::delivery {

class UserInputWatch {
public:
    explicit UserInputWatch(std::shared_ptr<const runtime::Clock> clock = runtime::SystemClock::shared());
    // A key or a click of the user's, now.
    void noteInput();
    // True exactly when an input was noted at or after `since`. On the steady clock: a wall clock
    // stepped back between a start and the user's typing would make his keys count as none.
    bool acted(runtime::SteadyTime since) const;
    std::optional<runtime::SteadyTime> lastInput() const;

private:
    std::shared_ptr<const runtime::Clock> clock_;
    mutable std::mutex lock_;
    std::optional<runtime::SteadyTime> lastInput_;
};

}  // namespace orvel::delivery
