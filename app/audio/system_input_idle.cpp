/*
 * Turns an empty probe, or one without an answer, into infinite idle time.
 */
#include "app/audio/system_input_idle.h"

#include <limits>

namespace orvel::audio {

double SystemInputIdle::seconds(const Probe& probe) {
    const auto idle = probe ? probe() : std::nullopt;
    return idle ? *idle : std::numeric_limits<double>::infinity();
}

}  // namespace orvel::audio
