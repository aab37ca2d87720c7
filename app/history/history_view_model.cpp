/*
 * Keeps the History page's list in step with the store through three kinds of read: a reload that
 * replaces the list, a further page that is appended, and a merge that puts new rows on top. Reads
 * go through runRead and post their results back to the main executor, where the list and its
 * flags change. No lock guards that state, so the public methods belong on the main executor too.
 * A generation number tells a current load from an overtaken one, and a merge refused while
 * something else runs is remembered and made up for later.
 */
#include "app/history/history_view_model.h"

#include <unordered_set>

#include "app/runtime/notification_center.h"

namespace orvel::history {

// Registration happens here and not in the constructor because the callback needs a weak pointer,
// which exists only once a shared_ptr owns the model. The weak pointer keeps a pending
// notification from prolonging the model's life.
std::shared_ptr<HistoryViewModel> HistoryViewModel::make(Dependencies dependencies) {
    auto model = std::shared_ptr<HistoryViewModel>(new HistoryViewModel(std::move(dependencies)));
    std::weak_ptr<HistoryViewModel> weak = model;
    runtime::NotificationCenter* center = model->d_.notifications;
    runtime::Executor* main = model->d_.main;
    auto log = model->d_.log;
    // Runs on the posting thread: only a log line here, the rest hops to the main executor.
    model->observerToken_ = center->addObserver(
        runtime::notifications::kHistoryDidAppendRow, [weak, main, log](const std::string&, const runtime::UserInfo&) {
            if (log) log("history-live: append notification received");
            main->post([weak] {
                auto self = weak.lock();
                if (!self) return;
                auto subscribers = self->subscribers_;  // a subscriber may unsubscribe while called
                // The copy keeps the loop valid while the map changes, and the token check skips a
                // subscriber removed by an earlier one. One added during the pass first hears the
                // next notification.
                for (auto& [token, subscriber] : subscribers)
                    if (self->subscribers_.count(token)) subscriber();
            });
        });
    return model;
}

HistoryViewModel::HistoryViewModel(Dependencies dependencies) : d_(std::move(dependencies)) {
    // Without a runner the read happens on the calling thread, though its result is still posted
    // to the main executor.
    if (!d_.runRead) d_.runRead = [](Work work) { work(); };
}

HistoryViewModel::~HistoryViewModel() {
    debounceTimer_.cancel();
    if (observerToken_) d_.notifications->removeObserver(*observerToken_);
}

void HistoryViewModel::log(const std::string& line) const {
    if (d_.log) d_.log(line);
}

void HistoryViewModel::changed() {
    if (observer_) observer_();
}

void HistoryViewModel::setSearchText(const std::string& text) {
    if (text == searchText_) return;
    searchText_ = text;
    changed();
    scheduleReload(true);
}

// Raising the generation makes each load already on its way stale. The query is captured now, and
// reloadPending_ holds off merges from here, through the debounce, until the replacing load lands.
void HistoryViewModel::scheduleReload(bool debounce) {
    debounceTimer_.cancel();
    loadMoreRunning_ = false;  // its result, if it comes, belongs to an older generation
    const std::uint64_t generation = ++generation_;
    reloadPending_ = true;
    const std::string query = searchText_;
    if (!debounce) {
        loadPage(query, 0, generation, true);
        return;
    }
    std::weak_ptr<HistoryViewModel> weak = weak_from_this();
    debounceTimer_ = d_.main->postAfter(d_.searchDebounce, [weak, query, generation] {
        auto self = weak.lock();
        // Covers a timer callback that still runs after a newer reload: if quick typing schedules
        // generations 5, 6 and 7, only 7 gets to read.
        if (!self || generation != self->generation_) return;
        self->loadPage(query, 0, generation, true);
    });
}

// Runs one page read for a reload or a further page. inFlight_ counts overtaken loads too, so
// isLoading() stays true until the last of them has come back.
void HistoryViewModel::loadPage(std::string query, std::int32_t offset, std::uint64_t generation, bool replace) {
    ++inFlight_;
    changed();
    std::weak_ptr<HistoryViewModel> weak = weak_from_this();
    auto store = d_.store;
    runtime::Executor* main = d_.main;
    const std::int32_t limit = d_.pageSize;
    d_.runRead([weak, store, main, query = std::move(query), offset, limit, generation, replace] {
        // Held by a shared_ptr so that handing the result to the main executor does not copy the
        // rows.
        auto result = std::make_shared<HistoryResult<std::vector<HistoryEntry>>>(store->page(query, offset, limit));
        main->post([weak, result, generation, replace, limit] {
            auto self = weak.lock();
            if (!self) return;
            // Lowered before the generation check, since an overtaken load has ended as well;
            // skipping it would leave the model loading forever.
            --self->inFlight_;
            const bool current = generation == self->generation_;
            if (current) {
                if (result->ok()) {
                    auto& rows = result->value();
                    self->loadError_.reset();
                    // A full page suggests more. With a page size of 50, 50 rows keep hasMore_
                    // true and 49 clear it; a store of exactly 50 rows costs one further, empty
                    // read.
                    self->hasMore_ = static_cast<std::int32_t>(rows.size()) == limit;
                    if (replace) {
                        self->entries_ = std::move(rows);
                    } else {
                        // Rows filed since the list was read shift the store's offsets: the page can
                        // start with rows already listed.
                        std::unordered_set<std::int64_t> listed;
                        // For example, with 50 rows listed and 3 filed since, the page at offset
                        // 50 starts with 3 listed rows, and 47 of its 50 are added.
                        listed.reserve(self->entries_.size());
                        for (const auto& entry : self->entries_) listed.insert(entry.id);
                        for (auto& row : rows)
                            if (!listed.count(row.id)) self->entries_.push_back(std::move(row));
                    }
                } else {
                    self->loadError_ = result->error().description();
                    // A failed reload empties the list, as its rows may belong to another search.
                    // A failed further page keeps what is shown and leaves hasMore_ set, so
                    // scrolling can ask again.
                    if (replace) self->entries_.clear();
                }
                if (replace)
                    self->reloadPending_ = false;
                else
                    self->loadMoreRunning_ = false;
            }
            self->loadEnded();
        });
    });
}

// Ends both loads and merges. Its condition mirrors the refusals in mergeNewRowsFromStore(), so a
// merge started here is not turned away again, and several skipped merges become one.
void HistoryViewModel::loadEnded() {
    changed();
    // A merge refused while this load ran is owed now.
    if (mergeSkipped_ && inFlight_ == 0 && !reloadPending_ && !loadMoreRunning_ && !isMerging_) {
        mergeSkipped_ = false;
        mergeNewRowsFromStore();
    }
}

// An id that is no longer listed is ignored, as the row may have gone with a reload.
void HistoryViewModel::loadMoreIfNeeded(std::int64_t entryID) {
    if (!hasMore_ || isLoading() || loadMoreRunning_) return;
    std::size_t position = 0;
    while (position < entries_.size() && entries_[position].id != entryID) ++position;
    if (position == entries_.size()) return;
    // With 50 entries and a margin of 10, positions 40 to 49 load the next page and 39 does not.
    // The signed casts matter for short lists: 5 - 10 must be -5, not a huge unsigned number.
    if (static_cast<std::int64_t>(position) <
        static_cast<std::int64_t>(entries_.size()) - static_cast<std::int64_t>(d_.prefetchMargin))
        return;
    loadMoreRunning_ = true;
    // Uses the current generation without raising it, so a later reload overtakes this page. The
    // list's length is the offset, which counts merged rows too: 50 listed plus 2 merged reads
    // from 52.
    loadPage(searchText_, static_cast<std::int32_t>(entries_.size()), generation_, false);
}

void HistoryViewModel::mergeNewRowsFromStore() {
    if (isMerging_ || isLoading() || reloadPending_ || loadMoreRunning_) {
        log(std::string("history-live: merge skipped (busy: merging=") + (isMerging_ ? "true" : "false") +
            " loading=" + (isLoading() ? "true" : "false") + ")");
        mergeSkipped_ = true;
        return;
    }
    isMerging_ = true;
    std::weak_ptr<HistoryViewModel> weak = weak_from_this();
    auto store = d_.store;
    runtime::Executor* main = d_.main;
    const std::string query = searchText_;
    const std::int32_t limit = d_.pageSize;
    d_.runRead([weak, store, main, query, limit] {
        auto result = std::make_shared<HistoryResult<std::vector<HistoryEntry>>>(store->page(query, 0, limit));
        main->post([weak, result, query] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared ahead of each loadEnded() below, which would otherwise hold back a merge
            // that was skipped meanwhile.
            self->isMerging_ = false;
            // A failed merge is left to the next notification; a search changed meanwhile is the
            // reload's to fill.
            if (!result->ok() || query != self->searchText_) {
                self->loadEnded();
                return;
            }
            const auto& rows = result->value();
            std::unordered_set<std::int64_t> listed;
            for (const auto& entry : self->entries_) listed.insert(entry.id);
            std::vector<HistoryEntry> fresh;
            for (const auto& row : rows)
                if (!listed.count(row.id)) fresh.push_back(row);
            // A full page of fresh rows may hide more between it and the listed rows: the gap
            // would never page in, so the list is read again from the top.
            if (!rows.empty() && fresh.size() == rows.size() &&
                static_cast<std::int32_t>(rows.size()) == self->d_.pageSize) {
                // With a page size of 50, 50 unlisted rows out of 50 lead here. A shorter page is
                // the query's whole result, so 30 new rows out of 30 can be merged without a gap.
                self->log("history-live: merge found a full page of fresh rows, reloading");
                self->scheduleReload(false);
                // The reload has just set reloadPending_, so this tells the observer while a
                // skipped merge waits for the reload to finish.
                self->loadEnded();
                return;
            }
            if (fresh.empty()) {
                self->log("history-live: merge fetched " + std::to_string(rows.size()) + ", 0 fresh (already shown)");
            } else {
                self->log("history-live: merge +" + std::to_string(fresh.size()) + " rows (page " +
                          std::to_string(rows.size()) + ")");
                // The fresh rows keep the store's order and the listed ones follow, so the newest
                // stay on top.
                fresh.insert(fresh.end(), std::make_move_iterator(self->entries_.begin()),
                             std::make_move_iterator(self->entries_.end()));
                self->entries_ = std::move(fresh);
            }
            self->loadEnded();
        });
    });
}

// Tokens count up and are not reused, so a stale token cannot remove a later subscriber; erasing
// an unknown one does nothing.
std::uint64_t HistoryViewModel::subscribeStoreEvents(std::function<void()> subscriber) {
    const std::uint64_t token = nextSubscriber_++;
    subscribers_[token] = std::move(subscriber);
    return token;
}

void HistoryViewModel::unsubscribeStoreEvents(std::uint64_t token) { subscribers_.erase(token); }

}  // namespace orvel::history
