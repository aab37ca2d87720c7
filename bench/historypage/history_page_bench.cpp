// The History page over a real SQLite history of 100,000 rows. Reads run on a background worker and
// land on the main loop as the page's model runs them; the UI side is measured by how late a 10 ms
// timer on the main loop fires, and, for scrolling and resizing, by the time each step takes to handle.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "app/history/history_store_container.h"
#include "app/history/history_view_model.h"
#include "app/history/sqlite_history_store.h"
#include "app/mainwindow/background_worker.h"
#include "app/mainwindow/qt/history_page_view.h"
#include "app/runtime/notification_center.h"
#include "testsupport/offscreen_application.h"

namespace {

namespace fs = std::filesystem;
using namespace orvel;
using Steady = std::chrono::steady_clock;

constexpr int kRows = 100'000;

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Store {
    fs::path folder, file;
    Store() {
        folder = fs::temp_directory_path() / ("orvel-history-page-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        file = folder / "default.store";
        auto container = history::HistoryStoreContainer::open(file);
        auto context = container.value()->makeContext();
        const auto now = std::chrono::system_clock::now();
        const char* texts[] = {"Please send the Kubernetes report to Anna by Friday",
                               "我们明天在北京开会 with the Orvel team", "Remind me to call the dentist",
                               "Das Meeting ist um drei Uhr und danach gehen wir essen"};
        for (int i = 0; i < kRows; ++i) {
            history::Transcription::Init init;
            init.text = texts[i % 4];
            if (i % 3 == 0) init.enhancedText = std::string(texts[(i + 1) % 4]) + ".";
            init.duration = 4;
            context->insert(history::Transcription::make(init, now - std::chrono::minutes(7 * i)));
        }
        (void)context->save();
    }
    ~Store() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Store& store() {
    static Store shared;
    return shared;
}

struct Page {
    std::shared_ptr<runtime::MainLoop> loop = std::make_shared<runtime::MainLoop>();
    mainwindow::BackgroundWorker worker;
    runtime::NotificationCenter center;
    std::shared_ptr<history::HistoryViewModel> model;
    std::atomic<int> readsRunning{0};
    explicit Page(std::int32_t pageSize = 50) {
        history::HistoryViewModel::Dependencies d;
        d.main = loop.get();
        d.store = std::make_shared<history::SQLiteHistoryStore>(store().file);
        d.runRead = [this](history::HistoryViewModel::Work work) {
            ++readsRunning;
            worker.post([this, work = std::move(work)] {
                work();
                --readsRunning;
            });
        };
        d.pageSize = pageSize;
        d.notifications = &center;
        model = history::HistoryViewModel::make(std::move(d));
    }
    // Runs the loop until the model is idle again.
    void runUntilLoaded() {
        model->onChange([this] {
            if (!model->isLoading() && !model->hasPendingReload()) loop->quit();
        });
        loop->run();
    }
    // Waits for the reads under way and lands their results, for a page whose view owns the
    // model's change callback.
    void settle() {
        do {
            while (readsRunning > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            loop->runDueTasks();
            QApplication::processEvents();
        } while (readsRunning > 0);
    }
};

void BM_FirstPage(benchmark::State& state) {
    store();
    for (auto _ : state) {
        Page page;
        page.loop->post([&] { page.model->scheduleReload(false); });
        page.runUntilLoaded();
        if (page.model->entries().size() != 50) state.SkipWithError("the first page is not 50 rows");
    }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond)->Iterations(20);

// Every next page up to offset 99,950, each asked for by the last row as the page would.
void BM_EveryNextPage(benchmark::State& state) {
    store();
    double worstMs = 0, totalMs = 0;
    int pages = 0;
    std::vector<double> samples;
    for (auto _ : state) {
        Page page;
        page.loop->post([&] { page.model->scheduleReload(false); });
        page.runUntilLoaded();
        while (page.model->hasMore()) {
            const auto start = Steady::now();
            page.loop->post([&] { page.model->loadMoreIfNeeded(page.model->entries().back().id); });
            page.runUntilLoaded();
            const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
            worstMs = std::max(worstMs, ms);
            totalMs += ms;
            samples.push_back(ms);
            ++pages;
        }
        if (page.model->entries().size() != static_cast<std::size_t>(kRows)) state.SkipWithError("rows missing");
    }
    state.counters["pages"] = pages;
    state.counters["worst_page_ms"] = worstMs;
    state.counters["mean_page_ms"] = pages ? totalMs / pages : 0;
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) state.counters["p99_page_ms"] = samples[samples.size() * 99 / 100];
    // The deepest page alone, read straight from the store.
    history::SQLiteHistoryStore reader(store().file);
    const auto start = Steady::now();
    (void)reader.page("", kRows - 50, 50);
    state.counters["last_page_read_ms"] = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}
BENCHMARK(BM_EveryNextPage)->Unit(benchmark::kMillisecond)->Iterations(1);

// A search that matches nothing, with a 10 ms timer on the main loop meanwhile.
void BM_SearchWithoutMatch(benchmark::State& state) {
    store();
    double worstLateMs = 0;
    for (auto _ : state) {
        Page page;
        page.loop->post([&] { page.model->scheduleReload(false); });
        page.runUntilLoaded();
        bool done = false;
        std::function<void(Steady::time_point)> tick = [&](Steady::time_point due) {
            worstLateMs = std::max(worstLateMs, std::chrono::duration<double, std::milli>(Steady::now() - due).count());
            if (done) {
                page.loop->quit();
                return;
            }
            const auto next = Steady::now() + std::chrono::milliseconds(10);
            page.loop->postAfter(std::chrono::milliseconds(10), [&tick, next] { tick(next); });
        };
        page.model->onChange([&] { done = done || (!page.model->isLoading() && page.model->entries().empty()); });
        page.loop->post([&] {
            page.model->setSearchText("zqxjv");
            page.model->scheduleReload(false);  // no debounce: the read alone is measured
            const auto first = Steady::now() + std::chrono::milliseconds(10);
            page.loop->postAfter(std::chrono::milliseconds(10), [&tick, first] { tick(first); });
        });
        page.loop->run();
    }
    state.counters["worst_timer_late_ms"] = worstLateMs;
}
BENCHMARK(BM_SearchWithoutMatch)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every row loaded into the page; 200 wheel steps down the list, each handled and painted.
void BM_WheelScrollingWithEveryRow(benchmark::State& state) {
    store();
    testsupport::offscreenApplication();
    double worstMs = 0;
    int widgets = 0;
    std::vector<double> steps;
    double worstCpuMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Page page(kRows);  // one read brings every row
        page.loop->post([&] { page.model->scheduleReload(false); });
        page.runUntilLoaded();
        mainwindow::HistoryPageView view(page.model, nullptr, {});
        view.resize(690, 584);
        view.show();
        QApplication::processEvents();
        auto* list = view.list();
        state.ResumeTiming();
        for (int step = 0; step < 200; ++step) {
            const auto start = Steady::now();
            const double cpuStart = threadCpuMs();
            const QPointF at(list->viewport()->width() / 2.0, list->viewport()->height() / 2.0);
            QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list->viewport(), &wheel);
            list->viewport()->repaint();
            QApplication::processEvents();
            const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
            worstMs = std::max(worstMs, ms);
            steps.push_back(ms);
            worstCpuMs = std::max(worstCpuMs, threadCpuMs() - cpuStart);
        }
        widgets = list->rowWidgetCount();
        if (list->verticalScrollBar()->value() == 0) state.SkipWithError("the list did not scroll");
        if (page.model->entries().size() != static_cast<std::size_t>(kRows)) state.SkipWithError("rows missing");
    }
    state.counters["worst_step_ms"] = worstMs;
    std::sort(steps.begin(), steps.end());
    if (!steps.empty()) {
        state.counters["p99_step_ms"] = steps[steps.size() * 99 / 100];
        state.counters["median_step_ms"] = steps[steps.size() / 2];
    }
    state.counters["steps_over_16ms"] =
        static_cast<double>(std::count_if(steps.begin(), steps.end(), [](double ms) { return ms > 16; }));
    state.counters["row_widgets"] = widgets;
    // The UI thread's own work per step, apart from waiting for a shared processor.
    state.counters["worst_step_cpu_ms"] = worstCpuMs;
}
BENCHMARK(BM_WheelScrollingWithEveryRow)->Unit(benchmark::kMillisecond)->Iterations(3);

// Rows loaded (10,000 or 100,000), the window widened one step at a time: each step lays the list
// out again at the new width and paints it.
void BM_ResizeStepWithRowsLoaded(benchmark::State& state) {
    store();
    testsupport::offscreenApplication();
    const auto rows = static_cast<std::int32_t>(state.range(0));
    std::vector<double> steps, cpuSteps;
    for (auto _ : state) {
        state.PauseTiming();
        Page page(rows);
        page.loop->post([&] { page.model->scheduleReload(false); });
        page.runUntilLoaded();
        mainwindow::HistoryPageView view(page.model, nullptr, {});
        view.resize(690, 584);
        view.show();
        QApplication::processEvents();
        // Showing the page catches up with the store; with the page size at the row count that is a
        // read of every row, which would run beside the timed steps on the same cores.
        page.settle();
        state.ResumeTiming();
        for (int step = 1; step <= 40; ++step) {
            const auto start = Steady::now();
            const double cpuStart = threadCpuMs();
            view.resize(690 + 8 * step, 584 + 2 * step);
            view.list()->viewport()->repaint();
            QApplication::processEvents();
            steps.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
            cpuSteps.push_back(threadCpuMs() - cpuStart);
        }
        if (page.model->entries().size() != static_cast<std::size_t>(rows)) state.SkipWithError("rows missing");
        if (view.list()->rowWidgetCount() == 0) state.SkipWithError("no rows on screen");
    }
    // Wall time is what the user waits; the thread's CPU time tells the step's own work from a
    // loaded machine's scheduling.
    std::sort(steps.begin(), steps.end());
    std::sort(cpuSteps.begin(), cpuSteps.end());
    if (!steps.empty()) {
        state.counters["median_step_ms"] = steps[steps.size() / 2];
        state.counters["worst_step_ms"] = steps.back();
        state.counters["median_step_cpu_ms"] = cpuSteps[cpuSteps.size() / 2];
        state.counters["worst_step_cpu_ms"] = cpuSteps.back();
    }
}
BENCHMARK(BM_ResizeStepWithRowsLoaded)->Arg(10'000)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
