// Speech as the engine hears it in 20 ms frames, frame by frame as audio arrives: a frame loud
// enough (kFrameSpeechRms) is voiced, but a short run of voiced frames (a keyboard's click, a tap on
// the desk) is speech only near longer speech, where it is a short word or a consonant's burst. So
// a pause filled with a keyboard's clicks is a pause, and the sentence before it is closed.
#pragma once

#include <cstddef>
#include <optional>

namespace orvel::engine::stream_session {

// Root mean square (of samples in [-1, 1]) of a voiced 20 ms frame.
inline constexpr float kFrameSpeechRms = 0.01f;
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

// True when a frame of samples is voiced.
bool frameVoiced(const float* samples, std::size_t count);

}  // namespace orvel::engine::stream_session
