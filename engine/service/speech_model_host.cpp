/*
 * Loads the speech model on demand, prepares it, warms it up and releases it after idleness.
 * loadAsr is the way in: it returns the model held in core_.state or has loadAsrQuantized build
 * one. The load's start time is kept in the state while it runs, which lets asrLoadStuckSeconds
 * report a load that takes too long. The record methods only copy facts about finished decodes
 * into the same state.
 */
#include "engine/service/speech_model_host.h"

#include <cstdio>
#include <vector>

#include "app/text/unicode_text.h"
#include "engine/service/engine_constants.h"

namespace orvel::engine::service {
namespace {

std::string oneDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

}  // namespace

SpeechModelHost::SpeechModelHost(EngineCore& core, decoding::SpeechModelPackage& package,
                                 decoding::MelFrontEnd* melFrontEnd, decoding::RoutingAdapterComponent& adapter,
                                 EnvironmentReader environment)
    : core_(core),
      package_(package),
      melFrontEnd_(melFrontEnd),
      adapter_(adapter),
      environment_(std::move(environment)) {}

// A present model is returned at once, with its last-used time renewed.
decoding::ModelResult<std::shared_ptr<decoding::SpeechModel>> SpeechModelHost::loadAsr() {
    std::shared_ptr<decoding::SpeechModel> model = core_.state.read([](const EngineStateFields& s) { return s.asr; });
    if (!model) {
        core_.applyMlxCacheLimit();
        const double started = core_.clock.monotonic();
        core_.state.with([&](EngineStateFields& s) { s.asr_load_started = started; });
        core_.log("asr: load start (cold or post-eviction)");
        auto loaded = loadAsrQuantized();
        // The start time is cleared in the same state call that stores the model, so a reader does
        // not see a finished load as still running. A failed load clears it too and is not
        // reported as stuck.
        core_.state.with([&](EngineStateFields& s) {
            s.asr_load_started.reset();
            if (loaded) s.asr = loaded.value();
        });
        if (!loaded) return loaded;
        model = loaded.value();
        core_.log("asr: load done in " + oneDecimal(core_.clock.monotonic() - started) + "s");
    }
    const double now = core_.clock.monotonic();
    core_.state.with([&](EngineStateFields& s) { s.asr_last_used = now; });
    return model;
}

// The order matters: the mel front end is settled before the package loads, quantization comes
// before the adapter is attached, and the model reaches the shared state only through loadAsr
// after every step has succeeded.
decoding::ModelResult<std::shared_ptr<decoding::SpeechModel>> SpeechModelHost::loadAsrQuantized() {
    if (melFrontEnd_ == nullptr) return decoding::ModelError{"mel front-end component is missing"};
    // Case and surrounding blanks are ignored, so " Legacy " selects the legacy mode. Other
    // values, and an unset variable, install the front end.
    const std::string mel = text::toLower(text::trim(environment_("ORVEL_MEL").value_or("")));
    if (mel == "legacy") {
        core_.state.with([](EngineStateFields& s) { s.mel = "legacy"; });
    } else {
        auto installed = melFrontEnd_->install();
        if (!installed) return decoding::ModelError{installed.error()};
        core_.state.with([](EngineStateFields& s) { s.mel = "reference"; });
    }
    auto loaded = package_.load(ASR_MODEL_ID);
    if (!loaded) return loaded;
    std::shared_ptr<decoding::SpeechModel> model = loaded.value();
    // Restricts quantization to linear layers; layers of other kinds keep their weights as loaded.
    const decoding::LayerPredicate linearOnly = [](const std::string&, const decoding::ModelLayer& layer) {
        return layer.kind == decoding::kLinearLayerKind;
    };
    core_.runtime.quantize(model->decoder(), ASR_QUANT_GROUP_SIZE, ASR_QUANT_BITS, linearOnly);
    core_.runtime.quantize(model->encoder(), ASR_QUANT_GROUP_SIZE, ASR_QUANT_BITS, linearOnly);
    // MLX computes lazily, so the quantized weights are evaluated here and not during the first
    // decode. Clearing the cache afterwards lets go of buffers the conversion no longer needs.
    core_.runtime.eval({&model->decoder(), &model->encoder()});
    core_.runtime.clear_cache();
    auto adapter = adapter_.attach(*model);
    // An adapter error fails the whole load, whereas a successful result holding a null adapter is
    // valid and is recorded as "off".
    if (!adapter) return decoding::ModelError{adapter.error()};
    model->orvelZhde = adapter.value();
    const bool attached = model->orvelZhde != nullptr;
    core_.state.with([&](EngineStateFields& s) { s.zhde_adapter = attached ? "loaded" : "off"; });
    return model;
}

void SpeechModelHost::trimMlxCache() { core_.trimMlxCache(); }

void SpeechModelHost::recordDecode(const decoding::DecodeRecord& record) {
    core_.state.with([&](EngineStateFields& s) {
        s.last_prompt_chars = static_cast<long long>(record.promptChars);
        ++s.decodes_since_start;
        if (!record.biased) ++s.unbiased_decodes;
        // A record without routes leaves those of an earlier decode in place.
        if (record.routes) s.zhde_last_routes = *record.routes;
    });
}

void SpeechModelHost::recordRoutes(const std::vector<std::string>& routes) {
    core_.state.with([&](EngineStateFields& s) { s.zhde_last_routes = routes; });
}

std::optional<double> SpeechModelHost::asrLoadStuckSeconds() const {
    // Both values come from one read, so they describe the same moment.
    const auto [started, loaded] = core_.state.read(
        [](const EngineStateFields& s) { return std::make_pair(s.asr_load_started, s.asr != nullptr); });
    if (!started || loaded) return std::nullopt;
    const double stuck = core_.clock.monotonic() - *started;
    if (stuck >= ASR_LOAD_STALL_SECONDS) return stuck;
    return std::nullopt;
}

std::optional<decoding::ModelError> SpeechModelHost::warmAsr() {
    const auto [last, loaded] =
        core_.state.read([](const EngineStateFields& s) { return std::make_pair(s.asr_last_used, s.asr != nullptr); });
    // Skips the work only if the model is loaded and was used recently. After an eviction both
    // values are empty, so a warm-up loads the model again.
    if (last && loaded && core_.clock.monotonic() - *last < ASR_WARM_IF_IDLE_S) return std::nullopt;
    auto model = loadAsr();
    if (!model) return decoding::ModelError{model.error()};
    if (model.value()->warmedByASilentDecode()) {
        // The buffer holds sample rate times seconds of zeros. The decode is run for its effect on
        // the model, and its outcome does not change what this method returns.
        const std::vector<float> silence(static_cast<std::size_t>(kWarmSampleRate * kWarmAudioS), 0.0f);
        const double t0 = core_.clock.monotonic();
        (void)model.value()->transcribe(silence, std::nullopt, std::nullopt);  // text unused
        const double elapsed = core_.clock.monotonic() - t0;
        if (elapsed > kWarmSlowLogS) core_.log("asr: warm fault-back took " + oneDecimal(elapsed) + "s (swap-thrash)");
    }
    core_.trimMlxCache();
    return std::nullopt;
}

// Follows the same rule as the polish model: a missing last-used time counts as idle. Resetting
// drops only the state's reference, so a caller still holding the model can finish with it.
void SpeechModelHost::evictAsrIfIdle(double idleSeconds) {
    const double now = core_.clock.monotonic();
    const bool evicted = core_.state.with([&](EngineStateFields& s) {
        if (!s.asr) return false;
        if (s.asr_last_used && now - *s.asr_last_used < idleSeconds) return false;
        s.asr.reset();
        s.asr_last_used.reset();
        return true;
    });
    if (evicted) core_.runtime.clear_cache();
}

}  // namespace orvel::engine::service
