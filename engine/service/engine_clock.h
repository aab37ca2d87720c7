// Time for the engine, injected: the monotonic clock that measures job ages, idle windows and load
// times, wall time for reply stamps, and the sleeps of the background loops and the background wait.
// Tests drive a ManualEngineClock and never sleep for the engine's rules.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace orvel::engine::service {

class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual double monotonic() const = 0;  // seconds
    virtual double unixTime() const = 0;   // seconds since the Unix epoch
    // Sleeps `seconds`; false when `stop` was requested first.
    virtual bool sleepFor(double seconds, std::stop_token stop) = 0;
};

class SteadyEngineClock final : public EngineClock {
public:
    double monotonic() const override;
    double unixTime() const override;
    bool sleepFor(double seconds, std::stop_token stop) override;
};

// Moves only when told; sleepers wake when the clock passes their deadline.
class ManualEngineClock final : public EngineClock {
public:
    explicit ManualEngineClock(double start = 1000.0, double unixStart = 1.8e9);
    double monotonic() const override;
    double unixTime() const override;
    bool sleepFor(double seconds, std::stop_token stop) override;

    void advance(double seconds);
    std::size_t sleepers() const;
    // Waits (in real time, at most `timeoutS`) until at least `count` threads sleep on this clock.
    bool waitForSleepers(std::size_t count, double timeoutS = 5.0) const;
    // Waits until `count` sleeps have begun since the clock was made (a loop is back asleep).
    bool waitForSleepsStarted(std::size_t count, double timeoutS = 5.0) const;
    std::size_t sleepsStarted() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    double now_;
    double unixOffset_;
    std::size_t sleepers_ = 0;
    std::size_t sleepsStarted_ = 0;
};

}  // namespace orvel::engine::service
