// The keyboard on X11: XInput2 raw key events of every keyboard (seen without focus), the
// modifier bits kept from them, and the physical key state from XQueryKeymap. A modifier key is
// known by its physical key (XKB key name), and the keymap is read again at every change and
// layout switch, which also tells the process what its right-hand keys do
// (preferences::RecordingKeyboard). Events are read on a thread of their own and handed to the
// main executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/dictation/keyboard_event_source.h"
#include "app/runtime/executor.h"

namespace orvel::runtime {
class OwnSyntheticKeys;
}

namespace orvel::dictation {

class X11KeyboardEventSource final : public KeyboardEventSource,
                                     public std::enable_shared_from_this<X11KeyboardEventSource> {
public:
    // Key codes of keys that are neither modifiers nor Escape: the X key code plus this offset,
    // clear of the modifier and Escape codes.
    static constexpr std::uint16_t kOtherKeyOffset = 256;

    // None when no X display answers or it lacks XInput2. A key event counts as own when `ownKeys`
    // holds it (posted by this application's window system); the user's releases are noted there.
    static std::shared_ptr<X11KeyboardEventSource> open(runtime::Executor& main,
                                                        std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys,
                                                        const char* displayName = nullptr);
    ~X11KeyboardEventSource() override;

    std::uint64_t addWatcher(KeyboardWatcher watcher) override;
    void removeWatcher(std::uint64_t token) override;
    bool isTrusted() const override { return true; }
    bool isKeyDown(std::uint16_t keyCode) const override;
    void keepKeys(bool keep) override;

private:
    struct KeyTable;
    struct State;
    X11KeyboardEventSource(runtime::Executor& main, std::unique_ptr<State> state);
    void readLoop();
    // Reads the keymap again unless the keys are kept, and tells the watchers of a change.
    void reread();
    void dispatch(std::function<void(const KeyboardWatcher&)> call);

    runtime::Executor& main_;
    std::unique_ptr<State> state_;
    std::mutex mutex_;
    std::map<std::uint64_t, KeyboardWatcher> watchers_;
    std::uint64_t nextToken_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

}  // namespace orvel::dictation
