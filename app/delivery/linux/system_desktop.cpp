/*
 * Builds the set of desktop connections in one call, making the key record first because the
 * window system is opened with it.
 */
#include "app/delivery/linux/system_desktop.h"

#include "app/delivery/linux/atspi_accessibility.h"
#include "app/delivery/linux/screen_lock_watch.h"
#include "app/delivery/linux/x11_window_system.h"
#include "app/runtime/linux/own_synthetic_keys.h"

namespace orvel::delivery {

SystemDesktop SystemDesktop::open() {
    SystemDesktop desktop;
    desktop.ownKeys = std::make_shared<runtime::OwnSyntheticKeys>();
    // Window system and returned struct share this one record.
    desktop.windows = X11WindowSystem::open(desktop.ownKeys);
    desktop.accessibility = AtspiAccessibility::shared();
    desktop.screenLock = ScreenLockWatch::open();
    return desktop;
}

}  // namespace orvel::delivery
