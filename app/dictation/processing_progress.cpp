/*
 * Computes how full the bar is at an instant from the timeline alone, with no state kept between
 * calls. The timeline becomes a release leg and, once polishing has begun, a second leg that takes
 * over at the release leg's position and speed. A leg blends from its starting speed to a cruise
 * speed, cruises to the typical time, usually goes on in a straight line to the slow time, and
 * then nears 1 in an ever slower tail. When processing is done, standard motion eases the rest of
 * the way to exactly 1.
 */
#include "app/dictation/processing_progress.h"

#include <algorithm>
#include <cmath>

namespace orvel::dictation {

namespace {

double secondsBetween(runtime::WallTime from, runtime::WallTime to) {
    return std::chrono::duration<double>(to - from).count();
}

struct LegPoints {
    double typical, p90, cruise, blendEnd;
};

// Puts the leg's milestones in order: typical comes at least 0.05 s after the blend and p90 at
// least 0.05 s after typical, so the spans that position and rate divide by stay positive. With an
// all-zero expectation the release leg gets 0 + 1.2 + 0.05 = 1.25 s and 1.30 s.
LegPoints points(const ProcessingProgress::Leg& leg) {
    double w = leg.blend.window();
    double typical = std::max(leg.typicalAt, leg.start + w + 0.05);
    double p90 = std::max(leg.p90At, typical + 0.05);
    return {typical, p90, ProcessingProgress::constantRate(leg, typical), leg.start + w};
}

}  // namespace

double ProcessingProgress::Blend::window() const {
    return kind == Kind::settle ? kSettleSeconds : std::max(duration, 0.0);
}

double ProcessingProgress::Blend::rate(double at, double from, double to) const {
    if (kind == Kind::settle) {
        double u = std::max(0.0, 1 - at / kSettleSeconds);
        return to + (from - to) * u * u * u;
    }
    double s = duration <= 0 ? 1 : std::clamp(at / duration, 0.0, 1.0);
    return from + (to - from) * (3 * s * s - 2 * s * s * s);
}

// Distance covered in the first `over` seconds of the blend. It is the closed-form integral of
// rate, so the two must change together. Time past the window is cut off, because position adds
// the cruise part itself.
double ProcessingProgress::Blend::integral(double from, double to, double over) const {
    if (kind == Kind::settle) {
        if (over <= 0) return 0;
        double t = std::min(over, kSettleSeconds);
        double u = 1 - t / kSettleSeconds;
        return (from - to) * kSettleSeconds * (1 - u * u * u * u) / 4 + to * t;
    }
    if (duration <= 0 || over <= 0) return 0;
    double t = std::min(over, duration);
    double s = t / duration;
    return from * t + (to - from) * duration * (s * s * s - s * s * s * s / 2);
}

// Solves for the cruise speed that puts the leg at 0.9 at the typical time. Over a whole blend the
// starting speed counts for k seconds and the cruise speed for the rest: k is 1.2 / 4 = 0.3 for
// settle and half the duration for smooth. A release leg with typical at 10 s gives (0.9 - 0.3 *
// 0.35) / (10 - 0.3), about 0.082 per second.
double ProcessingProgress::constantRate(const Leg& leg, double typical) {
    double k =
        leg.blend.kind == Blend::Kind::settle ? Blend::kSettleSeconds / 4 : 0.5 * std::max(leg.blend.duration, 0.0);
    double r = (0.9 - leg.startPosition - k * leg.startRate) / std::max(typical - leg.start - k, 0.05);
    // The clamp outranks the 0.9 target: with a clamp of 2 the cruise stays between half and
    // double the starting speed, so the leg may stand below or above 0.9 at the typical time.
    if (leg.rateClamp) {
        double c = *leg.rateClamp;
        r = std::max(r, leg.startRate / c);
        if (r > leg.startRate * c) r = leg.startRate * c;
    }
    return r;
}

double ProcessingProgress::position(const Leg& leg, double at) {
    auto p = points(leg);
    if (at <= leg.start) return leg.startPosition;
    if (at < p.blendEnd) return leg.startPosition + leg.blend.integral(leg.startRate, p.cruise, at - leg.start);
    double pE = leg.startPosition + leg.blend.integral(leg.startRate, p.cruise, leg.blend.window());
    if (at < p.typical) return pE + p.cruise * (at - p.blendEnd);
    double pT = pE + p.cruise * (p.typical - p.blendEnd);
    double span = p.p90 - p.typical;
    // A leg already at 0.975 or more by the typical time skips the straight stretch, which would
    // be flat or run backwards, and starts its tail here.
    if (pT >= 0.975) return 1 - (1 - pT) / (1 + 2.5 * (at - p.typical) / span);
    if (at < p.p90) return pT + (0.975 - pT) * (at - p.typical) / span;
    // One span past p90 the remaining 0.025 is divided by 3.5, which gives about 0.993.
    return 1 - (1 - 0.975) / (1 + 2.5 * (at - p.p90) / span);
}

double ProcessingProgress::rate(const Leg& leg, double at) {
    auto p = points(leg);
    if (at < p.blendEnd) return leg.blend.rate(at - leg.start, leg.startRate, p.cruise);
    if (at < p.typical) return p.cruise;
    double pE = leg.startPosition + leg.blend.integral(leg.startRate, p.cruise, leg.blend.window());
    double pT = pE + p.cruise * (p.typical - p.blendEnd);
    double span = p.p90 - p.typical;
    if (pT >= 0.975 || at >= p.p90) return (1 - position(leg, at)) * 2.5 / span;
    return (0.975 - pT) / span;
}

ProcessingProgress::Leg ProcessingProgress::releaseLeg(const Timeline& timeline) {
    const auto& e = timeline.expectation;
    Leg leg;
    leg.start = 0;
    leg.startPosition = 0;
    leg.startRate = kReleaseStartRate;
    leg.blend = Blend::settle();
    // Totals of zero count as not supplied, and the separate stage figures are added up instead.
    leg.typicalAt = e.typicalTotal > 0 ? e.typicalTotal : e.transcribeMedian + (e.polishes ? e.polishMedian : 0);
    leg.p90At = e.p90Total > 0 ? e.p90Total : e.transcribeP90 + (e.polishes ? e.polishP90 : 0);
    return leg;
}

ProcessingProgress::Leg ProcessingProgress::eventLeg(const Timeline& timeline, const Leg& release,
                                                     double eventTransition) {
    double s = timeline.polishStartedAt ? secondsBetween(timeline.releaseAt, *timeline.polishStartedAt) : 0;
    Leg leg;
    leg.start = s;
    // Starting from the release leg's own position and speed at this instant is what keeps the bar
    // from jumping.
    leg.startPosition = position(release, s);
    leg.startRate = rate(release, s);
    leg.blend = Blend::smooth(eventTransition);
    double a = timeline.expectation.amountScale;
    double pm = timeline.expectation.polishMedian * a;
    double pp = timeline.expectation.polishP90 * a;
    // With a polish median of 4 s, a p90 of 6.4 s and scale 1, polishing that starts at 3 s aims
    // for 7 s and 9.4 s.
    leg.typicalAt = pm < 0.1 ? s + 0.1 : s + pm;
    double g = pm < 0.1 ? 0.11 : 1.1 * pm;
    leg.p90At = s + std::max(pp, g);
    leg.rateClamp = 2;
    return leg;
}

double ProcessingProgress::base(const Timeline& timeline, double at, double eventTransition) {
    auto release = releaseLeg(timeline);
    if (timeline.polishStartedAt) {
        double s = secondsBetween(timeline.releaseAt, *timeline.polishStartedAt);
        if (at > s) return position(eventLeg(timeline, release, eventTransition), at);
    }
    return position(release, at);
}

double ProcessingProgress::standardEase(double x) {
    if (std::isnan(x)) x = 0;
    x = std::clamp(x, 0.0, 1.0);
    // The x curve of a cubic Bézier with control points (0.2, 0) and (0, 1). It rises throughout,
    // so halving the interval finds the one u for x; the return line is the y curve. At x = 0.5
    // the result is already about 0.88.
    auto bezierX = [](double u) { return 0.6 * u * (1 - u) * (1 - u) + u * u * u; };
    double lower = 0, upper = 1, u = x;
    for (int step = 0; step < 30; ++step) {
        if (bezierX(u) < x)
            lower = u;
        else
            upper = u;
        u = (lower + upper) / 2;
    }
    return 3 * u * u - 2 * u * u * u;
}

double ProcessingProgress::position(const Timeline& timeline, runtime::WallTime now, Motion motion) {
    double t = secondsBetween(timeline.releaseAt, now);
    // Reduced motion switches to the polishing speed at once and leaves out the finishing run.
    double e = motion == Motion::standard ? kStandardTransition : 0;
    double b = base(timeline, t, e);
    if (timeline.doneAt && motion == Motion::standard) {
        double d = secondsBetween(timeline.releaseAt, *timeline.doneAt);
        if (t >= d) {
            if (t >= d + kFinishSeconds) return 1;
            double bd = base(timeline, d, kStandardTransition);
            return std::clamp(bd + (1 - bd) * standardEase((t - d) / kFinishSeconds), 0.0, 1.0);
        }
    }
    // NaN would pass through std::min unnoticed, so it is caught first.
    if (std::isnan(b) || b < 0) return 0;
    return std::min(b, 1.0);
}

}  // namespace orvel::dictation
