#include "engine/stream_session/speech_frames.h"

#include <algorithm>
#include <cmath>

namespace orvel::engine::stream_session {

namespace {

double meanPower(const float* samples, std::size_t count) {
    if (count == 0) return 0.0;
    double energy = 0.0;
    for (std::size_t i = 0; i < count; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    return energy / static_cast<double>(count);
}

}  // namespace

bool FrameVoicing::push(const float* samples, std::size_t count) {
    const double power = meanPower(samples, count);
    const double decibels = 10.0 * std::log10(std::max(power, 1e-10));
    const auto step = static_cast<std::uint8_t>(std::clamp((decibels + 100.0) * 2.0, 0.0, kSteps - 1.0));
    std::uint8_t& slot = recent_[measured_ % kFloorFrames];
    if (measured_ >= kFloorFrames) --counts_[slot];
    slot = step;
    ++counts_[step];
    ++measured_;
    return count > 0 && std::sqrt(power) >= threshold();
}

float FrameVoicing::floor() const {
    if (measured_ < kFloorLeastFrames) return 0.0f;
    const std::size_t held = std::min(measured_, kFloorFrames);
    const auto below = static_cast<std::size_t>(kFloorShare * static_cast<double>(held));
    std::size_t seen = 0;
    std::size_t step = 0;
    for (; step + 1 < kSteps; ++step) {
        seen += counts_[step];
        if (seen > below) break;
    }
    // The top of the step, so a steady sound is under its own floor, never above it.
    return static_cast<float>(std::pow(10.0, (static_cast<double>(step + 1) / 2.0 - 100.0) / 20.0));
}

float FrameVoicing::threshold() const { return std::max(kFrameSpeechRms, floor() * kAboveFloor); }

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
