// Counts the time an engine stream answers audio without decoding anything. Replies whose "decoded"
// is false for 45 s in a row, counted from the last decoded reply (or from the first undecoded one
// when nothing was decoded yet), are a stall, reported once per run, unless the engine is busy with
// a job whose length explains the wait (a whole-file decode of a longer recording, which holds the
// stream's windows back): the run is then looked at again a few seconds later. Time is the steady
// clock's, so a wall clock moved (NTP, a resume) counts nothing; and a gap between two replies that is
// itself past the threshold is the client gone (a suspended desktop, a stopped process), not an
// engine that decodes nothing: the run starts again from the reply after it.
#pragma once

#include <optional>

#include "app/runtime/clock.h"

namespace orvel::livedelivery {

struct StreamingStallDetector {
    static constexpr double kThresholdSeconds = 45.0;
    // After a busy engine explained the wait, the run is looked at again this much later.
    static constexpr double kRecheckSeconds = 5.0;

    double thresholdSeconds = kThresholdSeconds;
    std::optional<runtime::SteadyTime> anchor;
    std::optional<runtime::SteadyTime> lastReply;
    bool reported = false;
    std::optional<runtime::SteadyTime> excusedUntil;

    // A decoded reply re-arms the detector.
    void noteDecoded(runtime::SteadyTime at) {
        anchor = at;
        lastReply = at;
        reported = false;
        excusedUntil.reset();
    }
    // An undecoded reply: the seconds since the anchor when the run is to be judged now (taken as
    // reported until excuse()).
    std::optional<double> noteUndecodedChunk(runtime::SteadyTime at) {
        const bool clientWasAway = lastReply && runtime::Seconds(at - *lastReply).count() >= thresholdSeconds;
        lastReply = at;
        if (!anchor || clientWasAway) {
            anchor = at;
            reported = false;
            excusedUntil.reset();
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
    void excuse(runtime::SteadyTime at) {
        reported = false;
        excusedUntil =
            at + std::chrono::duration_cast<runtime::SteadyTime::duration>(runtime::Seconds(kRecheckSeconds));
    }
};

}  // namespace orvel::livedelivery
