// When the user last pressed a key or a mouse button in another application. Delivery code about
// to change text it already put into a field stands down when the user acted since it looked.
// The shell's global input monitor feeds it, leaving out events this process posted itself.
#pragma once

#include <mutex>
#include <optional>

#include "app/runtime/clock.h"

namespace orvel {

class UserInputWatch {
public:
    static UserInputWatch& shared();

    void noteInput(WallTime now);
    // True exactly when an input was noted at or after `since`.
    bool acted(WallTime since) const;
    std::optional<WallTime> lastInput() const;
    void resetForTesting();

private:
    mutable std::mutex lock_;
    std::optional<WallTime> lastInput_;
};

}  // namespace orvel
