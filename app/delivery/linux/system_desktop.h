// The desktop this process acts on: its connection to the X display (the window in front, XTest
// keys), the accessibility bus, the screensaver's lock state, and the record of the keys it
// posted, which the key watchers read. A composition root (the application, a review command, a
// desktop test) opens one and hands it to everything that reads or types into the desktop, so the
// keys one root posts are the keys its own watchers leave out.
#pragma once

#include <memory>

namespace orvel::runtime {
class OwnSyntheticKeys;
}

namespace orvel::delivery {

class AtspiAccessibility;
class ScreenLockWatch;
class X11WindowSystem;

struct SystemDesktop {
    std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys;
    std::shared_ptr<X11WindowSystem> windows;
    std::shared_ptr<AtspiAccessibility> accessibility;
    // None without a session bus.
    std::shared_ptr<ScreenLockWatch> screenLock;

    // A new X connection and key record, over the process's accessibility bus. Without an X
    // display the window system is there but unavailable.
    static SystemDesktop open();
};

}  // namespace orvel::delivery
