// Costs of the runtime layer's hot paths: a settings read from the file store (one stat per read),
// one delivery-log line (open, append, close), and a turn of the executors.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace {

namespace fs = std::filesystem;

fs::path scratch(const char* name) {
    const fs::path path =
        fs::temp_directory_path() / (std::string("orvel-bench-") + name + "-" + std::to_string(::getpid()));
    // The process id keeps runs that overlap apart. Ids are reused, though, so a folder left by an
    // earlier process is emptied first.
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

void BM_FileSettingsRead(benchmark::State& state) {
    const fs::path folder = scratch("settings");
    orvel::runtime::FileSettingsStore store("com.orvelapp.orvel.shell", folder.string());
    for (int i = 0; i < 50; ++i) store.set("key" + std::to_string(i), i);
    // This key is never set, only registered, so each iteration below times one read of a stored
    // value and one that falls back to a default. The reported time is for the two together.
    store.registerDefaults({{"clipboardRestoreDelay", 2.0}});
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.intValue("key25"));
        benchmark::DoNotOptimize(store.doubleValue("clipboardRestoreDelay"));
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_FileSettingsRead);

void BM_DeliveryLogLine(benchmark::State& state) {
    const fs::path folder = scratch("delivery");
    orvel::runtime::DeliveryLog::writeTo(folder / "orvel-delivery.log");
    for (auto _ : state) {
        orvel::runtime::DeliveryLog::logDelivery("capture: unit delivered chars=42 road=paste (ticket 271)");
    }
    // The log's destination is static and outlives this function, so it is reset before the folder
    // it points into is removed.
    orvel::runtime::DeliveryLog::writeTo(std::nullopt);
    fs::remove_all(folder);
}
BENCHMARK(BM_DeliveryLogLine);

void BM_ManualExecutorPostAndRun(benchmark::State& state) {
    orvel::runtime::ManualExecutor executor;
    int counter = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) executor.post([&counter] { ++counter; });
        executor.runUntilIdle();
    }
    benchmark::DoNotOptimize(counter);
    // One iteration is a batch of 100 posts and the run that empties them; counting items gives
    // the rate per post. An iteration of 2 µs shows as 50 million items per second.
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ManualExecutorPostAndRun);

}  // namespace
