// Memory pressure from /proc/meminfo, the idle windows it decides, and the resident-memory probe.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/service/engine_constants.h"
#include "engine/service/memory_pressure.h"
#include "engine/service/tests/engine_harness.h"

namespace orvel::engine::service {
namespace {

// MemFree is fixed at 1000 kB, far under 35 % of the totals used here, so a probe that read it in
// place of MemAvailable would report pressure in the rows that expect none.
std::string meminfo(long long totalKb, long long availableKb, long long swapTotalKb, long long swapFreeKb) {
    return "MemTotal:       " + std::to_string(totalKb) +
           " kB\nMemFree:         1000 kB\nMemAvailable:   " + std::to_string(availableKb) +
           " kB\nSwapCached:          0 kB\nSwapTotal:      " + std::to_string(swapTotalKb) +
           " kB\nSwapFree:       " + std::to_string(swapFreeKb) + " kB\n";
}

TEST(ProcMemoryProbes, PressureTable) {
    constexpr long long kTotal = 1'000'000;
    constexpr long long kSwap = 16LL * 1024 * 1024;  // 16 GiB in kB
    struct Case {
        std::optional<std::string> content;
        bool pressure;
        const char* why;
    };
    // Free memory is compared as a whole percentage: 349'999 of 1'000'000 kB truncates to 34, one
    // below the 35 that counts as enough. Swap in use is total minus free in whole MiB: 6144 *
    // 1024 kB gives 6144 and counts as pressure, one kB less gives 6143 and does not.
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
        EXPECT_EQ(underMemoryPressure(probes), c.pressure) << c.why;
        // The polish window shrinks from two hours to five minutes under pressure, while the
        // speech model's stays infinite in both states.
        EXPECT_EQ(polishIdleEvictSeconds(probes), c.pressure ? 300.0 : 7200.0) << c.why;
        EXPECT_TRUE(std::isinf(asrIdleEvictSeconds(probes)));
    }
}

TEST(ProcMemoryProbes, LowFreeMemoryDecidesWithoutAskingSwap) {
    testing::FakeMemoryProbes probes;
    // The first argument is the free percentage, the second the swap in use in MiB; nullopt stands
    // for a probe that has no answer.
    probes.set(20, std::nullopt);
    EXPECT_TRUE(underMemoryPressure(probes));
    EXPECT_EQ(probes.swapCalls, 0);
    // With the free figure unknown the decision falls to swap, and 7000 is above the 6144 limit.
    probes.set(std::nullopt, 7000);
    EXPECT_TRUE(underMemoryPressure(probes));
    probes.set(std::nullopt, std::nullopt);
    EXPECT_FALSE(underMemoryPressure(probes));
    // The counters add up over the whole test, so the check compares against a snapshot, not
    // against zero.
    const int calls = probes.freeCalls + probes.swapCalls;
    asrIdleEvictSeconds(probes);  // speech-model eviction is off: no probe is asked
    EXPECT_EQ(probes.freeCalls + probes.swapCalls, calls);
}

TEST(ProcMemoryProbes, ResidentMemoryOfThisProcess) {
    ProcMemoryProbes probes;
    const auto rss = probes.currentRssMb();
    ASSERT_TRUE(rss);
    EXPECT_GT(*rss, 1.0);
    // A reader without content must give no value, not a figure of zero.
    ProcMemoryProbes broken([](const std::string&) { return std::optional<std::string>(); });
    EXPECT_FALSE(broken.currentRssMb());
    // The tab and the run of blanks before the number have to be skipped; 2048 kB / 1024 = 2.0.
    ProcMemoryProbes fixed(
        [](const std::string&) { return std::optional<std::string>("Name: x\nVmRSS:\t  2048 kB\n"); });
    EXPECT_DOUBLE_EQ(*fixed.currentRssMb(), 2.0);
}

}  // namespace
}  // namespace orvel::engine::service
