// Random (version 4) UUIDs in their canonical upper-case text form, for row ids and recording names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::history {

class Uuid {
public:
    static Uuid random();
    // Accepts the 36-character 8-4-4-4-12 form in either letter case.
    static std::optional<Uuid> parse(std::string_view text);
    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string string() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace orvel::history
