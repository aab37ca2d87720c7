// The window KWin has active, which a native Wayland window hides from X11 and accessibility often
// does not see (foot, kitty, alacritty): asked through a KWin script that calls back over the
// session bus, its answer taken only from KWin itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvel::delivery {

struct KwinActiveWindow {
    std::string resourceClass;  // the application id ("foot", "org.kde.konsole")
    std::int32_t pid = 0;
    // KWin's own id of the window, one for each (two konsole or Chromium windows share a process).
    std::string id;
};

// None where KWin is not on the session bus, has no active window, or does not answer in `limit`.
std::optional<KwinActiveWindow> kwinActiveWindow(std::chrono::milliseconds limit = std::chrono::milliseconds(500));

// Whether the window KWin has active is a terminal emulator's, by its application id or program.
bool kwinActiveWindowIsTerminal();

}  // namespace orvel::delivery
