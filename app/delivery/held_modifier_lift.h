// Keeps keys the user holds out of the application's own key chords. A dictation key held down
// (Right Alt in hold mode) would otherwise turn the paste chord Ctrl+V into Ctrl+Alt+V, which the
// field ignores, and the erase key into Alt+BackSpace, which deletes a word. Before the first key
// of a chord goes down, every modifier key the user holds is released; once the chord's last key is
// up, each lifted key is pressed again unless the user let go of it meanwhile. The lifting events
// are posted as the application's own, so the recording key's watcher does not take them for the
// end (or a new start) of the recording.
//
// A chord's keys are let go by a watch of its own when they stay down past `holdLimit`: the steps
// of a chord wait on the application's event loop, and a loop held up (a field read waiting on the
// very program that is pasting) left Control+V down until the display server's key repeat pasted
// the text again and again. The rest of such a chord is not posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
        // How long a chord's key may stay down before the watch lets it go: under the display
        // server's key repeat delay.
        std::chrono::milliseconds holdLimit{200};
        std::function<void(const std::string&)> log;
    };

    explicit HeldModifierLift(Keyboard keyboard);
    ~HeldModifierLift();
    HeldModifierLift(const HeldModifierLift&) = delete;
    HeldModifierLift& operator=(const HeldModifierLift&) = delete;

    // Posts one key of a chord, lifting the held modifiers around the chord. After
    // releaseOwnKeys() no key goes down any more.
    bool post(std::uint8_t keycode, bool down);

    // At quit: the keys of a chord under way are let go, lifted keys are not pressed again, and no
    // chord starts after. A key pressed through XTest stays down when its client ends, so a paste
    // cut short by the quit would otherwise leave Ctrl held for the whole desktop.
    void releaseOwnKeys();

private:
    void pressLiftedAgain();
    void watch();

    Keyboard keyboard_;
    std::mutex lock_;
    std::condition_variable changed_;
    // In the order they went down.
    std::vector<std::uint8_t> chordDown_;
    // Keys of a chord the watch let go (or refused): their own key-up is not posted again.
    std::vector<std::uint8_t> letGo_;
    std::chrono::steady_clock::time_point letGoAt_{};
    std::vector<std::uint8_t> lifted_;
    TimePoint liftedAt_{};
    std::chrono::steady_clock::time_point chordSince_{};
    std::uint64_t chord_ = 0;
    bool closed_ = false;
    bool ending_ = false;
    std::thread watch_;
};

}  // namespace orvel::delivery
