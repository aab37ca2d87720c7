// The decodes the engine runs on its decode worker. The whole-file decode runs the speech model over
// the recording; the window decodes of a live stream write the window to a temporary WAV first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/model_result.h"
#include "engine/decoding/wav_io.h"
#include "streaming/stream_session.h"

namespace orvel::engine {

using TokenIds = std::vector<std::int32_t>;

// A forced decoder prefix: earlier answer tokens and the text committed so far.
struct StreamPrefix {
    TokenIds tokens;
    std::string text;
};

struct WindowFileDecode {
    std::string text;
    std::optional<TokenIds> tokens;  // nullopt when the decoder gives no tokens for the text
};

// Where a stream's Latin-looking tail is re-decoded from.
struct FlipPlan {
    std::int64_t start_sample = 0;
    int run_words = 0;
    std::size_t run_start = 0;
};

struct SilenceTest {
    bool empty = false;                    // no sample is non-zero (also: no samples at all)
    std::optional<wav_io::WavError> error;  // NotAudio for bytes that are not a recording
};

SilenceTest recording_carries_no_audio(const std::string& path);

// Whole-file decode of the WAV at `path` (job "_decode").
ModelResult<std::string> decode(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                                const std::optional<std::string>& language);

// Decode of a window WAV with an optional forced prefix (job "_decode_window_file"). The recognisers
// of this build have no token-level decoder, so the answer carries no tokens.
ModelResult<WindowFileDecode> decode_window_file(DecodeContext& ctx, const std::string& path,
                                                 const std::optional<std::string>& prompt,
                                                 const std::optional<StreamPrefix>& prefix);

// One stream window (job "_decode_window"); nullopt when the session was closed before the job ran.
ModelResult<std::optional<std::string>> decode_window(DecodeContext& ctx, streaming::StreamSession& session,
                                                      std::span<const float> samples);

// The last window at stream end (job "_decode_final"); nullopt when the decode failed.
std::optional<std::string> decode_final(DecodeContext& ctx, streaming::StreamSession& session,
                                        std::span<const float> samples);

// Whether the final text's Latin tail is re-decoded with the language pinned to Chinese.
std::optional<FlipPlan> plan_flip_recheck(const std::string& final_text, streaming::StreamSession& session);

// Re-decodes the tail from `start_sample` pinned to Chinese (job "_flip_redecode"); the final text
// with its tail replaced when the re-decode qualifies.
ModelResult<std::string> flip_redecode(DecodeContext& ctx, streaming::StreamSession& session,
                                       std::int64_t start_sample, const std::string& final_text);

}  // namespace orvel::engine
