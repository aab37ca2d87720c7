/*
 * Turns kernel random bytes into identifiers and back from text. Both generators draw through
 * fillRandom: randomHex spells the bytes as they come, while Uuid::random first overwrites the
 * version and variant bits. Uuid::parse reads what string() writes, but not compactString(), whose
 * 32 characters fail its length check.
 */
#include "app/runtime/random_id.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace orvel::runtime {

namespace {
constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr bool isDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
}  // namespace

void fillRandom(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // A call may fill only part of the request or be interrupted by a signal, so the loop
        // resumes after the bytes already filled.
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n > 0)
            filled += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            std::abort();  // no entropy source at all: cannot name anything safely
    }
}

std::string randomHex(std::size_t bytes) {
    std::string random(bytes, '\0');
    fillRandom(std::span(reinterpret_cast<std::uint8_t*>(random.data()), random.size()));
    std::string text;
    text.reserve(2 * bytes);
    for (const char c : random) {
        const auto b = static_cast<std::uint8_t>(c);
        text.push_back(kLowerDigits[b >> 4]);
        text.push_back(kLowerDigits[b & 0x0F]);
    }
    return text;
}

Uuid Uuid::random() {
    Uuid uuid;
    fillRandom(uuid.bytes_);
    // Only the high four bits are replaced: 0xAB becomes 0x4B.
    uuid.bytes_[6] = static_cast<std::uint8_t>((uuid.bytes_[6] & 0x0F) | 0x40);  // version 4
    uuid.bytes_[8] = static_cast<std::uint8_t>((uuid.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid uuid;
    std::size_t out = 0;
    for (std::size_t i = 0; i < 36;) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        // Reading i + 1 stays in bounds: every group has an even number of digits, so a pair never
        // spans a hyphen position and the last one starts at 34.
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid.bytes_[out++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

std::string Uuid::string() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 split the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kUpperDigits[bytes_[i] >> 4]);
        text.push_back(kUpperDigits[bytes_[i] & 0x0F]);
    }
    return text;
}

std::string Uuid::compactString() const {
    std::string text;
    text.reserve(32);
    for (const std::uint8_t b : bytes_) {
        text.push_back(kLowerDigits[b >> 4]);
        text.push_back(kLowerDigits[b & 0x0F]);
    }
    return text;
}

}  // namespace orvel::runtime
