/*
 * Finds where speech lies in a recording and divides it into stretches a recogniser can decode one
 * by one. Samples are first judged in 20 ms frames as voiced or not; voiced frames that count as
 * speech are joined into segments, which are then padded. Segments that are too long are cut again
 * on the same frame grid, preferably in a gap between words. Times are passed around in seconds,
 * and are turned back into sample positions only when a slice is taken. The functions keep no
 * state between calls.
 */
#include "engine/decoding/segmentation.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/decoding/wav_io.h"
#include "engine/stream_session/speech_frames.h"

namespace orvel::engine::decoding::segmentation {

// The rate must be at least 50, or the frame length becomes 0 and the loops never advance. At
// 16000 a frame is 320 samples.
std::vector<char> voicedFrames(std::span<const float> samples, std::span<const float> lead, int rate) {
    const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
    stream_session::FrameVoicing voicing;
    // The results for the lead are dropped, since these pushes only prepare the voicing state for
    // the first real frame. A partial frame at the lead's end is left out.
    for (std::size_t at = 0; at + frame <= lead.size(); at += frame) voicing.push(lead.data() + at, frame);
    std::vector<char> voiced;
    // A shorter last frame still gets its own entry, so a sample position divided by the frame
    // length is always a valid index.
    for (std::size_t at = 0; at < samples.size(); at += frame) {
        const std::size_t end = std::min(at + frame, samples.size());
        voiced.push_back(voicing.push(samples.data() + at, end - at) ? 1 : 0);
    }
    return voiced;
}

std::vector<Segment> segmentSamples(std::span<const float> samples, int rate, std::span<const float> lead) {
    const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
    const double total = static_cast<double>(samples.size()) / rate;
    std::vector<Segment> raw;
    // Frames of speech, as the stream hears them: a keyboard's clicks in a pause are no speech.
    const std::vector<char> voiced = voicedFrames(samples, lead, rate);
    std::vector<char> speech(voiced.size(), 0);
    stream_session::SpeechFrames frames;
    for (const char v : voiced) {
        // The reported range counts frames from the first push, so it can index the array
        // directly. Frames that are never reported stay 0, even if they were voiced.
        if (auto counted = frames.push(v != 0)) {
            std::fill(speech.begin() + static_cast<std::ptrdiff_t>(counted->first),
                      speech.begin() + static_cast<std::ptrdiff_t>(counted->end), 1);
        }
    }
    std::optional<std::size_t> run_start;
    std::size_t lastVoicedEnd = 0;
    for (std::size_t at = 0; at < samples.size(); at += frame) {
        const std::size_t end = std::min(at + frame, samples.size());
        if (speech[at / frame] != 0) {
            // The pause runs from the end of the last speech frame to the start of this one. At 16
            // kHz, 20 quiet frames (0.4 s) split the run and 19 (0.38 s) do not.
            if (run_start && static_cast<double>(at - lastVoicedEnd) / rate >= kMinPauseSeconds) {
                raw.push_back({static_cast<double>(*run_start) / rate, static_cast<double>(lastVoicedEnd) / rate});
                run_start.reset();
            }
            if (!run_start) run_start = at;
            lastVoicedEnd = end;
        }
    }
    // The loop closes a run only when later speech follows a pause, so the last run has to be
    // closed here.
    if (run_start) raw.push_back({static_cast<double>(*run_start) / rate, static_cast<double>(lastVoicedEnd) / rate});

    std::vector<Segment> out;
    for (const Segment& s : raw) {
        // Length is tested before padding, otherwise the added 0.2 s would carry every click over
        // the minimum.
        if (s.end - s.start < kMinSpeechSeconds) continue;
        // Speech from 1.00 to 1.50 s becomes 0.90 to 1.60 s. Neighbours are at least 0.4 s apart,
        // so their pads cannot overlap.
        out.push_back({std::max(0.0, s.start - kPadSeconds), std::min(total, s.end + kPadSeconds)});
    }
    return out;
}

namespace {

// Root mean square of each frame, as the segmentation measures speech.
std::vector<float> frameLevels(std::span<const float> samples, std::size_t frame) {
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
void cutFrames(const std::vector<float>& levels, const std::vector<char>& voiced, std::size_t from, std::size_t to,
               std::size_t longest, std::size_t margin, std::vector<std::size_t>& ends) {
    // Stops when the part is short enough, or too short to leave the margin on both sides of a
    // cut.
    if (to - from <= longest || to - from < 2 * margin + 1) {
        ends.push_back(to);
        return;
    }
    // The longest run of quiet frames inside the allowed range; failing that, the quietest frame.
    std::size_t bestBegin = 0, bestLength = 0, runBegin = 0, runLength = 0;
    std::size_t quietest = from + margin;
    for (std::size_t f = from + margin; f < to - margin; ++f) {
        if (levels[f] < levels[quietest]) quietest = f;
        if (voiced[f] == 0) {
            if (runLength == 0) runBegin = f;
            // The strict comparison keeps the earliest of equally long quiet runs.
            if (++runLength > bestLength) {
                bestBegin = runBegin;
                bestLength = runLength;
            }
        } else {
            runLength = 0;
        }
    }
    // Cutting mid-run leaves quiet on both sides. With frames 0 to 600, a margin of 100 and the
    // longest quiet run at 300 to 319, the cut falls at 310.
    const std::size_t cut = bestLength > 0 ? bestBegin + bestLength / 2 : quietest;
    // The left part goes first so that the ends come out in ascending order, which piecesOf relies
    // on.
    cutFrames(levels, voiced, from, cut, longest, margin, ends);
    cutFrames(levels, voiced, cut, to, longest, margin, ends);
}

}  // namespace

std::vector<Piece> piecesOf(std::span<const float> samples, const std::vector<Segment>& segments, double longest,
                            int rate, std::span<const float> lead) {
    const auto frame = static_cast<std::size_t>(kFrameSeconds * rate);
    const double frameSeconds = static_cast<double>(frame) / rate;
    std::vector<float> levels;
    std::vector<char> voiced;
    std::vector<Piece> pieces;
    for (const Segment& s : segments) {
        if (s.end - s.start <= longest) {
            pieces.push_back({s.start, s.end, true});
            continue;
        }
        // Measured once, and only if some segment is too long.
        if (levels.empty()) {
            levels = frameLevels(samples, frame);
            voiced = voicedFrames(samples, lead, rate);
        }
        // Rounding the start down and the end up makes the frames cover the whole segment.
        const auto first = std::min(levels.size(), static_cast<std::size_t>(s.start / frameSeconds));
        const auto last = std::min(levels.size(), static_cast<std::size_t>(std::ceil(s.end / frameSeconds)));
        std::vector<std::size_t> ends;
        cutFrames(levels, voiced, first, last, static_cast<std::size_t>(longest / frameSeconds),
                  static_cast<std::size_t>(kShortestCutPieceSeconds / frameSeconds), ends);
        double start = s.start;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const bool lastPart = i + 1 == ends.size();
            // The last part takes the segment's own end, not the frame grid's. A segment from 0 to
            // 12 s cut at frame 310 gives 0 to 6.2 s and 6.2 to 12 s, and only the second ends in
            // a pause.
            const double end = lastPart ? s.end : static_cast<double>(ends[i]) * frameSeconds;
            pieces.push_back({start, end, lastPart});
            start = end;
        }
    }
    return pieces;
}

std::vector<Segment> segment(const std::string& path) {
    auto samples = wav_io::readMono16k(path);
    if (!samples) throw ModelFailure(samples.error());
    return segmentSamples(samples.value());
}

// Returns a view, so the samples must outlive it. Both ends round to the nearest sample, so pieces
// sharing a boundary neither overlap nor lose a sample.
std::span<const float> sliceOf(std::span<const float> samples, double start, double end) {
    auto index = [&](double seconds) {
        return std::min(samples.size(), static_cast<std::size_t>(std::max(0.0, std::round(seconds * 16000.0))));
    };
    const std::size_t from = index(start);
    // An end before the start gives an empty slice instead of a wrapped-around length.
    const std::size_t to = std::max(from, index(end));
    return samples.subspan(from, to - from);
}

}  // namespace orvel::engine::decoding::segmentation
