#include "engine/decoding/whole_file_decode.h"

#include <algorithm>

#include "app/shared/unicode_text.h"
#include "engine/decoding/chinese_rechecks.h"
#include "engine/decoding/context_leak.h"
#include "engine/decoding/segmentation.h"

namespace orvel::engine {
namespace {

bool has_prompt(const std::optional<std::string>& prompt) { return prompt.has_value() && !prompt->empty(); }

// Trims the runtime's cache when the decode ends, however it ends.
class TrimOnExit {
public:
    explicit TrimOnExit(DecodeContext& ctx) : ctx_(ctx) {}
    ~TrimOnExit() { ctx_.trim_mlx_cache(); }
    TrimOnExit(const TrimOnExit&) = delete;
    TrimOnExit& operator=(const TrimOnExit&) = delete;

private:
    DecodeContext& ctx_;
};

}  // namespace

SilenceTest recording_carries_no_audio(const std::string& path, std::size_t block_samples) {
    SilenceTest result;
    bool heard = false;
    result.error = wav_io::read_blocks(path, block_samples, [&](std::span<const float> block) {
        if (!heard) heard = std::any_of(block.begin(), block.end(), [](float x) { return x != 0.0f; });
        return !heard;  // the first block with a sound decides
    });
    result.empty = !heard;
    return result;
}

std::pair<std::string, std::string> route_piece(const std::function<std::string()>& plain, RoutingAdapter* adapter) {
    std::string text = plain();
    std::string label = adapter != nullptr ? adapter->route_for(text) : std::string(kPlainRoute);
    return {std::move(text), std::move(label)};
}

std::string decode_or_throw(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                            const std::optional<std::string>& language) {
    DecodeRecord record;
    record.prompt_chars = has_prompt(prompt) ? text::codePointCount(*prompt) : 0;
    record.biased = has_prompt(prompt);
    ctx.record_decode(record);

    auto loaded = ctx.load_asr();
    if (!loaded) throw ModelFailure(loaded.error());
    std::shared_ptr<SpeechModel> model = loaded.take();
    TrimOnExit trim(ctx);

    RoutingAdapter* adapter = model->orvel_zhde.get();
    std::vector<std::string> routes;
    auto routed = [&](const std::string& piece) {
        auto [text, how] = route_piece(
            [&] {
                auto result = model->transcribe(piece, prompt, language);
                if (!result) throw ModelFailure(result.error());
                return text::trim(result.value().text);
            },
            adapter);
        routes.push_back(std::move(how));
        return text;
    };

    const std::vector<segmentation::Segment> segments = segmentation::segment(path);
    std::string text;
    if (segments.size() == 1) {
        // The whole file, silence around the speech included.
        text = routed(path);
    } else {
        std::vector<std::string> parts;
        for (const segmentation::Segment& s : segments) {
            auto clip = segmentation::extract_clip(path, s.start, s.end);
            parts.push_back(routed(clip->path()));
        }
        for (const std::string& part : parts) {
            if (part.empty()) continue;
            if (!text.empty()) text += " ";
            text += part;
        }
    }
    ctx.record_routes(routes);
    if (adapter != nullptr) {
        std::string line = "zhde: ";
        for (std::size_t i = 0; i < routes.size(); ++i) line += (i > 0 ? " " : "") + routes[i];
        ctx.log(line);
    }
    text = recover_lead_if_needed(ctx, *model, path, prompt, text);
    text = recover_tail_if_needed(ctx, *model, path, prompt, text);
    return strip_context_leak(text, prompt);
}

ModelResult<std::string> decode(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                                const std::optional<std::string>& language) {
    try {
        return decode_or_throw(ctx, path, prompt, language);
    } catch (const std::exception& error) {
        return ModelError{error.what()};
    }
}

}  // namespace orvel::engine
