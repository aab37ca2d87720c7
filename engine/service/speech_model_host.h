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

namespace orvel::engine::service {

class SpeechModelHost final : public decoding::DecodeContext {
public:
    SpeechModelHost(EngineCore& core, decoding::SpeechModelPackage& package, decoding::MelFrontEnd* melFrontEnd,
                    decoding::RoutingAdapterComponent& adapter, EnvironmentReader environment);

    // Decode-worker operations.
    decoding::ModelResult<std::shared_ptr<decoding::SpeechModel>> loadAsr() override;
    void trimMlxCache() override;
    void recordDecode(const decoding::DecodeRecord& record) override;
    void recordRoutes(const std::vector<std::string>& routes) override;
    void log(std::string_view line) override { core_.log(line); }
    bool forcedPrefixEnabled() const override { return core_.settings.forcedPrefixEnabled; }
    bool forcedPrefixOnFinal() const override { return core_.settings.forcedPrefixOnFinal; }
    bool streamWindowsBySegments() const override { return package_.name() == "pocketsphinx"; }
    // Which recogniser writes the transcripts, as a reply names it: "english" for PocketSphinx's
    // US-English model (its words in the English shape), else the package ("server", "test-tones").
    std::string recogniser() const { return package_.name() == "pocketsphinx" ? "english" : package_.name(); }
    // A load failure passes out; a failure of the silent decode itself is swallowed.
    std::optional<decoding::ModelError> warmAsr();
    void evictAsrIfIdle(double idleSeconds);

    // Any thread: the age of a running load once it has taken ASR_LOAD_STALL_SECONDS or more.
    std::optional<double> asrLoadStuckSeconds() const;

private:
    decoding::ModelResult<std::shared_ptr<decoding::SpeechModel>> loadAsrQuantized();

    EngineCore& core_;
    decoding::SpeechModelPackage& package_;
    decoding::MelFrontEnd* melFrontEnd_;  // null: the component is missing and every load fails
    decoding::RoutingAdapterComponent& adapter_;
    EnvironmentReader environment_;
};

}  // namespace orvel::engine::service
