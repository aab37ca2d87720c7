// The facts the deck deals from: the words dictated so far over the history's landed texts, counted
// whole on a worker at subscription (and when the store is replaced under it), then kept as a running
// total that each filed row adds to; delivered on the main executor each time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/history/history_store.h"
#include "app/homecards/home_card_deck.h"
#include "app/runtime/executor.h"
#include "app/runtime/notification_center.h"

namespace orvel::homecards {

class HistoryWordsFactsSource final : public HomeCardFactsSource {
public:
    using Work = std::function<void()>;
    // `runRead` runs a read off the main executor (the page's worker); `notifications` tells of each
    // filed row, and outlives the source's subscriptions.
    HistoryWordsFactsSource(std::shared_ptr<history::HomeUsageSource> store, runtime::Executor& main,
                            runtime::NotificationCenter& notifications, std::function<void(Work)> runRead);
    std::shared_ptr<void> subscribe(std::function<void(HomeCardFacts)> receiver) override;

    static std::int64_t spokenWords(const std::vector<history::HomeUsageSample>& samples);

private:
    std::shared_ptr<history::HomeUsageSource> store_;
    runtime::Executor& main_;
    runtime::NotificationCenter& notifications_;
    std::function<void(Work)> runRead_;
};

}  // namespace orvel::homecards
