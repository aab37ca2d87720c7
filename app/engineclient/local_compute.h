// What each dictation cost in local compute, one sample per dictation in "local-compute.json" in the
// data folder. The engine's energy: this platform has no per-process energy counter, so the CPU
// package energy (RAPL, where readable) over the dictation is attributed by the engine's share of the
// busy CPU time; without a readable counter the energy is 0. There is no GPU here: GPU time is 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/clock.h"
#include "app/runtime/executor.h"

namespace orvel::engineclient {

struct LocalComputeSample {
    runtime::WallTime date;
    std::string path;  // "wholeFile" or "streaming"
    double audioSeconds = 0;
    double engineCPUJoules = 0;
    double engineGPUSeconds = 0;
    std::int64_t polishCalls = 0;
    bool operator==(const LocalComputeSample&) const = default;
};

class LocalComputeLedger {
public:
    static constexpr const char* kFileName = "local-compute.json";
    // The samples kept one by one; past kMaxSamples the oldest are folded into one sample per path
    // (the earliest date, the sums of the rest), down to the newest half kept whole. What the
    // ledger's readers take of it (sums per path and over all, the earliest date) stays as it was.
    static constexpr std::size_t kMaxSamples = 2000;

    explicit LocalComputeLedger(const std::filesystem::path& directory, std::size_t maxSamples = kMaxSamples);
    // Drops an invalid sample; a ledger whose file could not be read accepts nothing, so the file is
    // never overwritten by a shorter list.
    void append(const LocalComputeSample& sample);
    std::vector<LocalComputeSample> samples() const;

    // Seconds since 1 January 2001 UTC, the stored form of `date`.
    static double referenceSeconds(runtime::WallTime date);
    static runtime::WallTime fromReferenceSeconds(double seconds);

private:
    std::filesystem::path fileURL_;
    mutable std::mutex lock_;
    std::vector<LocalComputeSample> stored_;
    bool writable_ = false;
    std::size_t maxSamples_;
};

struct EngineCompute {
    double cpuJoules = 0;
    double gpuSeconds = 0;
    bool operator==(const EngineCompute&) const = default;
};

struct EngineComputeReading {
    std::int32_t pid = 0;
    std::uint64_t processStartTicks = 0;  // tells a reused pid apart
    std::uint64_t processCpuTicks = 0;    // the engine's user and system time
    std::uint64_t busyCpuTicks = 0;       // every CPU's non-idle time
    std::optional<std::uint64_t> packageMicrojoules;
    std::uint64_t packageRangeMicrojoules = 0;  // where the counter wraps
    std::map<std::uint64_t, std::uint64_t> gpuNanosByClient;
    bool operator==(const EngineComputeReading&) const = default;

    // None when the readings belong to different processes or a counter went back.
    std::optional<EngineCompute> since(const EngineComputeReading& earlier) const;
};

struct EngineComputeMeter {
    static std::optional<EngineComputeReading> reading(std::int32_t pid, const std::filesystem::path& proc = "/proc",
                                                       const std::filesystem::path& powercap = "/sys/class/powercap");
};

// The number of on-device polish requests since launch.
class ApplePolishCallCounter {
public:
    void increment();
    std::int64_t count() const;

private:
    mutable std::mutex lock_;
    std::int64_t count_ = 0;
};

class LocalComputeRecording {
public:
    virtual ~LocalComputeRecording() = default;
    virtual void dictationStarted() = 0;
    virtual void dictationFinished(const std::string& path, double audioSeconds) = 0;
};

class LocalComputeRecorder final : public LocalComputeRecording {
public:
    struct Options {
        std::function<std::int64_t()> polishCalls;                              // default: none counted
        std::function<std::optional<EngineComputeReading>(std::int32_t)> read;  // default: the meter
        std::function<runtime::WallTime()> now;                                 // default: the system clock
        runtime::Executor* queue = nullptr;  // default: a serial queue of the recorder's own
    };
    static constexpr double kGpuSlackSeconds = 1.0;

    // `enginePID` is called on the main executor.
    LocalComputeRecorder(std::shared_ptr<LocalComputeLedger> ledger,
                         std::function<std::optional<std::int32_t>()> enginePID, Options options);
    LocalComputeRecorder(std::shared_ptr<LocalComputeLedger> ledger,
                         std::function<std::optional<std::int32_t>()> enginePID)
        : LocalComputeRecorder(std::move(ledger), std::move(enginePID), Options{}) {}
    ~LocalComputeRecorder() override;

    void dictationStarted() override;
    void dictationFinished(const std::string& path, double audioSeconds) override;

private:
    struct Start {
        EngineComputeReading reading;
        std::int64_t polishCalls = 0;
        runtime::WallTime at;
    };
    std::shared_ptr<LocalComputeLedger> ledger_;
    std::function<std::optional<std::int32_t>()> enginePID_;
    Options options_;
    std::unique_ptr<runtime::MainLoop> ownQueue_;
    std::thread ownQueueThread_;
    runtime::Executor* queue_ = nullptr;
    std::optional<Start> start_;  // touched on the queue only
};

}  // namespace orvel::engineclient
