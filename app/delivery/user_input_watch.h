// When the user last pressed a key or a mouse button in another application. Delivery code about
// to change text it already put into a field stands down when the user acted since it looked.
// The shell's global input monitor feeds the application's one watch, leaving out events this
// process posted itself; the composition root hands it to whoever reads it.
#pragma once

#include <mutex>
#include <optional>

#include "app/runtime/clock.h"

namespace orvel {

class UserInputWatch {
public:
    void noteInput(WallTime now);
    // True exactly when an input was noted at or after `since`.
    bool acted(WallTime since) const;
    std::optional<WallTime> lastInput() const;

private:
    mutable std::mutex lock_;
    std::optional<WallTime> lastInput_;
};

}  // namespace orvel
