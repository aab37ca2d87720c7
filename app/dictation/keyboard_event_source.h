// The desktop's keyboard as the shortcut watchers see it: modifier-flag changes, other keys going
// down and up (each marked when this process posted it), the physical state of one key, and
// whether the desktop lets this process watch the keyboard at all. The system form reads X11 raw
// input; tests drive a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace orvel::dictation {

struct ModifierFlagsEvent {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;          // device-dependent modifier bits (ModifierKeyCodes)
    std::optional<double> timestamp;  // seconds of system uptime; none means now
    bool fromOwnProcess = false;
};

struct KeyEvent {
    std::uint16_t keyCode = 0;
    bool fromOwnProcess = false;
};

struct KeyboardWatcher {
    std::function<void(const ModifierFlagsEvent&)> onFlags;
    std::function<void(const KeyEvent&)> onKeyDown;
    std::function<void(const KeyEvent&)> onKeyUp;
    // The keymap changed what a right-hand key does (a layout set while running): the default
    // recording key may be another now.
    std::function<void()> onKeyboardChanged;
};

class KeyboardEventSource {
public:
    virtual ~KeyboardEventSource() = default;
    // Callbacks run on the main executor. Returns a token for removeWatcher.
    virtual std::uint64_t addWatcher(KeyboardWatcher watcher) = 0;
    virtual void removeWatcher(std::uint64_t token) = 0;
    // Whether global key events reach this process.
    virtual bool isTrusted() const = 0;
    virtual bool isKeyDown(std::uint16_t keyCode) const = 0;
    // While kept, the keys stay what they were through keymap changes and layout switches: a
    // dictation keeps the key that started it until it ends. Let go, the keyboard is read again and
    // a change told as ever. Calls nest.
    virtual void keepKeys(bool keep) { (void)keep; }
};

}  // namespace orvel::dictation
