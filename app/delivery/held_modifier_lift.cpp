#include "app/delivery/held_modifier_lift.h"

#include <algorithm>

namespace orvel::delivery {

namespace {

// A caller that never lets go of a refused chord's keys does not keep every later chord out.
constexpr auto kLetGoForgottenAfter = std::chrono::seconds(10);

bool has(const std::vector<std::uint8_t>& keys, std::uint8_t key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void erase(std::vector<std::uint8_t>& keys, std::uint8_t key) {
    keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
}

}  // namespace

HeldModifierLift::HeldModifierLift(Keyboard keyboard) : keyboard_(std::move(keyboard)) {
    watch_ = std::thread([this] { watch(); });
}

HeldModifierLift::~HeldModifierLift() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    changed_.notify_all();
    watch_.join();
}

bool HeldModifierLift::post(std::uint8_t keycode, bool down) {
    std::lock_guard guard(lock_);
    if (down) {
        if (closed_) return false;
        // A chord the watch let go stays let go until its last key is up: a letter pressed now
        // would go out without its Control.
        if (!letGo_.empty() && std::chrono::steady_clock::now() - letGoAt_ > kLetGoForgottenAfter) letGo_.clear();
        if (!letGo_.empty()) {
            if (!has(letGo_, keycode)) letGo_.push_back(keycode);
            return false;
        }
        if (chordDown_.empty()) {
            liftedAt_ = keyboard_.now();
            lifted_.clear();
            for (const auto key : keyboard_.heldModifiers())
                if (keyboard_.post(key, false)) lifted_.push_back(key);
            chordSince_ = std::chrono::steady_clock::now();
            ++chord_;
            changed_.notify_all();
        }
        if (!has(chordDown_, keycode)) chordDown_.push_back(keycode);
        return keyboard_.post(keycode, true);
    }
    if (has(letGo_, keycode)) {
        erase(letGo_, keycode);
        return true;
    }
    const bool ok = keyboard_.post(keycode, false);
    erase(chordDown_, keycode);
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

void HeldModifierLift::watch() {
    std::unique_lock guard(lock_);
    while (!ending_) {
        if (chordDown_.empty()) {
            changed_.wait(guard);
            continue;
        }
        const std::uint64_t chord = chord_;
        const auto deadline = chordSince_ + keyboard_.holdLimit;
        if (changed_.wait_until(guard, deadline, [&] { return ending_ || chordDown_.empty() || chord_ != chord; }))
            continue;
        // The chord's keys go up last-pressed first, as the chord itself would let them go.
        std::string keys;
        for (auto key = chordDown_.rbegin(); key != chordDown_.rend(); ++key) {
            keyboard_.post(*key, false);
            letGo_.push_back(*key);
            keys += (keys.empty() ? "" : ",") + std::to_string(*key);
        }
        chordDown_.clear();
        letGoAt_ = std::chrono::steady_clock::now();
        pressLiftedAgain();
        if (keyboard_.log)
            keyboard_.log("paste chord: keys " + keys + " still down after " +
                          std::to_string(keyboard_.holdLimit.count()) +
                          " ms (the application was held up), let go before the key repeat types them again");
    }
}

}  // namespace orvel::delivery
