#include "engine/decoding/stream_window_decode.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "engine/decoding/decode_error.h"
#include "engine/decoding/live_stream_decode.h"
#include "engine/decoding/segmentation.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/whole_file_decode.h"
#include "engine/stream_session/pcm.h"
#include "engine/stream_session/script_mix.h"

namespace orvel::engine {
namespace {

std::string share_text(const std::optional<double>& share) {
    if (!share) return "none";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", *share);
    return buffer;
}

std::uint64_t digest(std::span<const float> samples) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the sample bytes, then the length
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    for (std::size_t i = 0; i < samples.size_bytes(); ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash ^ (static_cast<std::uint64_t>(samples.size()) * 0x9E3779B97F4A7C15ull);
}

}  // namespace

HeadVerdict head_verdict(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                         const std::string& text, const std::optional<TokenIds>& tokens, double seconds) {
    WindowFileDecode pinned;
    try {
        pinned = decode_window_file_or_throw(ctx, path, prompt, std::nullopt, std::string(kHeadVerdictLanguage));
    } catch (const std::exception& error) {
        ctx.log("orvel-head: verdict raised " + error_type_name(error) + "; opening kept");
        return {text, tokens, false};
    }
    const stream_session::StreamSettings& settings = ctx.streamSettings();
    const bool accepted = stream_session::head_verdict_accepts(pinned.text, settings);
    const stream_session::ScriptMix pinned_mix = stream_session::script_mix(pinned.text);
    char window[32];
    std::snprintf(window, sizeof window, "%.1f", seconds);
    ctx.log(std::string("orvel-head: window=") + window + "s latin_chars=" +
            std::to_string(stream_session::script_mix(text).letters) + " pinned_chars=" + std::to_string(pinned_mix.letters) +
            " pinned_han=" + share_text(pinned_mix.hanFraction) + " -> " +
            (accepted ? "Chinese, opening replaced" : "opening kept"));
    if (accepted) return {pinned.text, pinned.tokens, false};
    return {text, tokens, true};
}

std::string decode_samples(DecodeContext& ctx, stream_session::StreamSession& session, std::span<const float> samples,
                           bool allow_prefix, bool final_window, bool opens_stream, bool* left_speech_out,
                           LiveWindow live) {
    if (left_speech_out != nullptr) *left_speech_out = false;
    const AudioEdges edges{.start_may_cut = !opens_stream, .end_may_cut = !final_window};
    // A segment an earlier window of this stream already decoded keeps its text.
    std::atomic<int> reused{0}, fresh{0}, dropped{0};
    SegmentMemo memo{
        [&](std::span<const float> piece) {
            auto known = session.segmentText(digest(piece));
            if (known) ++reused;
            return known;
        },
        [&](std::span<const float> piece, const std::string& text) {
            ++fresh;
            session.rememberSegmentText(digest(piece), text);
        },
        [&] {
            if (final_window || !session.closed()) return false;
            ++dropped;
            return true;
        }};
    const auto log_segments = [&] {
        if (reused + fresh + dropped > 0) {
            ctx.log("orvel-segments: reused=" + std::to_string(reused.load()) + " decoded=" + std::to_string(fresh.load()) +
                    (dropped > 0 ? " dropped=" + std::to_string(dropped.load()) : std::string()));
        }
    };
    if (live.decode != nullptr && ctx.stream_windows_by_segments()) {
        if (auto heard = live.decode->words(ctx, session, final_window)) {
            auto loaded = ctx.load_asr();
            if (!loaded) throw ModelFailure(loaded.error());
            std::string settled;
            std::string text =
                text_of_live_window(ctx, *loaded.value(), samples, live.start, *heard, memo, final_window, session.context(),
                                    edges, final_window ? nullptr : &settled);
            if (!settled.empty()) session.noteSettled(text, settled);
            const auto open = std::count_if(heard->begin(), heard->end(), [](const StreamWord& w) { return w.open; });
            ctx.log("orvel-live: words=" + std::to_string(heard->size()) + " open=" + std::to_string(open) +
                    (final_window ? " final" : ""));
            log_segments();
            return text;
        }
    }
    TempWavFile clip;  // removed when this decode returns or fails
    if (auto error = clip.write_samples(samples, stream_session::SAMPLE_RATE)) {
        throw ModelFailure("cannot write the stream window: " + *error);
    }
    const double seconds = static_cast<double>(samples.size()) / stream_session::SAMPLE_RATE;
    if (ctx.stream_windows_by_segments()) {
        // A recogniser that decodes every window from scratch would make each window cost as much as
        // all the speech before it: the window goes the whole-file way, by its speech segments.
        // A window decode still running when its stream closes is of no use any more: the end's
        // final decode covers the same audio, so its remaining segments are dropped.
        std::string settled;
        std::string text =
            decode_or_throw(ctx, clip.path(), session.context(), std::nullopt, edges, &memo, final_window ? nullptr : &settled);
        if (!settled.empty()) session.noteSettled(text, settled);
        if (left_speech_out != nullptr) *left_speech_out = dropped > 0;
        log_segments();
        return text;
    }
    if (!ctx.forced_prefix_enabled() || seconds > segmentation::SHORT_AUDIO_CEILING_S) {
        return decode_or_throw(ctx, clip.path(), session.context(), std::nullopt, edges);
    }
    std::optional<StreamPrefix> prefix;
    if (allow_prefix) {
        if (auto remembered = session.forced_prefix()) prefix = StreamPrefix{remembered->tokens, remembered->text};
    }
    WindowFileDecode decoded = decode_window_file_or_throw(ctx, clip.path(), session.context(), prefix);
    const stream_session::StreamSettings& settings = ctx.streamSettings();
    if (session.awaiting_first_commit() && !session.head_verdict_declined() &&
        stream_session::head_needs_verdict(decoded.text, settings) && seconds >= settings.headLatinMinSeconds) {
        HeadVerdict verdict = head_verdict(ctx, clip.path(), session.context(), decoded.text, decoded.tokens, seconds);
        decoded.text = std::move(verdict.text);
        decoded.tokens = std::move(verdict.tokens);
        session.setHeadVerdictDeclined(verdict.declined);
    }
    if (decoded.tokens) session.note_raw_decode(decoded.text, *decoded.tokens);
    return decoded.text;
}

ModelResult<std::optional<std::string>> decode_window(DecodeContext& ctx, stream_session::StreamSession& session,
                                                      std::span<const float> samples, bool opens_stream,
                                                      LiveWindow live) {
    if (session.closed()) return std::optional<std::string>();
    try {
        bool left_speech_out = false;
        std::string text = decode_samples(ctx, session, samples, true, false, opens_stream, &left_speech_out, live);
        // A text with holes is never observed: the end's final decode covers the whole window.
        if (left_speech_out) return std::optional<std::string>();
        return std::optional<std::string>(std::move(text));
    } catch (const std::exception& error) {
        return ModelError{error.what()};
    }
}

std::optional<std::string> decode_final(DecodeContext& ctx, stream_session::StreamSession& session,
                                        std::span<const float> samples, bool opens_stream, LiveWindow live) {
    try {
        return decode_samples(ctx, session, samples, ctx.forced_prefix_on_final(), true, opens_stream, nullptr, live);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace orvel::engine
