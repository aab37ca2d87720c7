#include "app/homecards/history_words_facts_source.h"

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
struct Subscription {
    std::function<void(HomeCardFacts)> receiver;
    runtime::NotificationCenter* notifications = nullptr;
    std::uint64_t token = 0;
    ~Subscription() {
        if (token) notifications->removeObserver(token);
    }
};
}  // namespace

std::shared_ptr<void> HistoryWordsFactsSource::subscribe(std::function<void(HomeCardFacts)> receiver) {
    auto subscription = std::make_shared<Subscription>();
    subscription->receiver = std::move(receiver);
    std::weak_ptr<Subscription> weak = subscription;
    auto store = store_;
    runtime::Executor* main = &main_;
    auto runRead = runRead_;
    auto read = [weak, store, main, runRead] {
        runRead([weak, store, main] {
            const auto samples = store->usageSamples();
            if (!samples) return;  // an unreadable store deals nothing new
            const HomeCardFacts facts{spokenWords(samples.value())};
            main->post([weak, facts] {
                if (auto s = weak.lock()) s->receiver(facts);
            });
        });
    };
    subscription->notifications = &notifications_;
    subscription->token = notifications_.addObserver(runtime::notifications::kHistoryDidAppendRow,
                                                     [read](const std::string&, const runtime::UserInfo&) { read(); });
    read();
    return subscription;
}

}  // namespace orvel::homecards
