// The key codes this application itself posted through XTest in the last half second, so input
// watchers can tell its own chords from keys typed by the user, including a user who types through
// XTest (VNC, an on-screen keyboard, xdotool).
#pragma once

#include <chrono>
#include <map>
#include <mutex>

namespace orvel {

class OwnSyntheticKeys {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kWindow{500};

    static OwnSyntheticKeys& shared();

    void notePosted(unsigned keycode) { notePosted(keycode, std::chrono::steady_clock::now()); }
    void notePosted(unsigned keycode, TimePoint at);
    // True within half a second after the application posted that key code.
    bool isOwn(unsigned keycode) const { return isOwn(keycode, std::chrono::steady_clock::now()); }
    bool isOwn(unsigned keycode, TimePoint at) const;

private:
    mutable std::mutex lock_;
    std::map<unsigned, TimePoint> posted_;
};

}  // namespace orvel
