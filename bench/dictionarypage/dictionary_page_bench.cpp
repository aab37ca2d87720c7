// The Dictionary page over a real SQLite dictionary: one word and no rule, then 5,000 words and 500
// rules. Each case shows the page at the window's size on both of its lists and reports the resident
// memory the page added, the accessible objects under it (what a screen reader walks) and the time
// that walk takes. A page shown once before the first case pays what any first page pays (fonts,
// icons, styles); the small case runs first, so the large one cannot reuse what it freed.
#include <benchmark/benchmark.h>

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/dictionary/dictionary_page_session.h"
#include "app/dictionary/dictionary_store.h"
#include "app/mainwindow/qt/dictionary_page_view.h"
#include "app/runtime/executor.h"
#include "app/runtime/notification_center.h"
#include "app/windowkit/shell_modal_host.h"
#include "testsupport/offscreen_application.h"

namespace {

namespace fs = std::filesystem;
using namespace orvel;

double residentMB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

class AlwaysFreeGate final : public dictionary::DictionaryWriteGate {
public:
    bool isMainAppRunning() const override { return false; }
    dictionary::BackupResult backupBeforeWrite() override { return fs::path("backup"); }
};

// A dictionary file of `words` words (every twentieth pinned, as far as pins go) and `rules` rules.
fs::path makeStore(const fs::path& folder, int words, int rules) {
    const fs::path file = folder / ("dictionary-" + std::to_string(words) + ".store");
    auto store = dictionary::DictionaryStore::open(file);
    std::vector<dictionary::VocabularyWord> wordRows;
    const auto now = std::chrono::system_clock::now();
    const char* stems[] = {"Kestrel", "Grafana", "Zephyr", "Müller", "Orvel", "kubectl", "Nakamura", "Brasília"};
    for (int i = 0; i < words; ++i)
        wordRows.emplace_back(std::string(stems[i % 8]) + std::to_string(i), now - std::chrono::minutes(i),
                              i % 20 == 0 && i / 20 < dictionary::DictionaryPageModel::kPinCap);
    std::vector<dictionary::WordReplacement> ruleRows;
    for (int i = 0; i < rules; ++i)
        ruleRows.emplace_back("misheard phrase " + std::to_string(i), "Correct Phrase " + std::to_string(i),
                              now - std::chrono::minutes(i), i % 7 != 0);
    (void)store.value()->replaceAll(wordRows, ruleRows);
    return file;
}

int accessibleObjects(QAccessibleInterface* node) {
    if (!node) return 0;
    int count = 1;
    for (int i = 0; i < node->childCount(); ++i) count += accessibleObjects(node->child(i));
    return count;
}

struct Shown {
    int accessibleObjects = 0;
    double walkMs = 0;
    double pageMB = 0;
};

// The page over `file` shown on its words, then on its rules, and let go.
Shown showPageOver(const fs::path& file) {
    runtime::ManualExecutor main;
    runtime::NotificationCenter center;
    windowkit::ShellModalHost modals;
    Shown shown;
    malloc_trim(0);
    const double before = residentMB();
    {
        dictionary::DictionaryPageSession::Options options;
        options.storeURL = file;
        options.main = &main;
        options.notifications = &center;
        options.gate = std::make_shared<AlwaysFreeGate>();
        auto session = dictionary::DictionaryPageSession::open(options);
        mainwindow::DictionaryPageView view(session, main, {&modals, nullptr});
        view.resize(690, 584);
        view.show();
        QApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        shown.accessibleObjects += accessibleObjects(QAccessible::queryAccessibleInterface(&view));
        // The rules list too, as a user who opens it.
        view.setFilter(mainwindow::DictionaryPageView::Filter::rules);
        QApplication::processEvents();
        shown.accessibleObjects += accessibleObjects(QAccessible::queryAccessibleInterface(&view));
        shown.walkMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        shown.pageMB = residentMB() - before;
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shown;
}

void showPage(benchmark::State& state) {
    testsupport::offscreenApplication();
    const int words = static_cast<int>(state.range(0)), rules = static_cast<int>(state.range(1));
    const fs::path folder =
        fs::temp_directory_path() / ("orvel-dictionary-page-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    static const bool warmed = (showPageOver(makeStore(folder, 0, 0)), true);
    (void)warmed;
    const fs::path file = makeStore(folder, words, rules);
    for (auto _ : state) {
        const Shown shown = showPageOver(file);
        state.counters["page_MB"] = shown.pageMB;
        state.counters["accessible_objects"] = shown.accessibleObjects;
        state.counters["walk_ms"] = shown.walkMs;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
BENCHMARK(showPage)->Args({1, 0})->Args({5000, 500})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
