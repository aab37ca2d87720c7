// What the desktop says about motion, and the clock the card animations run on.
#pragma once

#include <chrono>
#include <functional>

namespace orvel::homecards {

// Whether the desktop asks for less motion: GNOME's "enable-animations" switched off. Without that
// setting (its schema not installed) animations stay on.
bool desktopReducesMotion();

// How the card views move: whether to skip animations, their clock, and a factor that stretches
// every animation ("ORVEL_SLOWDOWN" in the environment, for watching them; 1 otherwise).
struct HomeCardMotion {
    std::function<bool()> reduceMotion = [] { return false; };
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    double slowdown = 1;
};
HomeCardMotion systemHomeCardMotion();

}  // namespace orvel::homecards
