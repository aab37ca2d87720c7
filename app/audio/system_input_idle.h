// How long the whole login session has gone without user input (for the update prompts).
#pragma once

#include <functional>
#include <optional>

namespace orvel::audio {

struct SystemInputIdle {
    // Seconds since the session's last input; none when the display cannot tell.
    using Probe = std::function<std::optional<double>()>;
    // Positive infinity when nothing can tell. SystemAudio::inputIdleProbe asks the X server.
    static double seconds(const Probe& probe);
};

}  // namespace orvel::audio
