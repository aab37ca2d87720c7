// How long the whole login session has gone without user input (for the update prompts).
#pragma once

#include <functional>
#include <optional>

namespace orvel {

struct SystemInputIdle {
    // Seconds since the session's last input; none when the display cannot tell.
    using Probe = std::function<std::optional<double>()>;
    // The X server's idle time (XScreenSaver), over its own connection.
    static Probe liveProbe();
    // Positive infinity when nothing can tell.
    static double seconds(const Probe& probe = liveProbe());
};

}  // namespace orvel
