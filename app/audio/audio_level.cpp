/*
 * Measures 16-bit samples in three ways: a 0 to 1 value for a level meter, a summary of window
 * loudness, and a count of zero-filled gaps after speech has begun. The first two share the same
 * path from mean square to decibels relative to full scale, while the gap search keeps its own
 * running sum because it must skip the gaps. No state is kept between calls.
 */
#include "app/audio/internal/audio_level.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace orvel::audio {

namespace {

constexpr double kFullScale = 32767.0;
constexpr double kFloorDB = -60.0;

// Empty input gives 0, the same as pure silence. Callers test for 0 before calling dbfs, since the
// logarithm of 0 is minus infinity.
double meanSquare(std::span<const std::int16_t> samples) {
    double sum = 0;
    for (std::int16_t s : samples) {
        const double v = double(s) / kFullScale;
        sum += v * v;
    }
    return samples.empty() ? 0 : sum / double(samples.size());
}

// A steady value at half of full scale has a mean square of 0.25, which gives about -6 dB.
double dbfs(double ms) { return 10.0 * std::log10(ms); }  // 20 log10 of the root

std::string levelText(const std::optional<double>& level) {
    if (!level) return "silent";
    return std::to_string(static_cast<long long>(std::round(*level))) + "dB";
}

}  // namespace

double AudioLevel::normalizedPower(std::span<const std::int16_t> samples) {
    const double ms = meanSquare(samples);
    if (ms == 0) return 0;
    const double db = dbfs(ms);
    if (db < kFloorDB) return 0;
    // Maps -60..0 dB linearly onto 0..1, so -30 dB gives (-30 + 60) / 60 = 0.5. The cap at 0 is
    // needed because -32768 divided by 32767 lies just beyond full scale.
    return (std::min(db, 0.0) - kFloorDB) / -kFloorDB;
}

CaptureLevelSummary CaptureLevelSummary::of(std::span<const std::int16_t> samples) {
    CaptureLevelSummary summary;
    std::vector<double> finite;
    for (std::size_t start = 0; start < samples.size(); start += kLevelWindowSamples) {
        // The last window may be shorter and is averaged over its own length.
        const auto window = samples.subspan(start, std::min(kLevelWindowSamples, samples.size() - start));
        ++summary.windows;
        const double ms = meanSquare(window);
        if (ms == 0) continue;  // -inf: never speech, left out of the sorted levels
        const double level = dbfs(ms);
        finite.push_back(level);
        if (level >= kSpeechLevelDBFS) ++summary.speechWindows;
    }
    if (!finite.empty()) {
        std::sort(finite.begin(), finite.end());
        summary.peakDB = finite.back();
        // With an even count this is the upper of the two middle levels: index 2 of 4.
        summary.medianDB = finite[finite.size() / 2];
    }
    return summary;
}

std::string CaptureLevelSummary::logLine() const {
    return "capture: levels peak=" + levelText(peakDB) + " median=" + levelText(medianDB) +
           " speech=" + std::to_string(speechWindows) + "/" + std::to_string(windows);
}

CaptureDropoutSummary CaptureDropoutSummary::of(std::span<const std::int16_t> samples) {
    struct Run {
        std::size_t first;
        std::size_t end;
    };
    const std::size_t n = samples.size();
    std::vector<Run> runs;
    for (std::size_t i = 0; i < n;) {
        if (samples[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && samples[j] == 0) ++j;
        // Shorter zero stretches are ordinary signal and stay part of the windows below.
        if (j - i >= kMinimumRunSamples) runs.push_back({i, j});
        i = j;
    }
    if (runs.empty()) return {};

    // Speech onset, counted in samples outside the zero runs.
    std::optional<std::size_t> onset;
    {
        std::size_t outside = 0;
        std::size_t inWindow = 0;
        double sum = 0;
        std::size_t runIndex = 0;
        for (std::size_t i = 0; i < n && !onset; ++i) {
            while (runIndex < runs.size() && runs[runIndex].end <= i) ++runIndex;
            // Samples inside a kept run are skipped, so one window can join the audio on both
            // sides of a gap and the zeros do not dilute its level.
            if (runIndex < runs.size() && i >= runs[runIndex].first) continue;
            const double v = double(samples[i]) / kFullScale;
            sum += v * v;
            ++inWindow;
            ++outside;
            if (inWindow == kLevelWindowSamples) {
                if (sum / double(inWindow) >= kSpeechMeanSquare) onset = outside;
                inWindow = 0;
                sum = 0;
            }
        }
        if (!onset && inWindow > 0 && sum / double(inWindow) >= kSpeechMeanSquare) onset = outside;
    }
    // Without speech no gap counts as a dropout.
    if (!onset) return {};

    CaptureDropoutSummary summary;
    std::size_t outsideBefore = 0;
    std::size_t previousEnd = 0;
    std::size_t zeroSamples = 0;
    for (const auto& run : runs) {
        // For kept runs [100, 400) and [900, 1000) this gives 100, then 100 + 500 = 600. With an
        // onset of 320 the first lies before speech and only the second can count.
        outsideBefore += run.first - previousEnd;
        previousEnd = run.end;
        // A run that reaches the last sample is the recording's end, not a dropout.
        if (outsideBefore >= *onset && run.end < n) {
            ++summary.runs;
            zeroSamples += run.end - run.first;
        }
    }
    summary.zeroSeconds = double(zeroSamples) / 16000.0;
    return summary;
}

std::string CaptureDropoutSummary::logLine() const {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", zeroSeconds);
    return std::string("capture: dropouts zero=") + seconds + "s runs=" + std::to_string(runs);
}

}  // namespace orvel::audio
