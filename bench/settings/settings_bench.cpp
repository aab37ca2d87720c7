/*
 * Times the reading and importing of large settings backups, and the refusal of huge inputs that
 * are well-formed but no backup. Import and decode share one generator of 20,000-term documents;
 * the refusals share one loop that fails the benchmark if an input is accepted. The import works
 * in a temporary folder with a clock moved by hand, and is seeded before timing starts.
 */
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <random>

#include "app/dictionary/dictionary_store.h"
#include "app/settings/backup/settings_backup_transfer.h"
#include "app/preferences/settings_keys.h"

using namespace orvel;
using namespace orvel::settings;
using namespace orvel::preferences;
namespace fs = std::filesystem;

namespace {

constexpr int kTerms = 20000;

SettingsBackup::Document manyTerms(const std::string& prefix) {
    SettingsBackup::Document document;
    // The prefix keeps two documents apart: "present0" and "incoming0" are different terms. The
    // last field is true for the first 12 terms only.
    for (int i = 0; i < kTerms; ++i)
        document.dictionary.terms.push_back({prefix + std::to_string(i), 787560000.0 + i, i < 12});
    // The rules do not depend on the prefix, so a second document brings the same 500 again.
    for (int i = 0; i < 500; ++i)
        document.dictionary.rules.push_back({"trigger " + std::to_string(i), "rule " + std::to_string(i), 0, true});
    return document;
}

void BM_ImportTwentyThousandTerms(benchmark::State& state) {
    const fs::path root =
        fs::temp_directory_path() / ("orvel-settings-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "config");
    fs::create_directories(root / "data");
    runtime::FileSettingsStore defaults("com.orvelapp.orvel.shell", (root / "config").string());
    runtime::ManualClock clock;
    SettingsBackupTransfer::Context context{defaults, root / "data", clock, SettingsKeys::registeredDefaults(),
                                            nullptr,  nullptr};
    const auto first = manyTerms("present");
    const auto incoming = manyTerms("incoming");
    // This untimed import fills the empty store, so the timed ones start from a store that has
    // already taken in 20,000 terms.
    if (!SettingsBackupTransfer::importDocument(context, first)) state.SkipWithError("seeding failed");
    for (auto _ : state) {
        // The manual clock does not move by itself; the step gives each import a later time than
        // the one before.
        clock.advance(std::chrono::milliseconds(1));
        // The same document comes in every time, so only the first of the five iterations brings
        // terms not imported before.
        const auto imported = SettingsBackupTransfer::importDocument(context, incoming);
        if (!imported) state.SkipWithError(imported.error().description().c_str());
    }
    // With an error code remove_all reports a failure instead of throwing, so a failed cleanup
    // does not end the run.
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_ImportTwentyThousandTerms)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodeTwentyThousandTerms(benchmark::State& state) {
    const std::string bytes = SettingsBackup::encode(manyTerms("word"));
    for (auto _ : state) benchmark::DoNotOptimize(SettingsBackup::decode(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeTwentyThousandTerms)->Unit(benchmark::kMillisecond);

// Files of nearly 16 MB that no backup is: nesting 8 million levels deep, and 5 million empty objects.
// The peak resident size of the process shows what reading one costs.
void refuse(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        const auto decoded = SettingsBackup::decode(bytes);
        if (decoded) state.SkipWithError("taken");
        benchmark::DoNotOptimize(decoded);
    }
    // The peak belongs to the whole process and never falls, so a benchmark that ran earlier can
    // hide this one's cost. Run one alone to see its own figure.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, hence the division by 1024.
    state.counters["peak_RSS_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
void BM_RefuseDeepNesting(benchmark::State& state) {
    // Two halves, each one byte short, stay under the size limit, so the input is refused for its
    // content and not its length.
    const std::size_t half = SettingsBackup::kMaxFileBytes / 2 - 1;
    refuse(state, std::string(half, '[') + std::string(half, ']'));
}
BENCHMARK(BM_RefuseDeepNesting)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_RefuseManyEmptyObjects(benchmark::State& state) {
    // Each step adds three bytes only while the result stays below the limit. The last comma then
    // becomes the closing bracket: "[{},{}," turns into "[{},{}]".
    std::string bytes = "[";
    while (bytes.size() + 3 < SettingsBackup::kMaxFileBytes) bytes += "{},";
    bytes.back() = ']';
    refuse(state, bytes);
}
BENCHMARK(BM_RefuseManyEmptyObjects)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
