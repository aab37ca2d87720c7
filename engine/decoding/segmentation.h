// Speech segmentation of a recording and clips cut from it: where the speech lies, by frame energy,
// and a stretch of a recording written to a temporary WAV of its own.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/decoding/model_result.h"
#include "engine/stream_session/speech_frames.h"

namespace orvel::engine::decoding::segmentation {

struct Segment {
    double start = 0.0;  // seconds
    double end = 0.0;
    bool operator==(const Segment&) const = default;
};

// The longest stream window that goes to the token-level decoder.
inline constexpr double SHORT_AUDIO_CEILING_S = 30.0;

inline constexpr double kFrameSeconds = 0.02;
// A frame loud enough and above the room's floor is voiced (stream_session::FrameVoicing); a short
// run of voiced frames far from longer speech is a click, not speech (stream_session::SpeechFrames).
// Pauses shorter than this stay inside one segment: the gaps between words are not cuts.
inline constexpr double kMinPauseSeconds = 0.4;
// Speech shorter than this is a click or a breath, not a segment.
inline constexpr double kMinSpeechSeconds = 0.1;
// Each segment keeps this much of the quiet around it, so word onsets and endings are not clipped.
inline constexpr double kPadSeconds = 0.1;

// Speech longer than this is decoded in parts by recognisers that ask for it, so a long dictation's
// parts can be decoded side by side.
inline constexpr double kLongestPieceSeconds = 10.0;
// A part is never cut shorter than this at either end.
inline constexpr double kShortestCutPieceSeconds = 2.0;

// One stretch of speech decoded on its own: a whole segment, or a part of a long one.
struct Piece {
    double start = 0.0;  // seconds
    double end = 0.0;
    bool endsInPause = true;  // false when the next piece continues the same segment
    bool operator==(const Piece&) const = default;
};

// The speech segments of 16 kHz samples, in time order. `lead`, the audio just before the samples
// (a stream window's, up to stream_session::kFloorFrames of 20 ms frames), is only measured: the
// room's floor is then the one the stream had at the window's start.
std::vector<Segment> segmentSamples(std::span<const float> samples, int rate = 16000, std::span<const float> lead = {});

// Whether each 20 ms frame of the samples is voiced, measured after the frames of `lead`.
std::vector<char> voicedFrames(std::span<const float> samples, std::span<const float> lead = {}, int rate = 16000);

// The segments as pieces: each segment longer than `longest` seconds is cut in two at its longest
// stretch of quiet (the gap between two words; the quietest frame when there is none), at least
// kShortestCutPieceSeconds from either end, and its parts again, until every part is short enough.
// The pieces depend only on the audio, never on how many are decoded at once.
std::vector<Piece> piecesOf(std::span<const float> samples, const std::vector<Segment>& segments,
                            double longest = kLongestPieceSeconds, int rate = 16000, std::span<const float> lead = {});

// The speech segments of the WAV file at `path`; throws ModelFailure when it cannot be read.
std::vector<Segment> segment(const std::string& path);

// The samples of the stretch [start, end) seconds of 16 kHz `samples`.
std::span<const float> sliceOf(std::span<const float> samples, double start, double end);

}  // namespace orvel::engine::decoding::segmentation
