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

namespace orvel::engine::service {

using EngineLog = std::function<void(std::string_view line)>;

class EngineCore {
public:
    EngineCore(EngineSettings settings, EngineClock& clock, decoding::ModelRuntime& runtime, EngineLog log);

    // Sets the runtime's buffer-cache limit, once per process, at the first model load.
    void applyMlxCacheLimit();
    void trimMlxCache();
    bool mlxCacheLimitApplied() const { return mlxCacheLimitApplied_.load(); }

    EngineSettings settings;
    EngineClock& clock;
    decoding::ModelRuntime& runtime;
    EngineLog log;
    EngineState state;
    PriorityGate gate;
    DecodeWorker worker;  // last: its thread stops before the rest goes away

private:
    std::atomic<bool> mlxCacheLimitApplied_{false};
};

}  // namespace orvel::engine::service
