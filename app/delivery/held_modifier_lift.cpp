#include "app/delivery/held_modifier_lift.h"

#include <algorithm>

namespace orvel::delivery {

bool HeldModifierLift::post(std::uint8_t keycode, bool down) {
    std::lock_guard guard(lock_);
    if (down) {
        if (closed_) return false;
        if (chordDown_.empty()) {
            liftedAt_ = keyboard_.now();
            lifted_.clear();
            for (const auto key : keyboard_.heldModifiers())
                if (keyboard_.post(key, false)) lifted_.push_back(key);
        }
        chordDown_.insert(keycode);
        return keyboard_.post(keycode, true);
    }
    const bool ok = keyboard_.post(keycode, false);
    chordDown_.erase(keycode);
    if (chordDown_.empty()) pressLiftedAgain();
    return ok;
}

void HeldModifierLift::releaseOwnKeys() {
    std::lock_guard guard(lock_);
    closed_ = true;
    for (const auto key : chordDown_) keyboard_.post(key, false);
    chordDown_.clear();
    lifted_.clear();
}

void HeldModifierLift::pressLiftedAgain() {
    for (const auto key : lifted_) {
        // A key the user let go of while it was lifted stays up: pressing it again would leave it
        // held for good.
        if (keyboard_.userReleasedSince && keyboard_.userReleasedSince(key, liftedAt_)) continue;
        keyboard_.post(key, true);
    }
    lifted_.clear();
}

}  // namespace orvel::delivery
