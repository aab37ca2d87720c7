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

namespace {

// Root mean square of each frame, as the segmentation measures speech.
std::vector<float> frame_levels(std::span<const float> samples, std::size_t frame) {
    std::vector<float> levels;
    for (std::size_t at = 0; at < samples.size(); at += frame) {
        const std::size_t end = std::min(at + frame, samples.size());
        double energy = 0.0;
        for (std::size_t i = at; i < end; ++i) energy += static_cast<double>(samples[i]) * samples[i];
        levels.push_back(static_cast<float>(std::sqrt(energy / static_cast<double>(end - at))));
    }
    return levels;
}

// Cuts frames [from, to) into parts of at most `longest` frames, appending each part's end frame.
void cut_frames(const std::vector<float>& levels, std::size_t from, std::size_t to, std::size_t longest,
                std::size_t margin, std::vector<std::size_t>& ends) {
    if (to - from <= longest || to - from < 2 * margin + 1) {
        ends.push_back(to);
        return;
    }
    // The longest run of quiet frames inside the allowed range; failing that, the quietest frame.
    std::size_t best_begin = 0, best_length = 0, runBegin = 0, run_length = 0;
    std::size_t quietest = from + margin;
    for (std::size_t f = from + margin; f < to - margin; ++f) {
        if (levels[f] < levels[quietest]) quietest = f;
        if (levels[f] < kSpeechRms) {
            if (run_length == 0) runBegin = f;
            if (++run_length > best_length) {
                best_begin = runBegin;
                best_length = run_length;
            }
        } else {
            run_length = 0;
        }
    }
    const std::size_t cut = best_length > 0 ? best_begin + best_length / 2 : quietest;
    cut_frames(levels, from, cut, longest, margin, ends);
    cut_frames(levels, cut, to, longest, margin, ends);
}

}  // namespace

std::vector<Piece> pieces_of(std::span<const float> samples, const std::vector<Segment>& segments, double longest,
                             int rate) {
    const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
    const double frame_seconds = static_cast<double>(frame) / rate;
    std::vector<float> levels;
    std::vector<Piece> pieces;
    for (const Segment& s : segments) {
        if (s.end - s.start <= longest) {
            pieces.push_back({s.start, s.end, true});
            continue;
        }
        if (levels.empty()) levels = frame_levels(samples, frame);
        const auto first = std::min(levels.size(), static_cast<std::size_t>(s.start / frame_seconds));
        const auto last = std::min(levels.size(), static_cast<std::size_t>(std::ceil(s.end / frame_seconds)));
        std::vector<std::size_t> ends;
        cut_frames(levels, first, last, static_cast<std::size_t>(longest / frame_seconds),
                   static_cast<std::size_t>(kShortestCutPieceSeconds / frame_seconds), ends);
        double start = s.start;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const bool last_part = i + 1 == ends.size();
            const double end = last_part ? s.end : static_cast<double>(ends[i]) * frame_seconds;
            pieces.push_back({start, end, last_part});
            start = end;
        }
    }
    return pieces;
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
