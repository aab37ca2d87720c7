// Memory pressure from /proc/meminfo, the idle windows it decides, and the resident-memory probe.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/service/engine_constants.h"
#include "engine/service/memory_pressure.h"
#include "engine/service/tests/engine_harness.h"

namespace orvel::engine {
namespace {

std::string meminfo(long long total_kb, long long available_kb, long long swap_total_kb, long long swap_free_kb) {
    return "MemTotal:       " + std::to_string(total_kb) + " kB\nMemFree:         1000 kB\nMemAvailable:   " +
           std::to_string(available_kb) + " kB\nSwapCached:          0 kB\nSwapTotal:      " +
           std::to_string(swap_total_kb) + " kB\nSwapFree:       " + std::to_string(swap_free_kb) + " kB\n";
}

TEST(ProcMemoryProbes, PressureTable) {
    constexpr long long kTotal = 1'000'000;
    constexpr long long kSwap = 16LL * 1024 * 1024;  // 16 GiB in kB
    struct Case {
        std::optional<std::string> content;
        bool pressure;
        const char* why;
    };
    const std::vector<Case> cases = {
        {meminfo(kTotal, 350'000, kSwap, kSwap), false, "35 % free is no pressure"},
        {meminfo(kTotal, 349'999, kSwap, kSwap), true, "34 % free is pressure"},
        {meminfo(kTotal, 900'000, kSwap, kSwap - 6144LL * 1024), true, "6144 MiB of swap in use"},
        {meminfo(kTotal, 900'000, kSwap, kSwap - 6144LL * 1024 + 1), false, "just under 6144 MiB truncates to 6143"},
        {"MemTotal: 100 kB\nSwapTotal: 0 kB\n", false, "no MemAvailable line, no swap in use"},
        {std::nullopt, false, "unreadable /proc/meminfo"},
    };
    for (const Case& c : cases) {
        ProcMemoryProbes probes([&](const std::string&) { return c.content; });
        EXPECT_EQ(under_memory_pressure(probes), c.pressure) << c.why;
        EXPECT_EQ(polish_idle_evict_seconds(probes), c.pressure ? 300.0 : 7200.0) << c.why;
        EXPECT_TRUE(std::isinf(asr_idle_evict_seconds(probes)));
    }
}

TEST(ProcMemoryProbes, LowFreeMemoryDecidesWithoutAskingSwap) {
    testing::FakeMemoryProbes probes;
    probes.set(20, std::nullopt);
    EXPECT_TRUE(under_memory_pressure(probes));
    EXPECT_EQ(probes.swap_calls, 0);
    probes.set(std::nullopt, 7000);
    EXPECT_TRUE(under_memory_pressure(probes));
    probes.set(std::nullopt, std::nullopt);
    EXPECT_FALSE(under_memory_pressure(probes));
    const int calls = probes.free_calls + probes.swap_calls;
    asr_idle_evict_seconds(probes);  // speech-model eviction is off: no probe is asked
    EXPECT_EQ(probes.free_calls + probes.swap_calls, calls);
}

TEST(ProcMemoryProbes, ResidentMemoryOfThisProcess) {
    ProcMemoryProbes live;
    const auto rss = live.current_rss_mb();
    ASSERT_TRUE(rss);
    EXPECT_GT(*rss, 1.0);
    ProcMemoryProbes broken([](const std::string&) { return std::optional<std::string>(); });
    EXPECT_FALSE(broken.current_rss_mb());
    ProcMemoryProbes fixed([](const std::string&) { return std::optional<std::string>("Name: x\nVmRSS:\t  2048 kB\n"); });
    EXPECT_DOUBLE_EQ(*fixed.current_rss_mb(), 2.0);
}

}  // namespace
}  // namespace orvel::engine
