// Decoding of a live stream's window on the decode worker (jobs "_decode_window" and
// "_decode_final"): the token-level decoder with the session's forced prefix for short windows, the
// whole-file decode for long ones, and the head verdict that gives a Latin-looking opening of a
// Chinese speaker's stream a second decode pinned to Chinese.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/model_result.h"
#include "engine/decoding/token_window_decoder.h"
#include "engine/stream_session/stream_session.h"

namespace orvel::engine::decoding {

// The language name the head verdict pins.
inline constexpr const char* kHeadVerdictLanguage = "Chinese";

struct HeadVerdict {
    std::string text;
    std::optional<TokenIds> tokens;
    bool declined = false;
};

HeadVerdict headVerdict(DecodeContext& ctx, std::span<const float> samples, const std::optional<std::string>& prompt,
                        const std::string& text, const std::optional<TokenIds>& tokens, double seconds);

class LiveStreamDecode;

// The stream's live decode and where the window begins in the stream (its first sample).
struct LiveWindow {
    LiveStreamDecode* decode = nullptr;
    std::size_t start = 0;
};

// One window decode; throws what the decode raises. A window slides, so its start may cut through
// speech unless it is the stream's own start (`opensStream`); its end does too unless it is the
// stream's last (`finalWindow`). `leftSpeechOut` tells whether a decode of a closed stream's window
// left segments out. With a live decode that hears the stream, the window reads its words (at the
// final window, with the last utterance ended) and no audio is decoded again.
std::string decodeSamples(DecodeContext& ctx, stream_session::StreamSession& session, std::span<const float> samples,
                          bool allowPrefix = true, bool finalWindow = false, bool opensStream = false,
                          bool* leftSpeechOut = nullptr, LiveWindow live = {});

// One stream window (job "_decode_window"); nullopt when the session was closed before the job ran,
// or while it ran and segments were left out.
ModelResult<std::optional<std::string>> decodeWindow(DecodeContext& ctx, stream_session::StreamSession& session,
                                                     std::span<const float> samples, bool opensStream = false,
                                                     LiveWindow live = {});

// The last window at stream end (job "_decode_final"); nullopt when the decode failed.
std::optional<std::string> decodeFinal(DecodeContext& ctx, stream_session::StreamSession& session,
                                       std::span<const float> samples, bool opensStream = false, LiveWindow live = {});

}  // namespace orvel::engine::decoding
