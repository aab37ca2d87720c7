// The processing bar's fill over time: nothing reports real progress, so the bar follows a curve
// shaped by the expectation: brisk at first, 0.9 at the typical time, 0.975 at the slow time, then
// creeping towards 1; re-aimed without a jump when polishing starts; run to full within 0.15 s when
// processing is done. Pure functions of a timeline and an instant.
#pragma once

#include <optional>

#include "app/dictation/processing_timing.h"
#include "app/runtime/clock.h"

namespace orvel::dictation {

struct ProcessingProgress {
    struct Timeline {
        runtime::WallTime releaseAt;
        ProcessingExpectation expectation;
        std::optional<runtime::WallTime> polishStartedAt;
        std::optional<runtime::WallTime> doneAt;
        bool operator==(const Timeline&) const = default;
    };

    enum class Motion { standard, reduced };

    struct Blend {
        enum class Kind { smooth, settle };
        static constexpr double kSettleSeconds = 1.2;
        Kind kind = Kind::settle;
        double duration = 0;  // smooth only

        static Blend smooth(double seconds) { return {Kind::smooth, seconds}; }
        static Blend settle() { return {Kind::settle, 0}; }
        double window() const;
        double rate(double at, double from, double to) const;
        double integral(double from, double to, double over) const;
    };

    struct Leg {
        double start = 0;
        double startPosition = 0;
        double startRate = 0;
        Blend blend;
        double typicalAt = 0;
        double p90At = 0;
        std::optional<double> rateClamp;
    };

    static constexpr double kFinishSeconds = 0.15;
    static constexpr double kStandardTransition = 0.6;
    static constexpr double kReleaseStartRate = 0.35;

    static double position(const Timeline& timeline, runtime::WallTime now, Motion motion);
    static double base(const Timeline& timeline, double at, double eventTransition);
    static Leg releaseLeg(const Timeline& timeline);
    static Leg eventLeg(const Timeline& timeline, const Leg& release, double eventTransition);
    static double position(const Leg& leg, double at);
    static double rate(const Leg& leg, double at);
    static double constantRate(const Leg& leg, double typical);
    static double standardEase(double x);
};

}  // namespace orvel::dictation
