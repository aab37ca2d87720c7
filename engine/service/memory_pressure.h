// How much memory the machine has left, and the idle windows that follow from it. On Linux the
// free-memory level is MemAvailable as a percentage of MemTotal and swap in use is SwapTotal minus
// SwapFree, both from /proc/meminfo; the engine's resident memory is VmRSS of /proc/self/status.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel::engine {

class MemoryProbes {
public:
    virtual ~MemoryProbes() = default;
    virtual std::optional<int> system_memory_free_pct() = 0;
    virtual std::optional<long long> system_swap_used_mb() = 0;
    virtual std::optional<double> current_rss_mb() = 0;
};

// Reads the /proc files through `read_file` (path -> content, nullopt when unreadable).
class ProcMemoryProbes final : public MemoryProbes {
public:
    using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
    explicit ProcMemoryProbes(FileReader read_file = read_whole_file);

    std::optional<int> system_memory_free_pct() override;
    std::optional<long long> system_swap_used_mb() override;
    std::optional<double> current_rss_mb() override;

    static std::optional<std::string> read_whole_file(const std::string& path);

private:
    FileReader read_file_;
};

// The value in kB of the line "<key>: <n> kB" in a /proc file.
std::optional<long long> proc_kib_field(const std::string& content, const std::string& key);

bool under_memory_pressure(MemoryProbes& probes);
double polish_idle_evict_seconds(MemoryProbes& probes);
double asr_idle_evict_seconds(MemoryProbes& probes);

}  // namespace orvel::engine
