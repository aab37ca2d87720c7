// The whole-file decode the engine runs on its decode worker (job "_decode"): speech segmentation,
// a first pass through the routing adapter, the Chinese lead and tail re-checks and the prompt-leak
// strip. Also the silence test every upload gets before a decode is queued.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/model_result.h"
#include "engine/decoding/segmentation.h"
#include "engine/decoding/speech_model.h"
#include "engine/decoding/wav_io.h"

namespace orvel::engine::decoding {

// Block size of the silence test, in samples.
inline constexpr std::size_t kSilenceBlockSamples = 1'048'576;

struct SilenceTest {
    bool empty = false;                     // no sample is non-zero (also: no samples at all)
    std::optional<wav_io::WavError> error;  // NotAudio / BadHeader for bytes that are not a usable WAV
};

SilenceTest recordingCarriesNoAudio(const std::string& path, std::size_t blockSamples = kSilenceBlockSamples);

// The route label a piece decoded without a routing adapter gets.
inline constexpr const char* kPlainRoute = "plain";

// Runs `plain` (the plain decode of one piece) through the routing adapter: (text, route label).
std::pair<std::string, std::string> routePiece(const std::function<std::string()>& plain, RoutingAdapter* adapter);

// Whether the audio's edges are where the speaker started and stopped (a whole recording), or may
// cut through speech (a window of a stream that goes on). At an edge that may cut, a sentence opens
// or closes only when the audio shows a pause there.
struct AudioEdges {
    bool startMayCut = false;
    bool endMayCut = false;
};

// Plain texts of speech segments the caller already has, by the segment's samples: the later windows of
// a stream hold the same segments again, and a segment's samples never change. Called from the
// decoding threads, so both must be thread-safe.
struct SegmentMemo {
    std::function<std::optional<std::string>(std::span<const float> samples)> recall;
    std::function<void(std::span<const float> samples, const std::string& text)> remember;
    // Asked before a segment the memo does not hold is decoded: true when the rest of the decode is
    // no longer wanted (a stream closed meanwhile); such segments are left out of the text.
    std::function<bool()> dropped;
    // Takes the text of a segment read from the live decoder's words instead of decoded (remember
    // when not set).
    std::function<void(std::span<const float> samples, const std::string& text)> keep;
};

// The pieces' plain texts joined with one space, each shaped by `shaper` (when not null) for its place:
// a sentence closes where the speaker paused, and the next piece opens the next sentence. With
// `settledLength`, also the length of the text of the first `settledCount` pieces.
std::string joinPieces(const std::vector<std::string>& texts, const std::vector<segmentation::Piece>& pieces,
                       double total_seconds, AudioEdges edges, const TranscriptShaper* shaper,
                       std::size_t settledCount = 0, std::size_t* settledLength = nullptr);

// How many leading pieces no longer audio can change: those up to the last that ends a segment the
// speaker closed with a pause.
std::size_t settledPieces(const std::vector<segmentation::Piece>& pieces, double total_seconds);

// How often a decode that gives way runs its hook while its pieces decode side by side.
inline constexpr double kBreakPollSeconds = 0.05;

// Lets a long decode give way to other work: while a scope lives on a thread, a whole-file decode
// called on that thread runs `between` on that thread only. Decoded one piece at a time, it runs it
// after each piece but the last; decoded side by side, the pieces go to helper threads and the
// calling thread runs it from the start and then every kBreakPollSeconds until the last piece has
// ended, so what it runs never waits for a piece to end; no new piece starts while it runs, so what
// it runs has the machine once the pieces under way end. What `between` throws ends the decode with
// that error (side by side, at each helper's next piece). A scope with an empty function switches
// giving way off for its lifetime.
class PieceBreakScope {
public:
    explicit PieceBreakScope(std::function<void()> between);
    ~PieceBreakScope();
    PieceBreakScope(const PieceBreakScope&) = delete;
    PieceBreakScope& operator=(const PieceBreakScope&) = delete;
    // Runs this thread's hook, when it has one.
    static void take();

private:
    std::function<void()> previous_;
};

// Whole-file decode of the WAV at `path` (job "_decode"). `prompt` and `language` reach the model's
// first pass as they are. The recording is read once; its speech segments are decoded side by side
// when the model can run several transcriptions at once, and joined in order.
ModelResult<std::string> decode(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                                const std::optional<std::string>& language, AudioEdges edges = {},
                                const SegmentMemo* memo = nullptr);
// The same, failing with an exception (ModelFailure and whatever the components raise). With
// `settled`, also gives the opening of the text that a decode of longer audio from the same first
// sample repeats exactly: the text of the leading speech segments the speaker closed with a pause
// (empty when there is none, or when a whole-text re-check changed that opening).
std::string decodeOrThrow(DecodeContext& ctx, const std::string& path, const std::optional<std::string>& prompt,
                          const std::optional<std::string>& language, AudioEdges edges = {},
                          const SegmentMemo* memo = nullptr, std::string* settled = nullptr);
// The same for 16 kHz samples in memory (a stream's window, a clip of it): nothing goes to disk.
// `lead` is the audio before a window's start that the room's floor is measured from
// (segmentation::segmentSamples).
std::string decodeSamplesOrThrow(DecodeContext& ctx, std::span<const float> samples,
                                 const std::optional<std::string>& prompt, const std::optional<std::string>& language,
                                 AudioEdges edges = {}, const SegmentMemo* memo = nullptr,
                                 std::string* settled = nullptr, std::span<const float> lead = {});

}  // namespace orvel::engine::decoding

#include "engine/decoding/flip_recheck.h"
#include "engine/decoding/stream_window_decode.h"
#include "engine/decoding/token_window_decoder.h"
