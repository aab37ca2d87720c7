/*
 * Turns a stream of single loudness levels into one row of bar heights per call. Each call to
 * heights gates the level, stores it with its time and then follows the phase: speech builds a row
 * from delayed samples, release shrinks the last speech row, rest gives zeros. Rows are fractions
 * until the end of heights, which clamps them to 0 to 1 and maps them to points. Motion depends on
 * the time between calls, so the state carried from frame to frame matters as much as the new
 * level.
 */
#include "app/dictation/voice_ripple_engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace orvel::dictation {

namespace {

// Used twice: heights treats a level at or below this as zero, and levelCurve subtracts it, so the
// curve starts at 0 exactly where the gate opens.
constexpr double kSilenceLevel = 0.06;
constexpr std::size_t kHistoryLimit = 512;
constexpr double kHistoryGapSeconds = 1.0;
constexpr double kSeaSeconds = 0.6;
constexpr double kGroupEaseSeconds = 0.35;
constexpr double kSyllableSpacingSeconds = 0.15;
constexpr double kOnsetWindowSeconds = 0.3;
constexpr double kOnsetRise = 0.05;
constexpr double kRippleSecondsPerBar = 0.037;
constexpr double kRiseLimitAfter = 0.35;
// The middle bar's fall runs out at 0.95 + 0.39 = 1.34 s. A side bar's ends by about 0.55 + 0.55 /
// 0.85 = 1.2 s, so larger side values could break the middle-last order.
constexpr double kCentreWait = 0.95;
constexpr double kCentreFall = 0.39;
constexpr double kSideWait = 0.55;
constexpr double kSideFall = 0.55;
constexpr double kMinHeight = 4;
constexpr double kTwoPi = 2 * std::numbers::pi;

double seconds(runtime::WallTime later, runtime::WallTime earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

}  // namespace

VoiceRippleEngine::VoiceRippleEngine(std::function<double()> random) : random_(std::move(random)) {
    // The generator sits behind a shared pointer so that copies of the function draw from one
    // sequence instead of repeating it.
    if (!random_) {
        auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
        random_ = [generator] { return std::uniform_real_distribution<double>(0.0, 1.0)(*generator); };
    }
    // One extra slot, because record appends before it trims.
    history_.reserve(kHistoryLimit + 1);
}

// The negated test also sends NaN to 0. The curve is 0 up to 0.06 and 1 from 0.58 on; 0.32 lies
// halfway and gives 0.5 to the power 1.55, about 0.34.
double VoiceRippleEngine::levelCurve(double x) {
    if (!(x > 0)) return 0;
    return std::pow(std::min(1.0, std::max(0.0, (x - kSilenceLevel) / 0.52)), 1.55);
}

void VoiceRippleEngine::reset() {
    phase_ = Phase::rest;
    lastDate_.reset();
    elapsed_ = 0;
    heldRow_.clear();
    latestSpeechRow_.clear();
    history_.clear();
    sea_ = 0;
    // These are emptied together because ensurePerBarState judges by the length of strokePhase_
    // how many bars still need values. The next frame draws new random ones.
    for (auto* bars : {&strokePhase_, &driftPhase_, &undulationPhase_, &wavePhase_, &fallRate_, &fallDelay_,
                       &speechBar_, &groupGain_, &groupTarget_})
        bars->clear();
    sinceSyllable_ = 0;
    seededGroup_ = false;
}

std::vector<double> VoiceRippleEngine::heights(int count, const AudioMeter& meter, runtime::WallTime at,
                                               double maxHeight) {
    if (count < 1) return {};
    const auto n = static_cast<std::size_t>(count);
    double dt = lastDate_ ? seconds(at, *lastDate_) : 0;
    // A clock set back counts as no time passed; the next frame is then measured from the new
    // time.
    if (!(dt >= 0)) dt = 0;
    lastDate_ = at;

    double level = std::isfinite(meter.averagePower) ? std::clamp(meter.averagePower, 0.0, 1.0) : 0.0;
    // From here on, a level above 0 means speech.
    if (!(level > kSilenceLevel)) level = 0;

    // Must come before record: old samples would otherwise reach the outer bars as delayed sound,
    // while the new one has to stay.
    if (dt > kHistoryGapSeconds) history_.clear();
    record(level, at);
    // Exponential smoothing that does not depend on the frame rate: after 0.6 s of a steady level,
    // sea_ has covered about 63% of the distance to it.
    sea_ += (level - sea_) * (1 - std::exp(-dt / kSeaSeconds));
    ensurePerBarState(count);

    std::vector<double> row;
    if (level > 0) {
        if (phase_ == Phase::speech) {
            elapsed_ += dt;
        } else {
            phase_ = Phase::speech;
            // elapsed_ counts from the start of the current phase, so speech and release each
            // restart it.
            elapsed_ = 0;
        }
        if (seededGroup_) {
            sinceSyllable_ += dt;
            maybeStartSyllable(dt);
        } else {
            // The first speech frame gives the whole row full gain and looks for no onset;
            // grouping can begin with the next frame.
            seededGroup_ = true;
            groupGain_.assign(n, 1.0);
            groupTarget_.assign(n, 1.0);
            sinceSyllable_ = 0;
        }
        easeGroupGains(dt);
        row = makeSpeechRow(count, elapsed_, dt, at);
        latestSpeechRow_ = row;
    } else if (phase_ == Phase::rest) {
        row.assign(n, 0.0);
    } else {
        if (phase_ == Phase::release) {
            elapsed_ += dt;
        } else {
            // The last speech row is frozen here and fallingRow scales it from then on. Starting
            // at dt counts the time since the last speech frame as part of the release.
            heldRow_ = latestSpeechRow_;
            phase_ = Phase::release;
            seededGroup_ = false;
            elapsed_ = dt;
        }
        row = fallingRow(count);
        if (std::none_of(row.begin(), row.end(), [](double v) { return v > 0; })) {
            phase_ = Phase::rest;
            heldRow_.clear();
        }
    }

    // With maxHeight 24, a fraction of 0.5 becomes 0.5 * 20 + 4 = 14 points. A maxHeight below 4
    // leaves a flat row at 4.
    const double range = std::max(maxHeight - kMinHeight, 0.0);
    for (auto& u : row) u = std::clamp(u, 0.0, 1.0) * range + kMinHeight;
    return row;
}

void VoiceRippleEngine::record(double level, runtime::WallTime at) {
    // A second call at the same instant replaces the newest sample instead of adding one.
    if (!history_.empty() && !(at > history_.back().date)) {
        history_.back() = {at, level};
    } else {
        history_.push_back({at, level});
    }
    if (history_.size() > kHistoryLimit)
        history_.erase(history_.begin(),
                       history_.begin() + static_cast<std::ptrdiff_t>(history_.size() - kHistoryLimit));
}

// Grows the per-bar arrays but does not shrink them, so a bar keeps its phases when the count
// drops and returns. makeSpeechRow indexes speechBar_ unchecked and relies on this having run.
void VoiceRippleEngine::ensurePerBarState(int count) {
    const auto n = static_cast<std::size_t>(count);
    while (strokePhase_.size() < n) {
        strokePhase_.push_back(random_());
        driftPhase_.push_back(random_());
        undulationPhase_.push_back(random_());
        wavePhase_.push_back(random_() * kTwoPi);
        fallRate_.push_back(0.85 + 0.3 * random_());
        fallDelay_.push_back(random_());
        speechBar_.push_back(0);
        groupGain_.push_back(1.0);
        groupTarget_.push_back(1.0);
    }
    // The group arrays must match the count exactly, since maybeStartSyllable takes the row's
    // middle and end from their size.
    if (groupGain_.size() != n) {
        groupGain_.assign(n, 1.0);
        groupTarget_.assign(n, 1.0);
    }
}

void VoiceRippleEngine::easeGroupGains(double step) {
    const double a = step < 0 ? 0 : 1 - std::exp(-step / kGroupEaseSeconds);
    for (std::size_t i = 0; i < groupGain_.size(); ++i) groupGain_[i] += (groupTarget_[i] - groupGain_[i]) * a;
}

// Detects an onset when the newest level exceeds the mean of the last 0.3 s, itself included, by
// at least 0.05. Levels 0.2, 0.2, 0.5 average 0.3, so the rise of 0.2 counts.
void VoiceRippleEngine::maybeStartSyllable(double) {
    if (sinceSyllable_ < kSyllableSpacingSeconds || history_.empty()) return;
    const Sample& newest = history_.back();
    const runtime::WallTime from =
        newest.date - std::chrono::duration_cast<runtime::WallTime::duration>(runtime::Seconds(kOnsetWindowSeconds));
    double sum = 0;
    int taken = 0;
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
        if (it->date < from) break;
        sum += it->level;
        ++taken;
    }
    // taken is at least 1, because the newest sample lies in its own window.
    const double average = sum / taken;
    if (newest.level - average < kOnsetRise) return;
    sinceSyllable_ = 0;
    if (groupGain_.empty()) return;
    // The offset is a whole number from -5 to 5. With 20 bars and a draw of 0.8 it is 3, so the
    // centre is 13; bars 11 to 15 aim for full gain, the others for 0.3.
    const double offset = std::round((random_() - 0.5) * 2 * 5);
    const int last = static_cast<int>(groupGain_.size()) - 1;
    const int centre = std::clamp(static_cast<int>(groupGain_.size() / 2) + static_cast<int>(offset), 0, last);
    for (int i = 0; i <= last; ++i) groupTarget_[static_cast<std::size_t>(i)] = std::abs(i - centre) < 3 ? 1.0 : 0.3;
}

std::vector<double> VoiceRippleEngine::makeSpeechRow(int count, double elapsed, double step, runtime::WallTime at) {
    const auto n = static_cast<std::size_t>(count);
    const std::size_t c = n / 2;
    // c is a bar index, m the geometric middle. For 10 bars they are 5 and 4.5: the ripple starts
    // at a bar, while the edge weighting stays symmetrical.
    const double m = (static_cast<double>(n) - 1) * 0.5;
    const double sea = levelCurve(sea_);
    const double floor = 0.98 * sea;
    const double rise = step < 0 ? 0 : 2.2 * step;
    const double fall = step < 0 ? 0 : 1 - std::exp(-step / 0.85);
    const double mix = std::max(0.45, 1 - std::exp(-elapsed / 0.9));
    // In the first 0.35 s bars jump straight to their target, so speech shows at once; later they
    // climb by at most 2.2 per second.
    const bool limitRise = elapsed > kRiseLimitAfter;
    auto entry = [](const std::vector<double>& bars, std::size_t i, double missing) {
        return i < bars.size() ? bars[i] : missing;
    };

    std::vector<double> row(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        const double distance = std::abs(static_cast<double>(i) - static_cast<double>(c));
        const runtime::WallTime moment = at - std::chrono::duration_cast<runtime::WallTime::duration>(
                                                  runtime::Seconds(kRippleSecondsPerBar * distance));
        double v = 0;
        // Finds the newest sample old enough for this bar: five bars from the middle, one at least
        // 0.185 s old. Without one, v stays 0 and the bar follows only the smoothed level.
        for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
            if (!(it->date > moment)) {
                v = levelCurve(it->level);
                break;
            }
        }
        const double target = std::min(1.0, std::max(v, sea));
        const double prev = speechBar_[i];
        double next;
        if (target < prev) {
            next = prev + (target - prev) * fall;
        } else {
            next = (prev + rise < target && limitRise) ? prev + rise : target;
        }
        if (next <= floor && v > 0) next = floor;
        speechBar_[i] = next;

        const double amp = 0.78 * (mix * std::max(next, sea) + (1 - mix) * next);
        if (amp <= 0) continue;

        const double pulse = 1 + 0.12 * std::sin(kTwoPi * (entry(undulationPhase_, i, 0) + elapsed / 2.4));
        const double wave =
            1 + 0.1 * std::sin(kTwoPi * (elapsed - distance * 2.6 / 60) / 0.55 + 0.5 * entry(wavePhase_, i, 0));
        const double x = entry(strokePhase_, i, 0) + elapsed / 1.6;
        const double f = x - std::trunc(x);
        double stroke = 0;
        // The stroke fills the first 35% of a 1.6 s cycle, with a quick rise and a slow fall: it
        // peaks at 0.12 for f = 0.07 and is back to 0.06 at f = 0.21.
        if (f < 0.35) {
            const double p = f / 0.35;
            stroke = 0.12 * (p < 0.2 ? p / 0.2 : 1 - (p - 0.2) / 0.8);
        }
        const double drift = std::sin(kTwoPi * (entry(driftPhase_, i, 0) + elapsed / 3.1));
        // Runs from 1.0 in the middle to 0.93 at the ends. A single bar has m = 0 and must skip
        // the division.
        const double weight =
            m <= 0 ? 1.0 : 0.86 + 0.14 * (1 - 0.5 * std::min(std::abs(static_cast<double>(i) - m) / m, 1.0));
        row[i] = pulse * amp * entry(groupGain_, i, 1.0) * weight * 0.96 * (wave + stroke + 0.015 * drift);
    }
    return limitAdjacentGaps(std::move(row), 0.2, elapsed);
}

// A bar with delay 0.5 and rate 1.0 waits 0.275 s and falls for 0.55 s, so at 0.55 s it stands at
// half its held height. Bars beyond the held row stay at 0.
std::vector<double> VoiceRippleEngine::fallingRow(int count) const {
    const auto n = static_cast<std::size_t>(count);
    const std::size_t c = n / 2;
    std::vector<double> row(n, 0.0);
    for (std::size_t i = 0; i < n && i < heldRow_.size(); ++i) {
        const double held = heldRow_[i];
        if (!(held > 0)) continue;
        double wait, fallTime;
        if (i == c) {
            wait = kCentreWait;
            fallTime = kCentreFall;
        } else {
            wait = i < fallDelay_.size() ? fallDelay_[i] * kSideWait : 0;
            fallTime = i < fallRate_.size() ? kSideFall / std::max(fallRate_[i], 0.1) : kSideFall;
        }
        const double d = elapsed_ - wait;
        if (d <= 0) {
            row[i] = held;
            continue;
        }
        const double k = 1 - d / fallTime;
        if (k > 0.000001) {
            const double value = held * k;
            row[i] = value <= 0.02 ? 0 : value;
        }
    }
    return row;
}

std::vector<double> VoiceRippleEngine::limitAdjacentGaps(std::vector<double> row, double maxGapFraction,
                                                         double elapsed) {
    if (row.size() < 2) return row;
    double gap = maxGapFraction;
    if (elapsed < kRiseLimitAfter) {
        const double r = elapsed <= 0 ? 0 : std::min(elapsed / kRiseLimitAfter, 1.0);
        gap = 0.65 + (maxGapFraction - 0.65) * r;
    }
    // Works left to right against the neighbour already limited, so the first bar anchors the row:
    // with a gap of 0.2, the row 0.1, 0.9, 0.0 becomes 0.1, 0.3, 0.1.
    for (std::size_t i = 1; i < row.size(); ++i) {
        const double current = row[i - 1];
        if (row[i] > current + gap)
            row[i] = current + gap;
        else if (row[i] < current - gap)
            row[i] = current - gap;
    }
    return row;
}

std::vector<double> waveformBarHeights(VoiceRippleEngine& engine, bool isActive, int count, const AudioMeter& meter,
                                       runtime::WallTime at, double maxHeight) {
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    // The engine's last date stays as it was, so the first active frame sees the whole pause as
    // its time step.
    if (!isActive) return std::vector<double>(n, kMinHeight);
    auto heights = engine.heights(count, meter, at, maxHeight);
    const double top = std::max(maxHeight, kMinHeight);
    for (auto& h : heights) h = std::min(top, std::max(h, kMinHeight));
    return heights;
}

}  // namespace orvel::dictation
