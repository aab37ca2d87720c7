// Speech as the engine hears it in 20 ms frames, frame by frame as audio arrives: a frame loud
// enough (kFrameSpeechRms) and standing out of the room's own sound (FrameVoicing) is voiced, but a
// short run of voiced frames (a keyboard's click, a tap on the desk) is speech only near longer
// speech, where it is a short word or a consonant's burst. So a pause filled with a fan's hum or a
// keyboard's clicks is a pause, and the sentence before it is closed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvel::engine::stream_session {

// Root mean square (of samples in [-1, 1]) of a voiced 20 ms frame in a quiet room.
inline constexpr float kFrameSpeechRms = 0.01f;
// The room's floor is the level that this share of the last kFloorFrames frames stays under: speech
// pauses between words and sentences far more often than that, so the floor is the room's sound
// (a fan, a mains hum) even under a long stretch of speech.
inline constexpr std::size_t kFloorFrames = 500;  // 10 s
inline constexpr double kFloorShare = 0.1;
// Fewer frames than this tell nothing of the room: until then only kFrameSpeechRms counts, so a
// recording that opens with speech is not taken for the room.
inline constexpr std::size_t kFloorLeastFrames = 50;  // 1 s
// A frame is voiced only this far above the floor (3 dB: its sound at least as strong as the room's).
inline constexpr float kAboveFloor = 1.4125f;
// A run of voiced frames shorter than this is a click unless it lies within kClickNearSpeechFrames
// of a longer run (0.1 s: shorter than any spoken syllable).
inline constexpr std::size_t kClickFrames = 5;
inline constexpr std::size_t kClickNearSpeechFrames = 20;  // the 0.4 s pause that closes a segment

// Frames [first, end) by index from the first frame pushed.
struct FrameSpan {
    std::size_t first = 0;
    std::size_t end = 0;
};

class SpeechFrames {
public:
    // The next frame's voicing; returns the frames it makes speech: this frame, or (when it makes a
    // run long enough) the run so far with a short run just before it, or nothing (quiet, or a run
    // that may still be a click). Spans come in rising order and never overlap.
    std::optional<FrameSpan> push(bool voiced);
    // The number of frames pushed.
    std::size_t frames() const { return next_; }

private:
    std::size_t next_ = 0;
    bool inRun_ = false;
    std::size_t runStart_ = 0;
    bool runCounted_ = false;
    std::optional<std::size_t> speechEnd_;  // end of the last run long enough to be speech
    std::optional<FrameSpan> lastClick_;    // the last short run not counted
};

// Frames measured in turn against the room's floor as it follows the recording. Every road that
// tells speech from pauses (the stream's commit, its live decoder, the segmentation of a recording
// or a window) measures the same frames from the stream's start, so they all agree on each frame;
// a window measures the kFloorFrames before its start first.
class FrameVoicing {
public:
    // Measures the next frame of samples; true when it is voiced.
    bool push(const float* samples, std::size_t count);
    // The level (root mean square) a frame must reach now to be voiced.
    float threshold() const;
    // The room's floor from the frames measured so far (0 before kFloorLeastFrames of them).
    float floor() const;

private:
    // Levels in half-decibel steps from -100 dB to 0 dB: the floor is read from counts, not a sort.
    static constexpr std::size_t kSteps = 200;
    std::array<std::uint16_t, kSteps> counts_{};
    std::array<std::uint8_t, kFloorFrames> recent_{};  // the last frames' steps, as a ring
    std::size_t measured_ = 0;
};

}  // namespace orvel::engine::stream_session
