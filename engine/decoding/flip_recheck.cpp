/*
 * Plans and runs the re-decode of a stream's Latin tail. The plan turns the run's place in the
 * text into a sample position, and the re-decode takes the audio from there to the end, trying the
 * stream's context first and then no prompt. The first attempt that changes the final text wins. A
 * failed decode only ends its own attempt.
 */
#include "engine/decoding/flip_recheck.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/text/unicode_text.h"
#include "engine/decoding/internal/decode_error.h"
#include "engine/decoding/whole_file_decode.h"
#include "engine/stream_session/flip_recovery.h"
#include "engine/stream_session/pcm.h"
#include "engine/stream_session/script_mix.h"

namespace orvel::engine::decoding {

using stream_session::fractionText;

std::optional<FlipPlan> plan_flip_recheck(const std::string& final_text, stream_session::StreamSession& session) {
    const auto run = stream_session::latin_tail_run(final_text);
    if (!run) return std::nullopt;
    // The run's share of the text stands in for its share of the audio, since no word times are
    // used here. A run at code point 60 of 80 in 160000 samples gives 120000, less the
    // 16000-sample margin 104000. The divisor is at least 1, so an empty text cannot divide by
    // zero.
    const double fraction = static_cast<double>(run->run_start) /
                            static_cast<double>(std::max<std::size_t>(text::codePointCount(final_text), 1));
    const auto atRun = static_cast<std::int64_t>(static_cast<double>(session.total_samples()) * fraction);
    const auto margin = static_cast<std::int64_t>(FLIP_RECHECK_MARGIN_S * stream_session::SAMPLE_RATE);
    return FlipPlan{std::max<std::int64_t>(0, atRun - margin), run->words, run->run_start};
}

std::optional<std::string> decodeTailWithLanguage(DecodeContext& ctx, std::span<const float> tail,
                                                  const std::string& language, const std::optional<std::string>& prompt,
                                                  std::span<const float> lead) {
    // Exceptions stop here and become nullopt, the same answer as for a short clip, so the caller
    // can go on to its next attempt.
    try {
        if (tail.size() < kFlipMinClipSamples) {
            ctx.log("orvel-flip: attempt skipped, clip under half a second");
            return std::nullopt;
        }
        // The tail clip starts a second before the flip, inside speech, and ends with the stream.
        // The room's floor is measured from the audio before it, as the stream measured it.
        return decodeSamplesOrThrow(ctx, tail, prompt, language, AudioEdges{.startMayCut = true}, nullptr, nullptr,
                                    lead);
    } catch (const std::exception& error) {
        ctx.log("orvel-flip: attempt raised " + errorTypeName(error));
        return std::nullopt;
    }
}

ModelResult<std::string> flipRedecode(DecodeContext& ctx, stream_session::StreamSession& session,
                                      std::int64_t start_sample, const std::string& final_text) {
    try {
        const std::vector<float> clip = session.audio_from(start_sample);
        // A negative start is clamped before the cast, which would otherwise turn it into a huge
        // unsigned length.
        const std::vector<float> lead =
            session.floorLead(static_cast<std::size_t>(std::max<std::int64_t>(0, start_sample)));
        // An empty context counts as none: both attempts would then decode without a prompt, so
        // only one is made.
        std::vector<std::pair<std::string, std::optional<std::string>>> attempts;
        const std::optional<std::string>& context = session.context();
        if (context && !context->empty()) {
            attempts = {{"zh+context", *context}, {"zh-no-context", std::nullopt}};
        } else {
            attempts = {{"zh", std::nullopt}};
        }
        for (const auto& [label, prompt] : attempts) {
            const std::optional<std::string> redecoded = decodeTailWithLanguage(ctx, clip, kFlipLanguage, prompt, lead);
            if (!redecoded) continue;
            // An unchanged result means the re-decode was not accepted; the comparison below
            // relies on that. The two script mixes only feed the log lines.
            const std::string candidate = stream_session::apply_flip_recovery(final_text, *redecoded, final_text);
            const stream_session::ScriptMix whole = stream_session::script_mix(*redecoded);
            const stream_session::ScriptMix diff = stream_session::flip_diff_han_stats(final_text, *redecoded);
            if (candidate != final_text) {
                ctx.log("orvel-flip: attempt " + label +
                        " came back Han-dominant on the diff segment (diff_han_chars=" + std::to_string(diff.letters) +
                        ", diff_han_frac=" + fractionText(diff.hanFraction) +
                        ", whole_han_frac=" + fractionText(whole.hanFraction) + "); tail replaced");
                return candidate;
            }
            ctx.log("orvel-flip: attempt " + label + " not Han-dominant on the diff segment (diff_han_chars=" +
                    std::to_string(diff.letters) + ", diff_han_frac=" + fractionText(diff.hanFraction) +
                    ", whole_han_frac=" + fractionText(whole.hanFraction) +
                    ", chars=" + std::to_string(text::codePointCount(*redecoded)) + "); tail kept so far");
        }
        // Reached when each attempt was skipped, failed or was turned down; that is a normal
        // result, not an error.
        return final_text;
    } catch (const std::exception& error) {
        return ModelError{error.what()};
    }
}

}  // namespace orvel::engine::decoding
