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

    // `workSeconds`: the length of the recording whose transcription the caller waits on (0: none).
    // Decoding it may take up to that long on a slow machine, so until then its job is not stuck:
    // the threshold is the larger of 45 s and that length (a loaded speech model's warm-up stays 30 s).
    static std::optional<Stall> stall(const nlohmann::json& healthz, double workSeconds = 0);
};

}  // namespace orvel::engineclient
