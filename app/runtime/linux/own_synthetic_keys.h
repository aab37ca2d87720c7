// The key events this application itself posted through XTest in the last half second, so input
// watchers can tell its own keys from keys typed by the user, including a user who types through
// XTest (VNC, an on-screen keyboard, xdotool).
//
// Each posted event (key code and direction) is claimed by the first matching event a reader sees,
// once per reader: the user's own release of a key the application has just lifted and pressed
// again is then still the user's. Readers also note the user's releases, so the application can
// tell whether a key it lifted is still held. The composition root makes one and hands it to the
// key poster and to every reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace orvel::runtime {

class OwnSyntheticKeys {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kWindow{500};

    // One event posted now (or at `at`), to be claimed once by each reader.
    void notePosted(unsigned keycode, bool down) { notePosted(keycode, down, std::chrono::steady_clock::now()); }
    void notePosted(unsigned keycode, bool down, TimePoint at);
    // Every event of that key, either direction, counts as own for half a second.
    void notePosted(unsigned keycode) { notePosted(keycode, std::chrono::steady_clock::now()); }
    void notePosted(unsigned keycode, TimePoint at);
    // True within half a second after the application posted that key code (either direction,
    // any number of events). For a reader that does not follow each event.
    bool isOwn(unsigned keycode) const { return isOwn(keycode, std::chrono::steady_clock::now()); }
    bool isOwn(unsigned keycode, TimePoint at) const;

    // A reader's view: each posted event is claimed once.
    class Reader {
    public:
        explicit Reader(OwnSyntheticKeys& keys) : keys_(keys) {}
        bool claim(unsigned keycode, bool down) { return claim(keycode, down, std::chrono::steady_clock::now()); }
        bool claim(unsigned keycode, bool down, TimePoint at);

    private:
        OwnSyntheticKeys& keys_;
        std::set<std::uint64_t> claimed_;
    };

    // A release of that key the user made (not one of ours), noted by a reader.
    void noteUserReleased(unsigned keycode) { noteUserReleased(keycode, std::chrono::steady_clock::now()); }
    void noteUserReleased(unsigned keycode, TimePoint at);
    // Whether the user released that key at or after `since`.
    bool userReleasedSince(unsigned keycode, TimePoint since) const;

private:
    struct Posted {
        std::uint64_t sequence;
        unsigned keycode;
        bool down;
        TimePoint at;
    };
    void prune(TimePoint now);

    mutable std::mutex lock_;
    std::map<unsigned, TimePoint> anyDirection_;
    std::deque<Posted> posted_;
    std::uint64_t nextSequence_ = 1;
    std::map<unsigned, TimePoint> userReleased_;
};

}  // namespace orvel::runtime
