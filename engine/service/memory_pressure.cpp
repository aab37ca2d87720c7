/*
 * Turns a few lines of the Linux /proc files into a yes-or-no pressure verdict, and that verdict
 * into the idle time after which a model may be released. Each probe reads its file anew through
 * the injected reader and yields nullopt when the file or a field is missing. A missing reading
 * counts as no pressure, so the regular windows then apply.
 */
#include "engine/service/memory_pressure.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "engine/service/engine_constants.h"

namespace orvel::engine::service {

ProcMemoryProbes::ProcMemoryProbes(FileReader readFile) : readFile_(std::move(readFile)) {}

std::optional<std::string> ProcMemoryProbes::readWholeFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The key must start the line and be followed by a colon. The first match decides: if no number
// follows it, the search ends with nullopt.
std::optional<long long> procKibField(const std::string& content, const std::string& key) {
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

std::optional<int> ProcMemoryProbes::systemMemoryFreePct() {
    const auto meminfo = readFile_("/proc/meminfo");
    if (!meminfo) return std::nullopt;
    const auto total = procKibField(*meminfo, "MemTotal");
    const auto available = procKibField(*meminfo, "MemAvailable");
    if (!total || !available || *total <= 0) return std::nullopt;
    // Multiplying first keeps the integer percentage: 4000000 of 16000000 kB gives 25, while
    // dividing first would give 0.
    return static_cast<int>(*available * 100 / *total);
}

std::optional<long long> ProcMemoryProbes::systemSwapUsedMb() {
    const auto meminfo = readFile_("/proc/meminfo");
    if (!meminfo) return std::nullopt;
    const auto total = procKibField(*meminfo, "SwapTotal");
    const auto free = procKibField(*meminfo, "SwapFree");
    if (!total || !free) return std::nullopt;
    // Both fields are in kB, so 2097152 total and 1048576 free give 1024.
    return (*total - *free) / 1024;
}

std::optional<double> ProcMemoryProbes::currentRssMb() {
    const auto status = readFile_("/proc/self/status");
    if (!status) return std::nullopt;
    const auto rss = procKibField(*status, "VmRSS");
    if (!rss) return std::nullopt;
    return static_cast<double>(*rss) / 1024.0;
}

bool underMemoryPressure(MemoryProbes& probes) {
    if (const auto freePct = probes.systemMemoryFreePct(); freePct && *freePct < MEMORY_FREE_PCT_UNDER_PRESSURE) {
        return true;
    }
    if (const auto swap = probes.systemSwapUsedMb(); swap && *swap >= MEMORY_SWAP_USED_UNDER_PRESSURE_MB) return true;
    return false;
}

double polishIdleEvictSeconds(MemoryProbes& probes) {
    return underMemoryPressure(probes) ? POLISH_IDLE_EVICT_SECONDS_UNDER_PRESSURE : POLISH_IDLE_EVICT_SECONDS;
}

double asrIdleEvictSeconds(MemoryProbes& probes) {
    // A finite idle time is below infinity, so a caller testing idle < window keeps the model.
    if (!ASR_EVICT_ENABLED) return std::numeric_limits<double>::infinity();
    return underMemoryPressure(probes) ? ASR_IDLE_EVICT_SECONDS_UNDER_PRESSURE : ASR_IDLE_EVICT_SECONDS;
}

}  // namespace orvel::engine::service
