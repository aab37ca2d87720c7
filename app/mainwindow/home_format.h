// The short number forms of the Home page: typing time as hours and minutes, shares as percentages,
// with the interface language's digits (counts go through InterfaceFormat::integer).
#pragma once

#include <cstdint>
#include <string>

namespace orvel::mainwindow {

struct HomeFormat {
    // "0m", "1h", "1h 30m": minutes rounded half away from zero.
    static std::string hoursAndMinutes(double seconds);
    // count / total as a whole percentage ("33%", "33 %"); 0 when the total is below 1.
    static std::string percent(std::int64_t count, std::int64_t total);
};

}  // namespace orvel::mainwindow
