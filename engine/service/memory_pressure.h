// How much memory the machine has left, and the idle windows that follow from it. On Linux the
// free-memory level is MemAvailable as a percentage of MemTotal and swap in use is SwapTotal minus
// SwapFree, both from /proc/meminfo; the engine's resident memory is VmRSS of /proc/self/status.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel::engine::service {

class MemoryProbes {
public:
    virtual ~MemoryProbes() = default;
    virtual std::optional<int> systemMemoryFreePct() = 0;
    virtual std::optional<long long> systemSwapUsedMb() = 0;
    virtual std::optional<double> currentRssMb() = 0;
};

// Reads the /proc files through `readFile` (path -> content, nullopt when unreadable).
class ProcMemoryProbes final : public MemoryProbes {
public:
    using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
    explicit ProcMemoryProbes(FileReader readFile = readWholeFile);

    std::optional<int> systemMemoryFreePct() override;
    std::optional<long long> systemSwapUsedMb() override;
    std::optional<double> currentRssMb() override;

    static std::optional<std::string> readWholeFile(const std::string& path);

private:
    FileReader readFile_;
};

// The value in kB of the line "<key>: <n> kB" in a /proc file.
std::optional<long long> procKibField(const std::string& content, const std::string& key);

bool underMemoryPressure(MemoryProbes& probes);
double polishIdleEvictSeconds(MemoryProbes& probes);
double asrIdleEvictSeconds(MemoryProbes& probes);

}  // namespace orvel::engine::service
