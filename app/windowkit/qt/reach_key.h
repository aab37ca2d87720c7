// F6, the key that brings the keyboard to a floating window that never takes the focus by itself
// (the indicator's problem bubble, the learned-term banner). It is held (grabbed) from the desktop
// only while such a window offers it, so it reaches no other application then and keeps its own job
// everywhere else; with two windows offering it, a press goes to the one that offered it last.
#pragma once

#include <functional>
#include <memory>

class QWidget;

namespace orvel::windowkit {

class ReachKey {
public:
    static constexpr const char* kName = "F6";
    // While the returned offer is kept, a press of the key runs `reach`; dropping it withdraws the
    // offer, and the key is let go with the last one. Off X11 the offer holds nothing.
    using Offer = std::shared_ptr<void>;
    static Offer offer(std::function<void()> reach);
};

// Sets the X input focus on `window`, which the window manager never focuses, and answers the
// window that had it, to be given back; 0 off X11 or when `window` had it already.
unsigned long takeInputFocus(QWidget& window);
// Gives the focus back to `before` (the pointer's window when 0) while `window` still holds it.
void giveInputFocusBack(QWidget& window, unsigned long before);

}  // namespace orvel::windowkit
