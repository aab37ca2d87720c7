/*
 * Draws 16 random bytes, stamps the version and variant bits into them and prints them as
 * uppercase hex.
 */
#include "app/delivery/uuid_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

namespace orvel::delivery {

std::string makeUUIDString() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    std::array<std::uint8_t, 16> b{};
    {
        // The engine is shared by all callers and each draw changes its state.
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 0; i < b.size(); i += 8) {
            const std::uint64_t r = engine();
            for (std::size_t k = 0; k < 8; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
        }
    }
    // Keeps the low four bits: 0xAB becomes 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 digits, 4 hyphens and the terminator, which the returned string leaves out.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return std::string(out, 36);
}

}  // namespace orvel::delivery
