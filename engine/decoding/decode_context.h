// What the decoders need from the engine service: the speech model (loaded on demand and marked
// used), the runtime cache trim after model work, the decode counters of the health reply, the engine
// log, and the stream settings the window decodes follow.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoding/model_result.h"
#include "engine/decoding/speech_model.h"
#include "engine/stream_session/engine_log.h"
#include "engine/stream_session/stream_settings.h"

namespace orvel::engine::decoding {

struct DecodeRecord {
    std::size_t promptChars = 0;  // code points of the bias prompt, 0 without one
    bool biased = false;
    // Unused by the decodes (they report routes through recordRoutes); kept for older callers.
    std::optional<std::vector<std::string>> routes;
};

class DecodeContext {
public:
    virtual ~DecodeContext() = default;
    virtual ModelResult<std::shared_ptr<SpeechModel>> loadAsr() = 0;
    virtual void trimMlxCache() = 0;
    // Counters of one decode, written before the model is fetched.
    virtual void recordDecode(const DecodeRecord& record) = 0;
    // The routes of the latest whole-file decode's first pass, one per decoded piece.
    virtual void recordRoutes(const std::vector<std::string>& routes) { (void)routes; }

    // One engine log line (without its time stamp).
    virtual void log(std::string_view line) { stream_session::engine_log(line); }
    // Window decodes with a forced prefix at all, and for the final window of a stream.
    virtual bool forcedPrefixEnabled() const { return true; }
    virtual bool forcedPrefixOnFinal() const { return false; }
    // Stream windows decoded speech segment by segment, with the text of segments the stream already
    // decoded reused: for a recogniser that decodes every window from scratch and slowly.
    virtual bool streamWindowsBySegments() const { return false; }
    // The head verdict's rules (first spoken language, shortest window).
    virtual const stream_session::StreamSettings& streamSettings() const { return stream_session::streamSettings(); }
};

// Trims the runtime's cache when the decode ends, however it ends.
class TrimOnExit {
public:
    explicit TrimOnExit(DecodeContext& ctx) : ctx_(ctx) {}
    ~TrimOnExit() { ctx_.trimMlxCache(); }
    TrimOnExit(const TrimOnExit&) = delete;
    TrimOnExit& operator=(const TrimOnExit&) = delete;

private:
    DecodeContext& ctx_;
};

}  // namespace orvel::engine::decoding
