/*
 * Wires the shared parts together and passes the buffer-cache limit and trim to the runtime.
 */
#include "engine/service/engine_core.h"

namespace orvel::engine::service {

EngineCore::EngineCore(EngineSettings settingsIn, EngineClock& clockIn, decoding::ModelRuntime& runtimeIn,
                       EngineLog logIn)
    : settings(std::move(settingsIn)), clock(clockIn), runtime(runtimeIn), log(std::move(logIn)), worker(clockIn) {}

void EngineCore::applyMlxCacheLimit() {
    if (mlxCacheLimitApplied_.load()) return;
    runtime.set_cache_limit(settings.mlxCacheLimitBytes);
    // Set after the call, so a limit that threw is tried again next time.
    mlxCacheLimitApplied_.store(true);
}

void EngineCore::trimMlxCache() { runtime.clear_cache(); }

}  // namespace orvel::engine::service
