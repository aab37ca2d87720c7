// Removes commas the polish put between two Han characters where the speaker made no pause: inside a
// word, or before a single closing character. Each comma is checked against the spoken transcript.
#pragma once

#include <string>

namespace orvel::textcleanup {

struct PolishCommaIntrusionGuard {
    static std::string apply(const std::string& polished, const std::string& spoken);
};

}  // namespace orvel::textcleanup
