/*
 * Turns one window of a live stream into text, both while the stream runs and at its end. Both
 * entry points go through decodeSamples, which takes the first path that fits: the live decode's
 * words, a decode by speech segments, a plain whole-file decode, or the token-level decode with a
 * remembered prefix. The session carries what the windows share, such as segment texts, settled
 * text and whether a head verdict was declined. Standard exceptions stop at the entry points,
 * which turn them into a ModelError or an empty optional.
 */
#include "engine/decoding/stream_window_decode.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "engine/decoding/internal/decode_error.h"
#include "engine/decoding/live_stream_decode.h"
#include "engine/decoding/segmentation.h"
#include "engine/decoding/whole_file_decode.h"
#include "engine/stream_session/pcm.h"
#include "engine/stream_session/script_mix.h"

namespace orvel::engine::decoding {

using stream_session::fractionText;

namespace {

// Keys a segment's text in the session by its exact sample bytes, so a later window finds the text
// again when it cuts the segment at the same samples; a cut shifted by one sample counts as new
// audio.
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

// Decodes the window again, pinned to Chinese and without a prefix, and lets head_verdict_accepts
// judge the new text. A refusal returns declined = true, which stops decodeSamples from asking
// again. A decode that throws keeps the opening but leaves declined false, so a later window may
// still ask.
HeadVerdict headVerdict(DecodeContext& ctx, std::span<const float> samples, const std::optional<std::string>& prompt,
                        const std::string& text, const std::optional<TokenIds>& tokens, double seconds) {
    WindowFileDecode pinned;
    try {
        pinned = decodeWindowSamplesOrThrow(ctx, samples, prompt, std::nullopt, std::string(kHeadVerdictLanguage));
    } catch (const std::exception& error) {
        ctx.log("orvel-head: verdict raised " + errorTypeName(error) + "; opening kept");
        return {text, tokens, false};
    }
    const stream_session::StreamSettings& settings = ctx.streamSettings();
    const bool accepted = stream_session::head_verdict_accepts(pinned.text, settings);
    const stream_session::ScriptMix pinnedMix = stream_session::script_mix(pinned.text);
    char window[32];
    std::snprintf(window, sizeof window, "%.1f", seconds);
    ctx.log(std::string("orvel-head: window=") + window +
            "s latin_chars=" + std::to_string(stream_session::script_mix(text).letters) + " pinned_chars=" +
            std::to_string(pinnedMix.letters) + " pinned_han=" + fractionText(pinnedMix.hanFraction) + " -> " +
            (accepted ? "Chinese, opening replaced" : "opening kept"));
    if (accepted) return {pinned.text, pinned.tokens, false};
    return {text, tokens, true};
}

std::string decodeSamples(DecodeContext& ctx, stream_session::StreamSession& session, std::span<const float> samples,
                          bool allowPrefix, bool finalWindow, bool opensStream, bool* leftSpeechOut, LiveWindow live) {
    // Cleared first, because the paths without a memo return without touching it.
    if (leftSpeechOut != nullptr) *leftSpeechOut = false;
    const AudioEdges edges{.startMayCut = !opensStream, .endMayCut = !finalWindow};
    // A segment an earlier window of this stream already decoded keeps its text.
    std::atomic<int> reused{0}, fresh{0}, dropped{0};
    // The callbacks look up a known text, store a fresh one, ask whether to drop a segment, and
    // store a text without counting it as fresh. They capture locals by reference, so the memo
    // must not outlive this call. The counters are atomic because segments may be decoded side by
    // side on several threads.
    SegmentMemo memo{[&](std::span<const float> piece) {
                         auto known = session.segmentText(digest(piece));
                         if (known) ++reused;
                         return known;
                     },
                     [&](std::span<const float> piece, const std::string& text) {
                         ++fresh;
                         session.rememberSegmentText(digest(piece), text);
                     },
                     [&] {
                         // The final window never drops a segment, even when the session is
                         // already closed, since no later decode would cover its audio.
                         if (finalWindow || !session.closed()) return false;
                         ++dropped;
                         return true;
                     },
                     [&](std::span<const float> piece, const std::string& text) {
                         session.rememberSegmentText(digest(piece), text);
                     }};
    // Four lookups that hit and one new text log "reused=4 decoded=1"; a window that counted
    // nothing logs nothing.
    const auto logSegments = [&] {
        if (reused + fresh + dropped > 0) {
            ctx.log("orvel-segments: reused=" + std::to_string(reused.load()) +
                    " decoded=" + std::to_string(fresh.load()) +
                    (dropped > 0 ? " dropped=" + std::to_string(dropped.load()) : std::string()));
        }
    };
    // A window that slid hears the room as the stream did at its start.
    const std::vector<float> lead = live.start > 0 ? session.floorLead(live.start) : std::vector<float>();
    if (live.decode != nullptr && ctx.streamWindowsBySegments()) {
        // When the live decode gives nothing back, control falls through to the segment path
        // below, which decodes the audio itself.
        if (auto heard = live.decode->words(ctx, session, finalWindow)) {
            auto loaded = ctx.loadAsr();
            if (!loaded) throw ModelFailure(loaded.error());
            std::string settled;
            std::vector<std::size_t> wordEnds;
            // Settled text is collected just for windows that another one may follow, so the final
            // window passes null.
            std::string text =
                textOfLiveWindow(ctx, *loaded.value(), samples, live.start, *heard, memo, finalWindow,
                                 session.context(), edges, finalWindow ? nullptr : &settled, lead, &wordEnds);
            if (!settled.empty()) session.noteSettled(text, settled);
            if (!wordEnds.empty()) session.noteWordEnds(text, std::move(wordEnds));
            const auto open = std::count_if(heard->begin(), heard->end(), [](const StreamWord& w) { return w.open; });
            ctx.log("orvel-live: words=" + std::to_string(heard->size()) + " open=" + std::to_string(open) +
                    (finalWindow ? " final" : ""));
            if (leftSpeechOut != nullptr) *leftSpeechOut = dropped > 0;
            logSegments();
            return text;
        }
    }
    const double seconds = static_cast<double>(samples.size()) / stream_session::SAMPLE_RATE;
    if (ctx.streamWindowsBySegments()) {
        // A recogniser that decodes every window from scratch would make each window cost as much as
        // all the speech before it: the window goes the whole-file way, by its speech segments.
        // A window decode still running when its stream closes is of no use any more: the end's
        // final decode covers the same audio, so its remaining segments are dropped.
        std::string settled;
        std::string text = decodeSamplesOrThrow(ctx, samples, session.context(), std::nullopt, edges, &memo,
                                                finalWindow ? nullptr : &settled, lead);
        if (!settled.empty()) session.noteSettled(text, settled);
        if (leftSpeechOut != nullptr) *leftSpeechOut = dropped > 0;
        logSegments();
        return text;
    }
    // This path passes no memo, so it neither reuses nor drops segments, and it returns before the
    // head verdict and note_raw_decode.
    if (!ctx.forcedPrefixEnabled() || seconds > segmentation::SHORT_AUDIO_CEILING_S) {
        return decodeSamplesOrThrow(ctx, samples, session.context(), std::nullopt, edges);
    }
    // Stays empty when the caller forbids a prefix or the session remembers none; the window is
    // then decoded without one.
    std::optional<StreamPrefix> prefix;
    if (allowPrefix) {
        if (auto remembered = session.forced_prefix()) prefix = StreamPrefix{remembered->tokens, remembered->text};
    }
    WindowFileDecode decoded = decodeWindowSamplesOrThrow(ctx, samples, session.context(), prefix);
    const stream_session::StreamSettings& settings = ctx.streamSettings();
    // A verdict costs a second decode of the same audio, so it is asked for only before the first
    // commit, while none was declined, and once the window is long enough. Were
    // headLatinMinSeconds 2.0, a 1.9 s window would wait and a 2.0 s one would ask.
    if (session.awaiting_first_commit() && !session.head_verdict_declined() &&
        stream_session::head_needs_verdict(decoded.text, settings) && seconds >= settings.headLatinMinSeconds) {
        HeadVerdict verdict = headVerdict(ctx, samples, session.context(), decoded.text, decoded.tokens, seconds);
        // Text and tokens are replaced together, because they must come from the same decode when
        // they are noted below.
        decoded.text = std::move(verdict.text);
        decoded.tokens = std::move(verdict.tokens);
        session.setHeadVerdictDeclined(verdict.declined);
    }
    // Runs after the verdict, so an accepted Chinese opening is what the session notes, not the
    // text it replaced. A decode without tokens notes nothing.
    if (decoded.tokens) session.note_raw_decode(decoded.text, *decoded.tokens);
    return decoded.text;
}

// Callers must tell three outcomes apart: a text, a successful result holding nullopt when the
// window is of no more use, and a ModelError when the decode threw.
ModelResult<std::optional<std::string>> decodeWindow(DecodeContext& ctx, stream_session::StreamSession& session,
                                                     std::span<const float> samples, bool opensStream,
                                                     LiveWindow live) {
    // Spares a closed stream any model work. A close that comes later is noticed by the memo's
    // drop callback, on the paths that use one.
    if (session.closed()) return std::optional<std::string>();
    try {
        bool leftSpeechOut = false;
        std::string text = decodeSamples(ctx, session, samples, true, false, opensStream, &leftSpeechOut, live);
        // A text with holes is never observed: the end's final decode covers the whole window.
        if (leftSpeechOut) return std::optional<std::string>();
        return std::optional<std::string>(std::move(text));
    } catch (const std::exception& error) {
        return ModelError{error.what()};
    }
}

// Does not ask whether the session is closed, unlike decodeWindow, because the last window is
// still wanted then. It passes no leftSpeechOut, as a final window drops nothing. An empty string
// is a successful decode; nullopt alone means failure.
std::optional<std::string> decodeFinal(DecodeContext& ctx, stream_session::StreamSession& session,
                                       std::span<const float> samples, bool opensStream, LiveWindow live) {
    try {
        return decodeSamples(ctx, session, samples, ctx.forcedPrefixOnFinal(), true, opensStream, nullptr, live);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace orvel::engine::decoding
