#include "engine/decoding/segmentation.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/decoding/wav_io.h"

namespace orvel::engine::segmentation {

std::vector<Segment> segment_samples(std::span<const float> samples, int rate) {
    const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
    const double total = static_cast<double>(samples.size()) / rate;
    std::vector<Segment> raw;
    std::optional<std::size_t> run_start;
    std::size_t last_voiced_end = 0;
    for (std::size_t at = 0; at < samples.size(); at += frame) {
        const std::size_t end = std::min(at + frame, samples.size());
        double energy = 0.0;
        for (std::size_t i = at; i < end; ++i) energy += static_cast<double>(samples[i]) * samples[i];
        const bool voiced = std::sqrt(energy / static_cast<double>(end - at)) >= kSpeechRms;
        if (voiced) {
            if (run_start && static_cast<double>(at - last_voiced_end) / rate >= kMinPauseSeconds) {
                raw.push_back({static_cast<double>(*run_start) / rate, static_cast<double>(last_voiced_end) / rate});
                run_start.reset();
            }
            if (!run_start) run_start = at;
            last_voiced_end = end;
        }
    }
    if (run_start) raw.push_back({static_cast<double>(*run_start) / rate, static_cast<double>(last_voiced_end) / rate});

    std::vector<Segment> out;
    for (const Segment& s : raw) {
        if (s.end - s.start < kMinSpeechSeconds) continue;
        out.push_back({std::max(0.0, s.start - kPadSeconds), std::min(total, s.end + kPadSeconds)});
    }
    return out;
}

std::vector<Segment> segment(const std::string& path) {
    auto samples = wav_io::read_mono_16k(path);
    if (!samples) throw ModelFailure(samples.error());
    return segment_samples(samples.value());
}

std::span<const float> slice_of(std::span<const float> samples, double start, double end) {
    auto index = [&](double seconds) {
        return std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, std::round(seconds * 16000.0))));
    };
    const std::size_t from = index(start);
    const std::size_t to = std::max(from, index(end));
    return samples.subspan(from, to - from);
}

std::unique_ptr<TempWavFile> clip_of(std::span<const float> samples, double start, double end) {
    auto clip = std::make_unique<TempWavFile>();
    if (auto error = clip->write_samples(slice_of(samples, start, end), 16000)) {
        throw ModelFailure("cannot write a clip: " + *error);
    }
    return clip;
}

std::unique_ptr<TempWavFile> extract_clip(const std::string& path, double start, double end) {
    auto samples = wav_io::read_mono_16k(path);
    if (!samples) throw ModelFailure(samples.error());
    return clip_of(samples.value(), start, end);
}

}  // namespace orvel::engine::segmentation
