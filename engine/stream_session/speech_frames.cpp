#include "engine/stream_session/speech_frames.h"

#include <cmath>

namespace orvel::engine::stream_session {

bool frameVoiced(const float* samples, std::size_t count) {
    if (count == 0) return false;
    double energy = 0.0;
    for (std::size_t i = 0; i < count; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(energy / static_cast<double>(count)) >= kFrameSpeechRms;
}

std::optional<FrameSpan> SpeechFrames::push(bool voiced) {
    const std::size_t frame = next_++;
    if (!voiced) {
        if (inRun_ && !runCounted_) lastClick_ = FrameSpan{runStart_, frame};
        inRun_ = false;
        return std::nullopt;
    }
    if (!inRun_) {
        inRun_ = true;
        runStart_ = frame;
        // A short run right after speech is part of it: the speaker's last short word.
        runCounted_ = speechEnd_ && frame - *speechEnd_ < kClickNearSpeechFrames;
    }
    const std::size_t length = frame + 1 - runStart_;
    if (length >= kClickFrames) {
        const bool becomesSpeech = length == kClickFrames;
        speechEnd_ = frame + 1;
        if (runCounted_ || !becomesSpeech) return FrameSpan{frame, frame + 1};
        runCounted_ = true;
        // The run was a click until now; a short run just before it was the word's onset.
        std::size_t first = runStart_;
        if (lastClick_ && runStart_ - lastClick_->end < kClickNearSpeechFrames) first = lastClick_->first;
        lastClick_.reset();
        return FrameSpan{first, frame + 1};
    }
    if (runCounted_) return FrameSpan{frame, frame + 1};
    return std::nullopt;
}

}  // namespace orvel::engine::stream_session
