// Home figures over a real SQLite history of 100,000 rows and a dictionary of 300 words (with the
// installed spelling dictionaries classifying them): the whole load as the Home page runs it on its
// background worker, and the lateness of a 10 ms timer on the main loop while that load runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>

#include "app/dictionary/dictionary_store.h"
#include "app/history/history_store_container.h"
#include "app/history/sqlite_history_store.h"
#include "app/lexicon/hunspell_lexicon_services.h"
#include "app/mainwindow/background_worker.h"
#include "app/mainwindow/home_view_model.h"

namespace {

namespace fs = std::filesystem;
using namespace orvel;
using namespace orvel::mainwindow;

constexpr int kRows = 100'000;

// The constructor fills both stores once and the destructor removes their folder, so a measured
// load only reads data that is already in place.
struct Stores {
    fs::path folder;
    fs::path history, dictionary;
    Stores() {
        // The random suffix keeps two runs on one machine from writing into the same folder.
        folder = fs::temp_directory_path() / ("orvel-home-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        history = folder / "default.store";
        dictionary = folder / "dictionary.store";
        auto container = history::HistoryStoreContainer::open(history);
        auto context = container.value()->makeContext();
        const auto now = std::chrono::system_clock::now();
        const char* texts[] = {"Please send the Kubernetes report to Anna by Friday",
                               "我们明天在北京开会 with the Orvel team", "Remind me to call the dentist",
                               "Das Meeting ist um drei Uhr"};
        // Rows lie 7 minutes apart going back from now, so the oldest, i = 99,999, is 699,993
        // minutes old, or about 486 days. Everything goes into one context and is written by the
        // single save after the loop.
        for (int i = 0; i < kRows; ++i) {
            history::Transcription::Init init;
            init.text = texts[i % 4];
            // Durations cycle through 4 to 10, so a sum over the rows isn't just the row count
            // times a constant.
            init.duration = 4 + i % 7;
            context->insert(history::Transcription::make(init, now - std::chrono::minutes(7 * i)));
        }
        (void)context->save();
        auto store = dictionary::DictionaryStore::open(dictionary);
        // Of the 300 inserts, 100 have distinct texts (Kubernetes0, Kubernetes3, up to
        // Kubernetes297), while "window" and "Fenster" come 100 times each, every time with
        // another date. The last argument is true for every tenth word.
        for (int i = 0; i < 300; ++i) {
            dictionary::VocabularyWord word(
                i % 3 == 0 ? "Kubernetes" + std::to_string(i) : (i % 3 == 1 ? "window" : "Fenster"),
                now - std::chrono::hours(24 * i), i % 10 == 0);
            (void)store.value()->insert(word);
        }
    }
    ~Stores() {
        // The error_code overload reports a failed removal through its argument, so it doesn't
        // throw filesystem_error out of a destructor at program exit.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Stores& stores() {
    // Built on the first call and shared by both benchmarks, so the rows are inserted once per
    // process.
    static Stores shared;
    return shared;
}

// The two workers and the main executor are held by reference or pointer, so the caller must keep
// them alive as long as the model may post to them. The lexicon is a shared pointer copied into
// classifyWord, which keeps it alive by itself.
HomeViewModel::Dependencies dependencies(runtime::Executor& main, BackgroundWorker& worker, BackgroundWorker& probes,
                                         std::shared_ptr<lexicon::HunspellLexiconServices> lexicon) {
    HomeViewModel::Dependencies d;
    d.main = &main;
    d.runLoad = [&worker](HomeViewModel::Work work) { worker.post(std::move(work)); };
    d.runProbe = [&probes](HomeViewModel::Work work) { probes.post(std::move(work)); };
    d.usageSource = std::make_shared<history::SQLiteHistoryStore>(stores().history);
    d.learnedSource = std::make_shared<LiveLearnedDictionarySource>(stores().dictionary);
    d.classifyWord = [lexicon](const std::string& word) { return SystemSpellingLanguage::kind(*lexicon, word); };
    d.localComputeSamples = [] { return std::vector<engineclient::LocalComputeSample>{}; };
    return d;
}

// One whole load: read, count, aggregate, energy, dictionary snapshot, classification, statistics;
// then published on the main loop.
void BM_HomeFiguresLoad(benchmark::State& state) {
    // Called before the timed loop so that filling the stores on first use isn't counted; the
    // lexicon is created out here for the same reason.
    stores();
    auto lexicon = std::make_shared<lexicon::HunspellLexiconServices>();
    for (auto _ : state) {
        auto loop = std::make_shared<runtime::MainLoop>();
        // Declared after the loop and before the model: destruction runs in reverse, so the
        // model's local pointer goes first, then the workers, then this pointer to the loop.
        BackgroundWorker worker(10), probes;
        auto model = HomeViewModel::make(dependencies(*loop, worker, probes, lexicon));
        // Set before loadUsage so no change can be missed. The loop quits once learned() holds a
        // value, and that ends the iteration.
        model->onChange([&] {
            if (model->learned()) loop->quit();
        });
        model->loadUsage();
        loop->run();
        benchmark::DoNotOptimize(model->usage().dictationCount);
        if (model->usage().dictationCount != kRows) state.SkipWithError("not every row was counted");
    }
    state.SetLabel(std::to_string(kRows) + " rows");
}
BENCHMARK(BM_HomeFiguresLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// The main loop keeps a 10 ms timer while the load runs: how late does it fire at worst?
void BM_UITimerLatenessDuringLoad(benchmark::State& state) {
    stores();
    auto lexicon = std::make_shared<lexicon::HunspellLexiconServices>();
    double worstLateMs = 0;
    for (auto _ : state) {
        auto loop = std::make_shared<runtime::MainLoop>();
        BackgroundWorker worker(10), probes;
        auto model = HomeViewModel::make(dependencies(*loop, worker, probes, lexicon));
        bool loaded = false;
        // Latches: once a value has been seen, loaded stays true for the next tick to find.
        model->onChange([&] { loaded = loaded || model->learned().has_value(); });
        // A std::function, because the lambda has to name itself to post its next run. The posted
        // tasks hold it by reference, so it must outlive loop->run().
        std::function<void(std::chrono::steady_clock::time_point)> tick =
            [&](std::chrono::steady_clock::time_point due) {
                const double late =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count();
                worstLateMs = std::max(worstLateMs, late);
                // Checked after the lateness is recorded, so the tick that ends the run still
                // counts.
                if (loaded) {
                    loop->quit();
                    return;
                }
                // The next due time counts from now, not from the last due time, so one delay
                // isn't counted twice: a tick due at 10 ms that runs at 25 ms is 15 ms late, and
                // the next is due at 35 ms.
                const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
                loop->postAfter(std::chrono::milliseconds(10), [&tick, next] { tick(next); });
            };
        loop->post([&] {
            model->loadUsage();
            const auto first = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
            loop->postAfter(std::chrono::milliseconds(10), [&tick, first] { tick(first); });
        });
        loop->run();
    }
    // The single worst tick over all iterations, not an average.
    state.counters["worst_timer_late_ms"] = worstLateMs;
}
BENCHMARK(BM_UITimerLatenessDuringLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
