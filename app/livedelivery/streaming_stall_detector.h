// Counts the time an engine stream answers audio without decoding anything. Replies whose "decoded"
// is false for 45 s in a row, counted from the last decoded reply (or from the first undecoded one
// when nothing was decoded yet), are a stall, reported once per run, unless the engine is busy with
// a job whose length explains the wait (a whole-file decode of a longer recording, which holds the
// stream's windows back): the run is then looked at again a few seconds later.
#pragma once

#include <optional>

#include "app/runtime/clock.h"

namespace orvel::livedelivery {

struct StreamingStallDetector {
    static constexpr double kThresholdSeconds = 45.0;
    // After a busy engine explained the wait, the run is looked at again this much later.
    static constexpr double kRecheckSeconds = 5.0;

    double thresholdSeconds = kThresholdSeconds;
    std::optional<runtime::WallTime> anchor;
    bool reported = false;
    std::optional<runtime::WallTime> excusedUntil;

    // A decoded reply re-arms the detector.
    void noteDecoded(runtime::WallTime at) {
        anchor = at;
        reported = false;
        excusedUntil.reset();
    }
    // An undecoded reply: the seconds since the anchor when the run is to be judged now (taken as
    // reported until excuse()).
    std::optional<double> noteUndecodedChunk(runtime::WallTime at) {
        if (!anchor) {
            anchor = at;
            return std::nullopt;
        }
        const double elapsed = runtime::Seconds(at - *anchor).count();
        if (elapsed >= thresholdSeconds && !reported && !(excusedUntil && at < *excusedUntil)) {
            reported = true;
            return elapsed;
        }
        return std::nullopt;
    }
    // The engine's busy job explains the run judged at `at`: no stall yet, judged again later.
    void excuse(runtime::WallTime at) {
        reported = false;
        excusedUntil = at + std::chrono::duration_cast<runtime::WallTime::duration>(runtime::Seconds(kRecheckSeconds));
    }
};

}  // namespace orvel::livedelivery
