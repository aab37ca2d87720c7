// The script-flip re-check at stream end: a mostly Chinese stream whose final text ends in a long run
// of Latin words gets the audio of that tail re-decoded with the language pinned to Chinese (job
// "_flip_redecode"), and the run is replaced when the re-decode is Chinese on what it adds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/model_result.h"
#include "engine/stream_session/stream_session.h"

namespace orvel::engine::decoding {

inline constexpr double FLIP_RECHECK_MARGIN_S = 1.0;
// Tail clips shorter than this many samples (half a second) are not decoded.
inline constexpr std::size_t kFlipMinClipSamples = 8000;
inline constexpr const char* kFlipLanguage = "zh";

// Where a stream's Latin-looking tail is re-decoded from.
struct FlipPlan {
    std::int64_t start_sample = 0;
    int runWords = 0;
    std::size_t run_start = 0;
};

std::optional<FlipPlan> plan_flip_recheck(const std::string& final_text, stream_session::StreamSession& session);

// The whole-file decode of `tail` with `language`, the room measured from `lead` (the audio before it);
// nullopt when the clip is too short or the decode failed.
std::optional<std::string> decodeTailWithLanguage(DecodeContext& ctx, std::span<const float> tail,
                                                  const std::string& language, const std::optional<std::string>& prompt,
                                                  std::span<const float> lead = {});

// The final text with its tail replaced when an attempt was accepted, else unchanged.
ModelResult<std::string> flipRedecode(DecodeContext& ctx, stream_session::StreamSession& session,
                                      std::int64_t start_sample, const std::string& final_text);

}  // namespace orvel::engine::decoding
