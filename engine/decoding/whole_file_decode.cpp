#include "engine/decoding/whole_file_decode.h"

#include <algorithm>

#include "app/shared/unicode_text.h"
#include "engine/decoding/temp_wav_file.h"
#include "streaming/flip_recovery.h"
#include "streaming/pcm.h"

namespace orvel::engine {
namespace {

// The silence test reads the file in blocks of this many samples.
constexpr std::size_t kSilenceBlockSamples = 1'048'576;

bool has_prompt(const std::optional<std::string>& prompt) { return prompt.has_value() && !prompt->empty(); }

// Runs the model over `path` and records the decode; the cache is trimmed after the model work.
ModelResult<std::string> run_model(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                                   const std::optional<std::string>& language, bool whole_file) {
    auto model = ctx.load_asr();
    if (!model) return ModelError{model.error()};
    auto transcript = model.value()->transcribe(path, has_prompt(prompt) ? prompt : std::nullopt, language);
    ctx.trim_mlx_cache();
    if (!transcript) return ModelError{transcript.error()};
    DecodeRecord record;
    record.prompt_chars = has_prompt(prompt) ? text::codePointCount(*prompt) : 0;
    record.biased = has_prompt(prompt);
    if (whole_file) {
        std::vector<std::string> routes;
        if (model.value()->orvel_zhde && !transcript.value().text.empty()) {
            routes.push_back(model.value()->orvel_zhde->route_for(transcript.value().text));
        }
        record.routes = std::move(routes);
    }
    ctx.record_decode(record);
    return transcript.value().text;
}

}  // namespace

SilenceTest recording_carries_no_audio(const std::string& path) {
    SilenceTest result;
    bool heard = false;
    result.error = wav_io::read_blocks(path, kSilenceBlockSamples, [&](std::span<const float> block) {
        if (!heard) heard = std::any_of(block.begin(), block.end(), [](float x) { return x != 0.0f; });
    });
    result.empty = !heard;
    return result;
}

ModelResult<std::string> decode(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                                const std::optional<std::string>& language) {
    return run_model(ctx, path, prompt, language, true);
}

ModelResult<WindowFileDecode> decode_window_file(DecodeContext& ctx, const std::string& path,
                                                 const std::optional<std::string>& prompt,
                                                 const std::optional<StreamPrefix>&) {
    auto text = run_model(ctx, path, prompt, std::nullopt, false);
    if (!text) return ModelError{text.error()};
    return WindowFileDecode{text.take(), std::nullopt};
}

ModelResult<std::optional<std::string>> decode_window(DecodeContext& ctx, streaming::StreamSession& session,
                                                      std::span<const float> samples) {
    if (session.closed()) return std::optional<std::string>();
    TempWavFile clip;
    if (auto error = clip.write_samples(samples, streaming::SAMPLE_RATE)) {
        return ModelError{"cannot write the stream window: " + *error};
    }
    auto text = run_model(ctx, clip.path(), session.context(), std::nullopt, false);
    if (!text) return ModelError{text.error()};
    return std::optional<std::string>(text.take());
}

std::optional<std::string> decode_final(DecodeContext& ctx, streaming::StreamSession& session,
                                        std::span<const float> samples) {
    TempWavFile clip;
    if (clip.write_samples(samples, streaming::SAMPLE_RATE)) return std::nullopt;
    auto text = run_model(ctx, clip.path(), session.context(), std::nullopt, false);
    if (!text) return std::nullopt;
    return text.take();
}

std::optional<FlipPlan> plan_flip_recheck(const std::string&, streaming::StreamSession&) {
    // The recognisers of this build do not write Chinese tails out in Latin letters.
    return std::nullopt;
}

ModelResult<std::string> flip_redecode(DecodeContext& ctx, streaming::StreamSession& session, std::int64_t start_sample,
                                       const std::string& final_text) {
    TempWavFile clip;
    const std::vector<float> tail = session.audio_from(start_sample);
    if (auto error = clip.write_samples(tail, streaming::SAMPLE_RATE)) {
        return ModelError{"cannot write the stream tail: " + *error};
    }
    auto redecoded = run_model(ctx, clip.path(), session.context(), std::string("zh"), false);
    if (!redecoded) return ModelError{redecoded.error()};
    return streaming::apply_flip_recovery(final_text, redecoded.value());
}

}  // namespace orvel::engine
