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

    static std::optional<Stall> stall(const nlohmann::json& healthz);
};

}  // namespace orvel::engineclient
