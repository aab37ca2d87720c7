// Time as an injected dependency: wall-clock time for stamps and stored dates, steady time for
// intervals. Tests use ManualClock and never sleep.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace orvel::runtime {

using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;
using Seconds = std::chrono::duration<double>;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    virtual SteadyTime steadyNow() const = 0;
};

class SystemClock final : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
    static std::shared_ptr<SystemClock> shared();
};

// A clock that moves only when told. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime{} + std::chrono::hours(24 * 365 * 56));
    WallTime now() const override;
    SteadyTime steadyNow() const override;
    void advance(std::chrono::nanoseconds by);
    void setNow(WallTime wall);  // moves the wall clock only (e.g. a clock set back)

private:
    mutable std::mutex mutex_;
    WallTime wall_;
    SteadyTime steady_;
};

inline std::chrono::nanoseconds toDuration(Seconds s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(s);
}

}  // namespace orvel::runtime
