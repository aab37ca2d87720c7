// Identifiers and secrets straight from the kernel's random source: random (version 4) UUIDs in their
// canonical upper-case text form (row ids, recording names, paste sessions, stream sessions) and hex
// tokens (keys a peer must present). Every call asks the kernel: no generator state that a forked
// process could share with its parent and hand out the same names twice, and none to guess.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel::runtime {

// Fills `bytes` from getrandom. A machine with no entropy source at all ends the process rather than
// name anything guessably.
void fillRandom(std::span<std::uint8_t> bytes);
// `bytes` random bytes as twice as many lower-case hex digits.
std::string randomHex(std::size_t bytes);

class Uuid {
public:
    static Uuid random();
    // Accepts the 36-character 8-4-4-4-12 form in either letter case.
    static std::optional<Uuid> parse(std::string_view text);
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string string() const;
    // "e621e1f8c36c495a93fc0c247a3e6e5f": the 32 digits in lower case, without hyphens.
    std::string compactString() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace orvel::runtime
