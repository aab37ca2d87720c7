// Remembers for 5 s that the focused field of a given frontmost application could not be read, so
// live delivery treats it as unreadable meanwhile; also answers the frontmost process for delivery.
// The composition root holds the application's one memo and hands it to the field and the tail editor.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "app/delivery/delivery_desktop.h"
#include "app/runtime/clock.h"

namespace orvel::delivery {

class BlindFieldMemo {
public:
    static constexpr double kWindowSeconds = 5.0;

    // The frontmost application's process, none when there is none or it is this process.
    static std::optional<std::int32_t> currentFrontmostPID(const DeliveryDesktop& desktop);

    bool isKnownBlind(std::optional<std::int32_t> frontmost, runtime::WallTime now) const;
    void noteBlind(std::int32_t frontmost, runtime::WallTime now);
    void clear();

private:
    struct Observation {
        std::int32_t pid;
        runtime::WallTime at;
    };
    mutable std::mutex lock_;
    std::optional<Observation> observation_;
};

}  // namespace orvel::delivery
