// The waveform of the recording indicator: a small simulation that turns the one microphone level
// into a ripple of bars. Bars near the middle react first and the reaction spreads outward, each bar
// carries slow motion of its own, a syllable onset emphasises a randomly placed group of neighbours,
// and when speech stops the bars hold briefly and fall one after another, the middle bar last.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/clock.h"

namespace orvel::dictation {

// The level handed to the bars; they read only `averagePower`.
struct AudioMeter {
    double averagePower = 0;
    double peakPower = 0;
    bool operator==(const AudioMeter&) const = default;
};

class VoiceRippleEngine {
public:
    enum class Phase { rest, speech, release };

    // `random` draws uniformly from [0, 1); the default is a seeded-by-device generator.
    explicit VoiceRippleEngine(std::function<double()> random = {});

    // One frame: `count` heights in points, between 4 and max(maxHeight, 4).
    std::vector<double> heights(int count, const AudioMeter& meter, runtime::WallTime at, double maxHeight);
    void reset();

    Phase phase() const { return phase_; }
    std::size_t historySize() const { return history_.size(); }
    const std::vector<double>& groupTarget() const { return groupTarget_; }
    double elapsed() const { return elapsed_; }

    static double levelCurve(double x);

private:
    struct Sample {
        runtime::WallTime date;
        double level;
    };

    void record(double level, runtime::WallTime at);
    void ensurePerBarState(int count);
    void easeGroupGains(double step);
    void maybeStartSyllable(double step);
    std::vector<double> makeSpeechRow(int count, double elapsed, double step, runtime::WallTime at);
    std::vector<double> fallingRow(int count) const;
    static std::vector<double> limitAdjacentGaps(std::vector<double> row, double maxGapFraction, double elapsed);

    std::function<double()> random_;
    Phase phase_ = Phase::rest;
    std::optional<runtime::WallTime> lastDate_;
    double elapsed_ = 0;
    std::vector<double> heldRow_;
    std::vector<double> latestSpeechRow_;
    std::vector<Sample> history_;
    double sea_ = 0;
    std::vector<double> strokePhase_, driftPhase_, undulationPhase_, wavePhase_, fallRate_, fallDelay_;
    std::vector<double> speechBar_, groupGain_, groupTarget_;
    double sinceSyllable_ = 0;
    bool seededGroup_ = false;
};

// The bars an indicator draws for one frame: the engine's heights while active, else `count` bars
// at the 4-point floor (the engine is not advanced).
std::vector<double> waveformBarHeights(VoiceRippleEngine& engine, bool isActive, int count, const AudioMeter& meter,
                                       runtime::WallTime at, double maxHeight);

}  // namespace orvel::dictation
