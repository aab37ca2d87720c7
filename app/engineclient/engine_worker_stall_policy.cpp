/*
 * Judges from the engine's health reply whether its busy worker has run too long. Both functions
 * read the same `worker_busy` object and the second calls the first, so one reply cannot be both a
 * stall and within its length. A reply without the needed fields is neither.
 */
#include "app/engineclient/engine_worker_stall_policy.h"

#include <algorithm>
#include <cmath>

namespace orvel::engineclient {

std::optional<EngineWorkerStallPolicy::Stall> EngineWorkerStallPolicy::stall(const nlohmann::json& healthz,
                                                                             double workSeconds) {
    if (!healthz.is_object()) return std::nullopt;
    const auto busy = healthz.find("worker_busy");
    if (busy == healthz.end() || !busy->is_object()) return std::nullopt;
    const auto s = busy->find("s");
    if (s == busy->end() || !s->is_number()) return std::nullopt;
    const double seconds = s->get<double>();
    const auto fnMember = busy->find("fn");
    const std::string fn = fnMember != busy->end() && fnMember->is_string() ? fnMember->get<std::string>() : "unknown";
    const auto loaded = healthz.find("asr_loaded");
    const bool asrLoaded = loaded != healthz.end() && loaded->is_boolean() && loaded->get<bool>();
    // The busy job's own length when the engine reports it, else the caller's.
    const auto reported = busy->find("audio_s");
    double work = reported != busy->end() && reported->is_number() ? reported->get<double>() : workSeconds;
    // An infinite length would put the threshold out of reach; as 0 it leaves the 45 s floor.
    if (!std::isfinite(work)) work = 0.0;
    // A 600 s recording gives 600, a 20 s one 45. A warm-up whose model is not yet loaded gets the
    // longer limit too.
    const double threshold = fn == "_warm_asr" && asrLoaded ? kLoadedWarmStallSeconds : std::max(kStallSeconds, work);
    // NaN compares false with everything, so without its own test it would pass as a stall.
    if (std::isnan(seconds) || seconds < threshold) return std::nullopt;
    return Stall{fn, seconds};
}

bool EngineWorkerStallPolicy::busyWithinItsLength(const nlohmann::json& healthz) {
    if (!healthz.is_object()) return false;
    const auto busy = healthz.find("worker_busy");
    if (busy == healthz.end() || !busy->is_object()) return false;
    const auto audio = busy->find("audio_s");
    // The negated comparison also turns away NaN.
    if (audio == busy->end() || !audio->is_number() || !(audio->get<double>() > 0)) return false;
    const auto s = busy->find("s");
    // With `audio_s` 20, an `s` of 40 gives true and 45 gives false.
    return s != busy->end() && s->is_number() && !stall(healthz);
}

}  // namespace orvel::engineclient
