// The speech model's life in the engine: loaded lazily on the decode worker (quantised, with its mel
// front end and routing adapter), marked used by every fetch, warmed with a short silent clip, and
// released after idleness. Also the decoders' view of the engine (DecodeContext).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/speech_model.h"
#include "engine/service/engine_core.h"
#include "engine/service/engine_settings.h"

namespace orvel::engine {

class SpeechModelHost final : public DecodeContext {
public:
    SpeechModelHost(EngineCore& core, SpeechModelPackage& package, MelFrontEnd* mel_front_end,
                    RoutingAdapterComponent& adapter, EnvironmentReader environment);

    // Decode-worker operations.
    ModelResult<std::shared_ptr<SpeechModel>> load_asr() override;
    void trim_mlx_cache() override;
    void record_decode(const DecodeRecord& record) override;
    void record_routes(const std::vector<std::string>& routes) override;
    void log(std::string_view line) override { core_.log(line); }
    bool forced_prefix_enabled() const override { return core_.settings.forced_prefix_enabled; }
    bool forced_prefix_on_final() const override { return core_.settings.forced_prefix_on_final; }
    bool stream_windows_by_segments() const override { return package_.name() == "pocketsphinx"; }
    // A load failure passes out; a failure of the silent decode itself is swallowed.
    std::optional<ModelError> warm_asr();
    void evict_asr_if_idle(double idle_seconds);

    // Any thread: the age of a running load once it has taken ASR_LOAD_STALL_SECONDS or more.
    std::optional<double> asr_load_stuck_seconds() const;

private:
    ModelResult<std::shared_ptr<SpeechModel>> load_asr_quantized();

    EngineCore& core_;
    SpeechModelPackage& package_;
    MelFrontEnd* mel_front_end_;  // null: the component is missing and every load fails
    RoutingAdapterComponent& adapter_;
    EnvironmentReader environment_;
};

}  // namespace orvel::engine
