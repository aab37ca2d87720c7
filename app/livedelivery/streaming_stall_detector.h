// Counts the time an engine stream answers audio without decoding anything. Replies whose "decoded"
// is false for 45 s in a row, counted from the last decoded reply (or from the first undecoded one
// when nothing was decoded yet), are reported once per run as a stall.
#pragma once

#include <optional>

#include "app/runtime/clock.h"

namespace orvel::livedelivery {

struct StreamingStallDetector {
    static constexpr double kThresholdSeconds = 45.0;

    double thresholdSeconds = kThresholdSeconds;
    std::optional<runtime::WallTime> anchor;
    bool reported = false;

    // A decoded reply re-arms the detector.
    void noteDecoded(runtime::WallTime at) {
        anchor = at;
        reported = false;
    }
    // An undecoded reply: the seconds since the anchor when a stall is to be reported now.
    std::optional<double> noteUndecodedChunk(runtime::WallTime at) {
        if (!anchor) {
            anchor = at;
            return std::nullopt;
        }
        const double elapsed = runtime::Seconds(at - *anchor).count();
        if (elapsed >= thresholdSeconds && !reported) {
            reported = true;
            return elapsed;
        }
        return std::nullopt;
    }
};

}  // namespace orvel::livedelivery
