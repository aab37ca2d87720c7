/*
 * Breaks a moment into UTC calendar fields in utcParts, which both stamp functions then print, so
 * the two forms name the same second; only the file form asks for the milliseconds.
 */
#include "app/runtime/utc_stamp.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace orvel::runtime {

namespace {

// The whole seconds (rounded down, also before 1970) as calendar fields, and the milliseconds past them.
std::tm utcParts(WallTime moment, int* millis) {
    const auto since = std::chrono::floor<std::chrono::milliseconds>(moment.time_since_epoch());
    const auto seconds = static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(since).count());
    // One millisecond before 1970, since is -1 and seconds is floored to -1, so the part past the
    // second is -1 + 1000 = 999.
    if (millis) *millis = std::clamp(static_cast<int>(since.count() - static_cast<long long>(seconds) * 1000), 0, 999);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return utc;
}

}  // namespace

std::string utcFileStamp(WallTime moment) {
    int millis = 0;
    const std::tm utc = utcParts(moment, &millis);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &utc);
    char out[64];
    std::snprintf(out, sizeof out, "%s-%03d", buffer, millis);
    return out;
}

std::string utcIsoStamp(WallTime moment) {
    const std::tm utc = utcParts(moment, nullptr);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

}  // namespace orvel::runtime
