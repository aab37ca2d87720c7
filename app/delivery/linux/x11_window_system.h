// X11 access for delivery: the active window (_NET_ACTIVE_WINDOW, else the input focus when
// no window manager runs), its process (_NET_WM_PID), class (WM_CLASS) and title (_NET_WM_NAME),
// and synthetic key presses through XTest. One private display connection per object, used from
// the main executor only; the composition root opens one and hands it on. Xlib stays out of this
// header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel::runtime {
class OwnSyntheticKeys;
}

namespace orvel::delivery {

struct X11WindowFacts {
    std::uint64_t window = 0;
    std::optional<std::int32_t> pid;
    std::optional<std::string> wmClassInstance;
    std::optional<std::string> wmClassClass;
    std::optional<std::string> title;
    // Not an ordinary application window: a dock, desktop, toolbar or menu, or one asking to be left
    // out of the taskbar.
    bool isAuxiliary = false;
};

class X11WindowSystem {
public:
    // A connection of its own to the X display (unavailable without one); every key it posts is
    // noted in `ownKeys` first, and the user's releases noted there end a lift around a chord.
    static std::shared_ptr<X11WindowSystem> open(std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys);
    ~X11WindowSystem();

    bool isAvailable() const;
    bool hasXTest() const;
    // Whether another client holds the keyboard (a screen locker, an open menu, a password prompt):
    // keys sent now would go to it. Asked by a grab of our own, let go at once where it succeeds.
    bool keyboardGrabbedElsewhere() const;
    // The window that receives the keyboard, with the facts of the client window that owns it.
    std::optional<X11WindowFacts> activeWindow() const;
    // Whether an application's window is in front (the active window, or the focus, is a client
    // window): not on the bare desktop, nor under XWayland while a native Wayland window has focus.
    bool hasClientWindowInFront() const;
    // The window manager's client windows (_NET_CLIENT_LIST), in its order; empty without one.
    std::vector<X11WindowFacts> clientWindows() const;

    // Keycode of a virtual key of the delivery chord as the active group types it. Where no key of
    // that group types the chord's letter, a spare key code is lent the letter (until
    // `giveBackLentKeys`); none when the keyboard map lacks the key and has no spare code.
    std::optional<std::uint8_t> keycodeFor(std::uint16_t virtualKey) const;
    // How many times a chord's key was a lent one, so far.
    std::uint64_t lentKeyUses() const;
    // Gives the lent key codes back to the keymap; with `unlessUsedSince`, only when no chord took a
    // lent key after `lentKeyUses()` answered that figure.
    void giveBackLentKeys(std::optional<std::uint64_t> unlessUsedSince);
    // The keyboard's active group (the user's current layout), and setting it back.
    std::optional<int> keyboardGroup() const;
    void setKeyboardGroup(int group);
    // Locks (or unlocks) Shift in the keyboard's state: the chord's Shift without a key press, which
    // a layout switch on Control+Shift would take. A Shift the user locked is left as it is.
    bool lockShift(bool locked);
    // Presses or releases one key; flushed at once.
    bool fakeKey(std::uint8_t keycode, bool down) const;
    // Key codes of the modifier keys (Shift, Control, Alt, Super, AltGr) that are down now.
    std::vector<std::uint8_t> heldModifierKeys() const;
    // One key of the application's own chord: the modifiers the user holds are lifted around the
    // chord (see HeldModifierLift).
    bool chordKey(std::uint8_t keycode, bool down);
    // At quit: lets go of the keys of a chord under way; no chord starts after.
    void releaseOwnKeys();

private:
    explicit X11WindowSystem(std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::delivery
