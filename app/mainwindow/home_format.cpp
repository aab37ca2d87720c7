#include "app/mainwindow/home_format.h"
#include "app/text/interface_text.h"

#include <cmath>

namespace orvel::mainwindow {

std::string HomeFormat::hoursAndMinutes(double seconds) {
    long minutes = std::lround(seconds / 60);
    if (minutes < 1) minutes = 0;
    if (minutes > 59) {
        const long hours = minutes / 60, rest = minutes % 60;
        if (rest == 0) return fill(tx("{0}h"), {std::to_string(hours)});
        return fill(tx("{0}h {1}m"), {std::to_string(hours), std::to_string(rest)});
    }
    return fill(tx("{0}m"), {std::to_string(minutes)});
}

std::string HomeFormat::percent(std::int64_t count, std::int64_t total) {
    const double fraction = total < 1 ? 0.0 : static_cast<double>(count) / static_cast<double>(total);
    return std::to_string(std::lround(fraction * 100)) + "%";
}

std::string HomeFormat::integer(std::int64_t value) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

}  // namespace orvel::mainwindow
