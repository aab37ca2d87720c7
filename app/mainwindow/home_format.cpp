/*
 * Turns seconds and counts into short strings: the values are worked out here, the unit templates
 * and digits come from the text helpers.
 */
#include "app/mainwindow/home_format.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

#include <cmath>

namespace orvel::mainwindow {

std::string HomeFormat::hoursAndMinutes(double seconds) {
    // Rounding comes before the split into hours, so 3599 s becomes 60 minutes and takes the
    // whole-hour form "1h".
    long minutes = std::lround(seconds / 60);
    // Negative times show as zero.
    if (minutes < 1) minutes = 0;
    if (minutes > 59) {
        const long hours = minutes / 60, rest = minutes % 60;
        if (rest == 0) return text::fill(text::tx("{0}h"), {text::InterfaceFormat::integer(hours)});
        return text::fill(text::tx("{0}h {1}m"),
                          {text::InterfaceFormat::integer(hours), text::InterfaceFormat::integer(rest)});
    }
    return text::fill(text::tx("{0}m"), {text::InterfaceFormat::integer(minutes)});
}

std::string HomeFormat::percent(std::int64_t count, std::int64_t total) {
    return text::InterfaceFormat::percent(total < 1 ? 0.0 : static_cast<double>(count) / static_cast<double>(total));
}

}  // namespace orvel::mainwindow
