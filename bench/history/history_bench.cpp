// Filing a row and reading a page of 50 from a history store of 100,000 rows; the recordings figures
// and the retention plan of the Audio settings.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/history/dictation_history_writer.h"
#include "app/history/sqlite_history_store.h"
#include "app/runtime/executor.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/random_id.h"
#include "app/store/file_url.h"

namespace {

using namespace orvel;
using namespace orvel::history;
namespace fs = std::filesystem;

// Times filing, paging, searching and the recordings figures against one real SQLite store in a
// temporary folder. BenchStore fills it through SQLite directly, once, when a benchmark first asks
// for it, and removes it at exit. makeWriter connects writers to that file and its recordings
// folder, while the page reads open the file through SQLiteHistoryStore. The filing cases add rows
// and nothing here resets the store between cases, so later ones may find more than the seeded
// rows.
constexpr int kStoreRows = 100'000;
constexpr int kKeptRecordings = 1'000;

// One store of 100,000 dictation-sized rows, the newest 1,000 with a kept recording (a busy week),
// shared by every benchmark of the run.
class BenchStore {
public:
    static BenchStore& shared() {
        static BenchStore store;
        return store;
    }
    const fs::path& file() const { return file_; }
    fs::path recordings() const { return folder_ / "Recordings"; }

private:
    BenchStore() {
        std::string pattern = (fs::temp_directory_path() / "orvel-history-bench-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        file_ = folder_ / "default.store";
        fs::create_directories(folder_ / "Recordings");
        // The new folder holds no database yet: this call has to create the file and the
        // ZTRANSCRIPTION table before the INSERT below can be prepared.
        if (!HistoryStoreContainer::open(file_).ok()) std::abort();
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        // One transaction spans all rows; without it each INSERT would be committed on its own,
        // with 100,000 commits to wait for.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO ZTRANSCRIPTION (ZID, ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZDURATION, "
                           "ZAUDIOFILEURL, ZTRANSCRIPTIONSTATUS) VALUES (?, ?, ?, ?, ?, ?, 'completed')",
                           -1, &insert, nullptr);
        const std::string body = "so the meeting moved to thursday and we still need the budget numbers for ";
        for (int i = 0; i < kStoreRows; ++i) {
            const std::string id = runtime::Uuid::random().string();
            const std::string text = body + std::to_string(i);
            const std::string url = store::FileURL::absoluteString(folder_ / "Recordings" / (id + ".wav"));
            sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            // SQLITE_TRANSIENT makes SQLite take its own copy at once, which matters here because
            // the bound string is a temporary that is gone before sqlite3_step runs.
            sqlite3_bind_text(insert, 3, ("So the meeting moved to Thursday. " + std::to_string(i)).c_str(), -1,
                              SQLITE_TRANSIENT);
            // Timestamps rise by 60 with each row, so the last row is the newest: row 99,999 gets
            // 705,999,940.
            sqlite3_bind_double(insert, 4, 700'000'000.0 + i * 60.0);
            sqlite3_bind_double(insert, 5, 4.5);
            // True for rows 99,000 to 99,999. Each gets a 4,096-byte file of filler, not audio,
            // about 4 MB in all.
            if (i >= kStoreRows - kKeptRecordings) {
                std::ofstream(folder_ / "Recordings" / (id + ".wav"), std::ios::binary) << std::string(4096, 'w');
                sqlite3_bind_text(insert, 6, url.c_str(), -1, SQLITE_TRANSIENT);
            } else {
                // sqlite3_reset keeps earlier bindings, so this parameter is set on both branches.
                sqlite3_bind_null(insert, 6);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        // The statement has to go first: sqlite3_close refuses while one is still open.
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ~BenchStore() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    fs::path folder_;
    fs::path file_;
};

// The options take plain pointers to the executor and the center, so callers declare both ahead of
// the writer and they are destroyed after it. Asking for the shared store here also puts the
// costly seeding before the caller's timed loop.
std::unique_ptr<DictationHistoryWriter> makeWriter(runtime::Executor* executor,
                                                   std::optional<runtime::Seconds> sweepDelay,
                                                   runtime::NotificationCenter& center) {
    const fs::path file = BenchStore::shared().file();
    DictationHistoryWriter::Options options;
    options.makeContainer = [file] { return DictationHistoryWriter::openStore(file); };
    options.audio = AudioRecordingStore(BenchStore::shared().recordings());
    options.retention = [] { return AudioRetentionPreference::sevenDays; };
    options.log = [](const std::string&) {};
    options.budgetSweepDelay = sweepDelay;
    options.executor = executor;
    options.notifications = &center;
    return std::make_unique<DictationHistoryWriter>(std::move(options));
}

// The application's writer: the recordings sweep waits 2 s after a burst, so a filing is the
// insert, the two row counts and the durable commit.
void BM_FileRow(benchmark::State& state) {
    runtime::ManualExecutor executor;
    runtime::NotificationCenter center;
    auto writer = makeWriter(&executor, runtime::Seconds(2), center);
    // Numbers the texts within one call. The library may call the function several times, and then
    // the count starts at 0 again while earlier rows remain.
    int n = 0;
    for (auto _ : state) {
        writer->record("benchmark dictation " + std::to_string(n++), std::string("Benchmark dictation."), 3.2, 0.4, 0.2,
                       std::nullopt, std::nullopt);
    }
}
BENCHMARK(BM_FileRow)->Unit(benchmark::kMillisecond);

// A short-lived writer: the sweep (every row with a recording, every archived file) runs at once.
void BM_FileRowWithImmediateSweep(benchmark::State& state) {
    runtime::NotificationCenter center;
    auto writer = makeWriter(nullptr, std::nullopt, center);
    int n = 0;
    for (auto _ : state) {
        writer->record("benchmark dictation " + std::to_string(n++), std::nullopt, 3.2, {}, {}, {}, {});
    }
}
BENCHMARK(BM_FileRowWithImmediateSweep)->Unit(benchmark::kMillisecond);

void BM_ReadPage50(benchmark::State& state) {
    const SQLiteHistoryStore reader(BenchStore::shared().file());
    // With 100,000 rows seeded, a full page of 50 exists at offset 50,000 too, so a shorter page
    // counts as a failure.
    const int offset = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto page = reader.page("", offset, 50);
        if (!page.ok() || page.value().size() != 50) state.SkipWithError("page read failed");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_ReadPage50)->Arg(0)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_SearchPage50(benchmark::State& state) {
    const SQLiteHistoryStore reader(BenchStore::shared().file());
    for (auto _ : state) {
        // Every seeded ZTEXT contains this phrase, so matches are spread over the whole seeded
        // store; the rows filed by the benchmarks above lack it.
        auto page = reader.page("budget numbers", 0, 50);
        if (!page.ok()) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_SearchPage50)->Unit(benchmark::kMillisecond);

// What the Audio settings do on the main thread: "On disk now" when the tab appears, and the plan
// behind "Delete N recordings?" when the retention picker changes (1,000 kept recordings).
void BM_RecordingUsage(benchmark::State& state) {
    runtime::NotificationCenter center;
    auto writer = makeWriter(nullptr, std::nullopt, center);
    for (auto _ : state) benchmark::DoNotOptimize(writer->recordingUsage());
}
BENCHMARK(BM_RecordingUsage)->Unit(benchmark::kMillisecond);

void BM_RetentionPlanOff(benchmark::State& state) {
    runtime::NotificationCenter center;
    auto writer = makeWriter(nullptr, std::nullopt, center);
    for (auto _ : state) {
        const auto plan = writer->retentionPlan(AudioRetentionPreference::off, true);
        // Each pass expects the thousand seeded recordings again, so neither the plan nor a sweep
        // by an earlier case may remove them.
        if (plan.items.size() < static_cast<std::size_t>(kKeptRecordings))
            state.SkipWithError("plan missed recordings");
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_RetentionPlanOff)->Unit(benchmark::kMillisecond);

}  // namespace
