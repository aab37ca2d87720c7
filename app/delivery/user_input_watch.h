// When the user last pressed a key or a mouse button in another application. Delivery code about
// to change text it already put into a field stands down when the user acted since it looked.
// The shell's global input monitor feeds the application's one watch, leaving out events this
// process posted itself; the composition root hands it to whoever reads it.
#pragma once

#include <mutex>
#include <optional>

#include "app/runtime/clock.h"

namespace orvel::delivery {

class UserInputWatch {
public:
    void noteInput(runtime::WallTime now);
    // True exactly when an input was noted at or after `since`.
    bool acted(runtime::WallTime since) const;
    std::optional<runtime::WallTime> lastInput() const;

private:
    mutable std::mutex lock_;
    std::optional<runtime::WallTime> lastInput_;
};

}  // namespace orvel::delivery
