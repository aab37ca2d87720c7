#include "app/homecards/history_words_facts_source.h"

#include <mutex>
#include <optional>
#include <vector>

#include "app/textcleanup/word_counter.h"

namespace orvel::homecards {

HistoryWordsFactsSource::HistoryWordsFactsSource(std::shared_ptr<history::HomeUsageSource> store,
                                                 runtime::Executor& main, runtime::NotificationCenter& notifications,
                                                 std::function<void(Work)> runRead)
    : store_(std::move(store)), main_(main), notifications_(notifications), runRead_(std::move(runRead)) {}

std::int64_t HistoryWordsFactsSource::spokenWords(const std::vector<history::HomeUsageSample>& samples) {
    std::int64_t words = 0;
    for (const auto& sample : samples)
        words += static_cast<std::int64_t>(textcleanup::WordCounter::wordCount(sample.landedText));
    return words;
}

namespace {

// The words dictated so far, kept as a running total: each filing adds the rows from the newest one
// counted on (read again, since its landed text may change once after it was filed, when a late
// polish lands), and only a store that changed under the total (replaced, its newest counted row
// gone) is counted again whole.
struct RunningWords {
    std::mutex mutex;
    bool counted = false;
    std::int64_t words = 0;
    std::int64_t newestRowID = 0;
    std::int64_t newestRowWords = 0;
};

struct Subscription {
    std::function<void(HomeCardFacts)> receiver;
    runtime::NotificationCenter* notifications = nullptr;
    std::vector<std::uint64_t> tokens;
    ~Subscription() {
        for (auto token : tokens) notifications->removeObserver(token);
    }
};

// Brings the total up to the store; none when the store could not be read (the total stays).
std::optional<std::int64_t> update(RunningWords& total, const history::HomeUsageSource& store) {
    std::lock_guard lock(total.mutex);
    auto countFrom = [&](std::int64_t fromRowID, std::int64_t words, bool& sawFrom) -> std::optional<std::int64_t> {
        std::int64_t newestID = total.newestRowID, newestWords = total.newestRowWords;
        const auto visited = store.visitLandedTexts(fromRowID, [&](std::int64_t rowID, const std::string& text) {
            if (rowID == fromRowID) sawFrom = true;
            newestWords = static_cast<std::int64_t>(textcleanup::WordCounter::wordCount(text));
            newestID = rowID;
            words += newestWords;
        });
        if (!visited) return std::nullopt;
        total.newestRowID = newestID;
        total.newestRowWords = newestWords;
        return words;
    };
    if (total.counted && total.newestRowID > 0) {
        // The newest counted row first, read again, then the rows filed after it.
        bool sawNewest = false;
        const auto words = countFrom(total.newestRowID, total.words - total.newestRowWords, sawNewest);
        if (!words) return std::nullopt;
        if (sawNewest) return total.words = *words;
        // The newest counted row is gone: the store changed under the total.
    }
    total.newestRowID = 0;
    total.newestRowWords = 0;
    bool unused = false;
    const auto words = countFrom(0, 0, unused);
    if (!words) return std::nullopt;
    total.counted = true;
    return total.words = *words;
}

}  // namespace

std::shared_ptr<void> HistoryWordsFactsSource::subscribe(std::function<void(HomeCardFacts)> receiver) {
    auto subscription = std::make_shared<Subscription>();
    subscription->receiver = std::move(receiver);
    std::weak_ptr<Subscription> weak = subscription;
    auto store = store_;
    runtime::Executor* main = &main_;
    auto runRead = runRead_;
    auto total = std::make_shared<RunningWords>();
    auto read = [weak, store, main, runRead, total](bool whole) {
        runRead([weak, store, main, total, whole] {
            if (whole) {
                std::lock_guard lock(total->mutex);
                total->counted = false;
            }
            const auto words = update(*total, *store);
            if (!words) return;  // an unreadable store deals nothing new
            const HomeCardFacts facts{*words};
            main->post([weak, facts] {
                if (auto s = weak.lock()) s->receiver(facts);
            });
        });
    };
    subscription->notifications = &notifications_;
    subscription->tokens.push_back(
        notifications_.addObserver(runtime::notifications::kHistoryDidAppendRow,
                                   [read](const std::string&, const runtime::UserInfo&) { read(false); }));
    subscription->tokens.push_back(
        notifications_.addObserver(runtime::notifications::kHistoryStoreReplaced,
                                   [read](const std::string&, const runtime::UserInfo&) { read(true); }));
    read(true);
    return subscription;
}

}  // namespace orvel::homecards
