#include "engine/service/engine_core.h"

namespace orvel::engine {

EngineCore::EngineCore(EngineSettings settings_in, EngineClock& clock_in, decoding::ModelRuntime& runtime_in, EngineLog log_in)
    : settings(std::move(settings_in)), clock(clock_in), runtime(runtime_in), log(std::move(log_in)), worker(clock_in) {}

void EngineCore::apply_mlx_cache_limit() {
    if (mlx_cache_limit_applied_.load()) return;
    runtime.set_cache_limit(settings.mlx_cache_limit_bytes);
    mlx_cache_limit_applied_.store(true);
}

void EngineCore::trimMlxCache() { runtime.clear_cache(); }

}  // namespace orvel::engine
