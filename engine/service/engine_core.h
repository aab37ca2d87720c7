// What every part of the engine shares: its settings, clock, state record, decode worker, priority
// gate, compute runtime and log writer, plus the runtime's buffer-cache limit and trim.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>

#include "engine/decoding/model_runtime.h"
#include "engine/service/decode_worker.h"
#include "engine/service/engine_clock.h"
#include "engine/service/engine_settings.h"
#include "engine/service/engine_state.h"

namespace orvel::engine {

using EngineLog = std::function<void(std::string_view line)>;

class EngineCore {
public:
    EngineCore(EngineSettings settings, EngineClock& clock, decoding::ModelRuntime& runtime, EngineLog log);

    // Sets the runtime's buffer-cache limit, once per process, at the first model load.
    void apply_mlx_cache_limit();
    void trimMlxCache();
    bool mlx_cache_limit_applied() const { return mlx_cache_limit_applied_.load(); }

    EngineSettings settings;
    EngineClock& clock;
    decoding::ModelRuntime& runtime;
    EngineLog log;
    EngineState state;
    PriorityGate gate;
    DecodeWorker worker;  // last: its thread stops before the rest goes away

private:
    std::atomic<bool> mlx_cache_limit_applied_{false};
};

}  // namespace orvel::engine
