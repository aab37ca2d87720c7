// The state behind the History page: the filed dictations, newest first, read page by page as the
// user scrolls, narrowed by the search text, and kept current while the page is open by merging
// the rows the history writers file. Every store read runs off the UI thread; results are applied on
// the main executor, and a load that a newer reload overtook leaves the list alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/history/history_store.h"
#include "app/runtime/executor.h"

namespace orvel::runtime {
class NotificationCenter;
}

namespace orvel::history {

class HistoryViewModel : public std::enable_shared_from_this<HistoryViewModel> {
public:
    using Work = std::function<void()>;
    struct Dependencies {
        runtime::Executor* main = nullptr;
        std::shared_ptr<const HistoryStore> store;
        // Runs one store read off the UI thread.
        std::function<void(Work)> runRead;
        std::int32_t pageSize = 50;
        std::int32_t prefetchMargin = 10;
        std::chrono::nanoseconds searchDebounce = std::chrono::milliseconds(200);
        std::function<void(const std::string&)> log;
        runtime::NotificationCenter* notifications = nullptr;  // where filings are told; required
    };

    static std::shared_ptr<HistoryViewModel> make(Dependencies dependencies);
    ~HistoryViewModel();
    HistoryViewModel(const HistoryViewModel&) = delete;
    HistoryViewModel& operator=(const HistoryViewModel&) = delete;

    const std::string& searchText() const { return searchText_; }
    // A changed text reloads after the debounce; the same text does nothing.
    void setSearchText(const std::string& text);
    const std::vector<HistoryEntry>& entries() const { return entries_; }
    bool isLoading() const { return inFlight_ > 0; }
    const std::optional<std::string>& loadError() const { return loadError_; }
    bool hasMore() const { return hasMore_; }
    bool hasPendingReload() const { return reloadPending_; }

    // Loads the first page for the current search text, replacing the list.
    void scheduleReload(bool debounce);
    // Called as each row appears; reads the next page when the row is near the end.
    void loadMoreIfNeeded(std::int64_t entryID);
    // Reads the first page again and puts the rows not yet listed on top.
    void mergeNewRowsFromStore();

    // Called on the main executor after any published change.
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }
    // One call per "orvel.history.didAppendRow" received, on the main executor, while subscribed.
    std::uint64_t subscribeStoreEvents(std::function<void()> subscriber);
    void unsubscribeStoreEvents(std::uint64_t token);

private:
    explicit HistoryViewModel(Dependencies dependencies);
    void loadPage(std::string query, std::int32_t offset, std::uint64_t generation, bool replace);
    void loadEnded();
    void changed();
    void log(const std::string& line) const;

    Dependencies d_;
    std::string searchText_;
    std::vector<HistoryEntry> entries_;
    std::optional<std::string> loadError_;
    bool hasMore_ = true;
    int inFlight_ = 0;
    std::uint64_t generation_ = 0;
    bool reloadPending_ = false;
    runtime::TaskHandle debounceTimer_;
    bool loadMoreRunning_ = false;
    bool isMerging_ = false;
    bool mergeSkipped_ = false;
    std::map<std::uint64_t, std::function<void()>> subscribers_;
    std::uint64_t nextSubscriber_ = 1;
    std::optional<std::uint64_t> observerToken_;
    std::function<void()> observer_;
};

}  // namespace orvel::history
