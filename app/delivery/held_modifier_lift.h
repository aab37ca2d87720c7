// Keeps keys the user holds out of the application's own key chords. A dictation key held down
// (Right Alt in hold mode) would otherwise turn the paste chord Ctrl+V into Ctrl+Alt+V, which the
// field ignores, and the erase key into Alt+BackSpace, which deletes a word. Before the first key
// of a chord goes down, every modifier key the user holds is released; once the chord's last key is
// up, each lifted key is pressed again unless the user let go of it meanwhile. The lifting events
// are posted as the application's own, so the recording key's watcher does not take them for the
// end (or a new start) of the recording.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace orvel::delivery {

class HeldModifierLift {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Keyboard {
        // Key codes of the modifier keys down now.
        std::function<std::vector<std::uint8_t>()> heldModifiers;
        // Posts one key event as the application's own; false when it could not.
        std::function<bool(std::uint8_t keycode, bool down)> post;
        // Whether the user released that key at or after the given moment.
        std::function<bool(std::uint8_t keycode, TimePoint since)> userReleasedSince;
        std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
    };

    explicit HeldModifierLift(Keyboard keyboard) : keyboard_(std::move(keyboard)) {}

    // Posts one key of a chord, lifting the held modifiers around the chord. After
    // releaseOwnKeys() no key goes down any more.
    bool post(std::uint8_t keycode, bool down);

    // At quit: the keys of a chord under way are let go, lifted keys are not pressed again, and no
    // chord starts after. A key pressed through XTest stays down when its client ends, so a paste
    // cut short by the quit would otherwise leave Ctrl held for the whole desktop.
    void releaseOwnKeys();

private:
    void pressLiftedAgain();

    Keyboard keyboard_;
    std::mutex lock_;
    std::set<std::uint8_t> chordDown_;
    std::vector<std::uint8_t> lifted_;
    TimePoint liftedAt_{};
    bool closed_ = false;
};

}  // namespace orvel::delivery
