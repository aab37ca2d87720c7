// The spoken-language suggestion over a real SQLite history of 20,000 rows spread over 60 days
// (about half inside the 30-day window, one text in eight German): the whole load as the tab runs it
// on its background worker, and how long a list edit holds the main thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/history/history_store_container.h"
#include "app/history/sqlite_history_store.h"
#include "app/mainwindow/background_worker.h"
#include "app/settings/tabs/personalization_tab.h"

namespace {

namespace fs = std::filesystem;
using namespace orvel;
using namespace orvel::settings;
using namespace orvel::preferences;

constexpr int kRows = 20'000;

struct History {
    fs::path folder, store;
    History() {
        folder = fs::temp_directory_path() / ("orvel-suggestion-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        store = folder / "default.store";
        auto container = history::HistoryStoreContainer::open(store);
        auto context = container.value()->makeContext();
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < kRows; ++i) {
            history::Transcription::Init init;
            init.text = i % 8 == 0 ? "Wir treffen uns morgen früh im Büro und besprechen die neuen Aufgaben"
                                   : "Please send the quarterly report to Anna before the meeting on Friday";
            init.duration = 5;
            context->insert(history::Transcription::make(init, now - std::chrono::minutes(60 * 24 * 60 * i / kRows)));
        }
        (void)context->save();
    }
    ~History() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

History& history() {
    static History shared;
    return shared;
}

std::shared_ptr<PersonalizationTab> makeTab(runtime::Executor& main, mainwindow::BackgroundWorker& worker,
                                            runtime::SettingsStore& defaults) {
    PersonalizationTab::Dependencies d;
    d.defaults = &defaults;
    d.switchDefaults = &defaults;
    d.preferredLanguages = {"en-Latn-US"};
    d.main = &main;
    d.runInBackground = [&worker](PersonalizationTab::Work work) { worker.post(std::move(work)); };
    d.readHistoryTexts = [store = history().store]() -> std::optional<std::vector<DatedText>> {
        const auto samples = history::SQLiteHistoryStore(store).usageSamples();
        if (!samples) return std::nullopt;
        std::vector<DatedText> texts;
        for (const auto& sample : samples.value()) texts.push_back({sample.timestamp, sample.landedText});
        return texts;
    };
    return PersonalizationTab::make(std::move(d));
}

// One load: every row read, the window applied, the texts judged; published on the main loop.
void BM_SuggestionLoad(benchmark::State& state) {
    history();
    runtime::InMemorySettingsStore defaults;
    defaults.set("SpokenLanguages", std::string("en"));
    for (auto _ : state) {
        runtime::MainLoop loop;
        mainwindow::BackgroundWorker worker(10);
        auto tab = makeTab(loop, worker, defaults);
        tab->onChange([&] {
            if (tab->suggestion()) loop.quit();
        });
        tab->loadSuggestion();
        loop.run();
        if (!tab->suggestion() || tab->suggestion()->language != SpokenLanguage::de)
            state.SkipWithError("no German suggestion");
    }
    state.SetLabel(std::to_string(kRows) + " rows");
}
BENCHMARK(BM_SuggestionLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

// A list edit as the main thread pays for it: normalise, store, post the reload (the load itself runs
// on the worker and is not part of this).
void BM_ListEditOnTheMainThread(benchmark::State& state) {
    history();
    runtime::InMemorySettingsStore defaults;
    runtime::MainLoop loop;
    mainwindow::BackgroundWorker worker(10);
    auto tab = makeTab(loop, worker, defaults);
    bool up = false;
    for (auto _ : state) {
        up ? tab->update({SpokenLanguage::en, SpokenLanguage::de})
           : tab->update({SpokenLanguage::de, SpokenLanguage::en});
        up = !up;
    }
}
BENCHMARK(BM_ListEditOnTheMainThread)->Unit(benchmark::kMicrosecond);

}  // namespace
