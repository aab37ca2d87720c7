// The one rule that turns an engine health reply into a confirmed decode-worker stall. The engine
// client's upload watch applies it, and so does the live streaming client.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvel::engineclient {

struct EngineWorkerStallPolicy {
    struct Stall {
        std::string fn;  // "unknown" when the reply does not name it
        double seconds = 0;
        bool operator==(const Stall&) const = default;
    };

    static constexpr double kStallSeconds = 45.0;
    // A warm-up of an already loaded speech model is quick, so it counts as stuck sooner.
    static constexpr double kLoadedWarmStallSeconds = 30.0;

    // A decode may take as long as its recording on a slow machine, so until then its job is not
    // stuck: the threshold is the larger of 45 s and the length of the recording the busy job
    // decodes (`worker_busy.audio_s`; a loaded speech model's warm-up stays 30 s). The busy job is
    // judged, not the caller's: a short dictation queued behind a long import waits for the import.
    // `workSeconds`, the length of the recording the caller waits on (0: none), stands in only
    // when the engine does not report the busy job's length.
    static std::optional<Stall> stall(const nlohmann::json& healthz, double workSeconds = 0);
    // Whether the busy job explains a wait of the caller's: a whole-file decode (a recording's length
    // in `worker_busy.audio_s`) still within its own allowance above. A live stream's windows may
    // wait for such a job (an import), so undecoded replies meanwhile are no stall.
    static bool busyWithinItsLength(const nlohmann::json& healthz);
};

}  // namespace orvel::engineclient
