/*
 * Reads a port base from the environment and accepts it only as a complete decimal number in
 * range.
 */
#include "app/runtime/port_base.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace orvel::runtime {

std::optional<int> portBaseFromEnvironment() {
    const char* raw = std::getenv("ORVEL_PORT_BASE");
    if (!raw || !*raw) return std::nullopt;
    int base = 0;
    const char* end = raw + std::strlen(raw);
    const auto [last, error] = std::from_chars(raw, end, base);
    // "9000x" parses as 9000 but stops before the end, so it is refused.
    if (error != std::errc{} || last != end || base < 1024 || base > 65535 - 7) return std::nullopt;
    return base;
}

}  // namespace orvel::runtime
