#include "engine/service/memory_pressure.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "engine/service/engine_constants.h"

namespace orvel::engine {

ProcMemoryProbes::ProcMemoryProbes(FileReader read_file) : read_file_(std::move(read_file)) {}

std::optional<std::string> ProcMemoryProbes::read_whole_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<long long> proc_kib_field(const std::string& content, const std::string& key) {
    std::istringstream lines(content);
    std::string line;
    const std::string prefix = key + ":";
    while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream fields(line.substr(prefix.size()));
        long long value = 0;
        if (fields >> value) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> ProcMemoryProbes::system_memory_free_pct() {
    const auto meminfo = read_file_("/proc/meminfo");
    if (!meminfo) return std::nullopt;
    const auto total = proc_kib_field(*meminfo, "MemTotal");
    const auto available = proc_kib_field(*meminfo, "MemAvailable");
    if (!total || !available || *total <= 0) return std::nullopt;
    return static_cast<int>(*available * 100 / *total);
}

std::optional<long long> ProcMemoryProbes::system_swap_used_mb() {
    const auto meminfo = read_file_("/proc/meminfo");
    if (!meminfo) return std::nullopt;
    const auto total = proc_kib_field(*meminfo, "SwapTotal");
    const auto free = proc_kib_field(*meminfo, "SwapFree");
    if (!total || !free) return std::nullopt;
    return (*total - *free) / 1024;
}

std::optional<double> ProcMemoryProbes::current_rss_mb() {
    const auto status = read_file_("/proc/self/status");
    if (!status) return std::nullopt;
    const auto rss = proc_kib_field(*status, "VmRSS");
    if (!rss) return std::nullopt;
    return static_cast<double>(*rss) / 1024.0;
}

bool under_memory_pressure(MemoryProbes& probes) {
    if (const auto free_pct = probes.system_memory_free_pct(); free_pct && *free_pct < MEMORY_FREE_PCT_UNDER_PRESSURE) {
        return true;
    }
    if (const auto swap = probes.system_swap_used_mb(); swap && *swap >= MEMORY_SWAP_USED_UNDER_PRESSURE_MB) return true;
    return false;
}

double polish_idle_evict_seconds(MemoryProbes& probes) {
    return under_memory_pressure(probes) ? POLISH_IDLE_EVICT_SECONDS_UNDER_PRESSURE : POLISH_IDLE_EVICT_SECONDS;
}

double asr_idle_evict_seconds(MemoryProbes& probes) {
    if (!ASR_EVICT_ENABLED) return std::numeric_limits<double>::infinity();
    return under_memory_pressure(probes) ? ASR_IDLE_EVICT_SECONDS_UNDER_PRESSURE : ASR_IDLE_EVICT_SECONDS;
}

}  // namespace orvel::engine
