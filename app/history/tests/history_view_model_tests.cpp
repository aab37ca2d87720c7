/*
 * Drives the history list's view model against a real SQLite file, with each asynchronous step
 * under the test's control. Store reads the model asks for wait in a queue, and its main-executor
 * work waits on a manual executor, so a test can stop between a request and its result. Rows are
 * inserted with plain SQL, so the model learns of them only when a test reloads, pages or merges.
 * The checks then look at the listed texts, the log lines and the search and offset of the page
 * reads.
 */
#include <gtest/gtest.h>

#include <deque>

#include "app/history/history_store_container.h"
#include "app/history/history_view_model.h"
#include "app/history/sqlite_history_store.h"
#include "app/history/tests/history_test_support.h"

namespace orvel::history {
namespace {

using namespace testing;

// The real reader, counting its page reads and their arguments.
class CountingStore final : public HistoryStore {
public:
    explicit CountingStore(fs::path file) : reader_(std::move(file)) {}
    HistoryResult<std::vector<HistoryEntry>> page(const std::string& search, std::int32_t offset,
                                                  std::int32_t limit) const override {
        // Noted before the read runs, so a page that fails is counted too; the first page without
        // a search appears as "@0".
        reads.push_back(search + "@" + std::to_string(offset));
        return reader_.page(search, offset, limit);
    }
    HistoryResult<std::optional<std::int64_t>> newestRowID() const override { return reader_.newestRowID(); }
    HistoryResult<std::vector<UsageRow>> usageRowsNewestFirst(std::int32_t o, std::int32_t l) const override {
        return reader_.usageRowsNewestFirst(o, l);
    }
    mutable std::vector<std::string> reads;

private:
    SQLiteHistoryStore reader_;
};

class HistoryViewModelTest : public ::testing::Test {
protected:
    HistoryViewModelTest() : file_(scratch_.path() / "default.store") {
        // Creates the table seed() inserts into; the container itself is dropped at once and the
        // model reads through its own store.
        EXPECT_TRUE(HistoryStoreContainer::open(file_).ok());
        store_ = std::make_shared<CountingStore>(file_);
        HistoryViewModel::Dependencies d;
        d.main = &main_;
        d.store = store_;
        d.runRead = [this](HistoryViewModel::Work work) { reads_.push_back(std::move(work)); };
        d.log = [this](const std::string& line) { log_.push_back(line); };
        d.notifications = &center_;
        model_ = HistoryViewModel::make(std::move(d));
    }
    // Rows "row 1" … "row n", oldest first, so the newest has the highest number.
    void seed(int count, int from = 1) {
        // The timestamp equals the row's number, so a later call with a higher `from`, such as
        // seed(2, 51) after seed(50), adds rows newer than those before.
        std::string sql = "BEGIN;";
        for (int i = from; i < from + count; ++i)
            sql += "INSERT INTO ZTRANSCRIPTION (ZTEXT, ZTIMESTAMP) VALUES ('row " + std::to_string(i) + "', " +
                   std::to_string(i) + ");";
        runSql(file_, sql + "COMMIT;");
    }
    // Runs the waiting store reads (as the worker thread would), then the main executor.
    void settle() {
        // Delivering a result on the main executor can queue another read, as a merge put off
        // during a load does, hence the outer loop until both are quiet.
        do {
            while (!reads_.empty()) {
                auto work = std::move(reads_.front());
                reads_.pop_front();
                work();
            }
            main_.runUntilIdle();
        } while (!reads_.empty());
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& entry : model_->entries()) out.push_back(entry.text);
        return out;
    }

    // Declared first, so the folder is deleted last, after the store reader using its file is
    // gone.
    ScratchFolder scratch_;
    fs::path file_;
    runtime::ManualExecutor main_;
    runtime::NotificationCenter center_;
    std::shared_ptr<CountingStore> store_;
    std::deque<HistoryViewModel::Work> reads_;
    std::vector<std::string> log_;
    // Declared last, so it is destroyed first: the model holds raw pointers to main_ and center_,
    // and its callbacks write to reads_ and log_.
    std::shared_ptr<HistoryViewModel> model_;
};

TEST_F(HistoryViewModelTest, TypingWithinTheDebounceMakesOneReadForTheWholeText) {
    seed(3);
    model_->setSearchText("r");
    main_.advance(std::chrono::milliseconds(80));
    model_->setSearchText("ro");
    main_.advance(std::chrono::milliseconds(80));
    model_->setSearchText("row");
    model_->setSearchText("row");  // unchanged: no new reload
    // Each change restarts the 200 ms wait. The last one came at 160 ms, so at 359 ms nothing may
    // be queued, and the read is due at 360 ms.
    main_.advance(std::chrono::milliseconds(199));
    EXPECT_TRUE(reads_.empty());
    main_.advance(std::chrono::milliseconds(1));
    settle();
    EXPECT_EQ(store_->reads, std::vector<std::string>{"row@0"});
    EXPECT_EQ(texts(), (std::vector<std::string>{"row 3", "row 2", "row 1"}));
    EXPECT_FALSE(model_->isLoading());
}

TEST_F(HistoryViewModelTest, FullAndShortPagesSetHasMoreAndTheMarginTriggersTheNextPage) {
    // One full page of 50, which leaves hasMore set, and a short one of 37, which clears it.
    seed(87);
    model_->scheduleReload(false);
    settle();
    ASSERT_EQ(model_->entries().size(), 50u);
    EXPECT_TRUE(model_->hasMore());
    // Index 39 lies just outside the margin and index 40 just inside: the last ten of 50 rows ask
    // for the next page. A read is queued during the call itself, so an empty queue here means
    // none was requested.
    model_->loadMoreIfNeeded(model_->entries()[39].id);
    model_->loadMoreIfNeeded(-5);  // not listed
    EXPECT_TRUE(reads_.empty());
    model_->loadMoreIfNeeded(model_->entries()[40].id);
    settle();
    EXPECT_EQ(store_->reads.back(), "@50");
    EXPECT_EQ(model_->entries().size(), 87u);
    EXPECT_FALSE(model_->hasMore());
    model_->loadMoreIfNeeded(model_->entries().back().id);
    EXPECT_TRUE(reads_.empty()) << "a short page ends the paging";
    EXPECT_EQ(texts().back(), "row 1");
}

TEST_F(HistoryViewModelTest, EmptyStoreAndMissingStore) {
    model_->scheduleReload(false);
    settle();
    EXPECT_TRUE(model_->entries().empty());
    EXPECT_FALSE(model_->hasMore());
    EXPECT_FALSE(model_->loadError());

    // With the file gone the next read must report an error rather than make a new empty store,
    // and the failure must still end the loading state.
    fs::remove(file_);
    model_->scheduleReload(false);
    settle();
    ASSERT_TRUE(model_->loadError());
    EXPECT_NE(model_->loadError()->find("Could not open the history store"), std::string::npos);
    EXPECT_TRUE(model_->entries().empty());
    EXPECT_FALSE(model_->isLoading());
}

TEST_F(HistoryViewModelTest, AReloadDropsTheStaleLoadMoreResult) {
    seed(60);
    model_->scheduleReload(false);
    settle();
    model_->loadMoreIfNeeded(model_->entries()[45].id);  // its read waits
    ASSERT_EQ(reads_.size(), 1u);
    // Unlike a merge, a reload does not wait for the running load: its read queues behind the one
    // for offset 50, whose rows 10 to 1 must not end up in the search's list.
    model_->setSearchText("row 5");  // row 5, row 50 … row 59
    main_.advance(std::chrono::milliseconds(200));
    ASSERT_EQ(reads_.size(), 2u);
    settle();
    EXPECT_EQ(texts().size(), 11u) << "only the search's rows, no appended page";
    EXPECT_FALSE(model_->isLoading());
}

TEST_F(HistoryViewModelTest, MergePutsFreshRowsOnTopAndLogsTheCounts) {
    seed(50);
    model_->scheduleReload(false);
    settle();
    seed(2, 51);
    // The newest page now holds rows 52 to 3. Of these 48 are already listed, so two go on top and
    // rows 2 and 1 keep their place at the end.
    model_->mergeNewRowsFromStore();
    settle();
    EXPECT_EQ(texts().size(), 52u);
    EXPECT_EQ(texts()[0], "row 52");
    EXPECT_EQ(texts()[1], "row 51");
    EXPECT_EQ(log_.back(), "history-live: merge +2 rows (page 50)");
    model_->mergeNewRowsFromStore();
    settle();
    EXPECT_EQ(log_.back(), "history-live: merge fetched 50, 0 fresh (already shown)");
}

// More than a page filed while the page was away: the catch-up cannot tell how many, so the list
// is read again and paging reaches every row.
TEST_F(HistoryViewModelTest, ACatchUpAfterMoreThanAPageLeavesNoGap) {
    seed(100);
    model_->scheduleReload(false);
    settle();
    model_->loadMoreIfNeeded(model_->entries().back().id);
    settle();
    ASSERT_EQ(texts().size(), 100u);
    // The newest page is now rows 160 to 111, none of them listed. Putting it on top of row 100
    // would lose rows 101 to 110, which is why row 105 is checked below.
    seed(60, 101);
    model_->mergeNewRowsFromStore();
    settle();
    // After the fresh first page, the offsets 50, 100 and 150 bring 50, 50 and 10 rows; the short
    // page ends the loop.
    while (model_->hasMore()) {
        model_->loadMoreIfNeeded(model_->entries().back().id);
        settle();
    }
    const auto shown = texts();
    EXPECT_EQ(shown.size(), 160u);
    EXPECT_EQ(shown.front(), "row 160");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "row 105"), 1) << "the rows between the pages are listed";
    EXPECT_EQ(shown.back(), "row 1");
}

TEST_F(HistoryViewModelTest, NotificationsReachSubscribersOnTheMainExecutor) {
    int events = 0;
    const auto token = model_->subscribeStoreEvents([&] { ++events; });
    center_.post(runtime::notifications::kHistoryDidAppendRow);
    EXPECT_EQ(log_.back(), "history-live: append notification received");
    EXPECT_EQ(events, 0) << "delivered on a later turn of the main executor";
    main_.runUntilIdle();
    EXPECT_EQ(events, 1);
    model_->unsubscribeStoreEvents(token);
    center_.post(runtime::notifications::kHistoryDidAppendRow);
    main_.runUntilIdle();
    EXPECT_EQ(events, 1);
    // No expectation follows: the post must simply not call into the destroyed model.
    model_.reset();  // the released model's observer is gone
    center_.post(runtime::notifications::kHistoryDidAppendRow);
    main_.runUntilIdle();
}

// A row filed during a page load: its merge is skipped while the load runs, and the next page reads
// at an offset the new row shifted.
TEST_F(HistoryViewModelTest, AMergeSkippedDuringALoadRunsAfterItAndTheShiftedPageAddsNoRepeat) {
    seed(80);
    model_->scheduleReload(false);
    settle();
    model_->loadMoreIfNeeded(model_->entries()[49].id);  // reads offset 50, still waiting
    // Shifts every offset by one: the waiting read at 50 now starts at row 31, already the last
    // one listed, and brings rows 31 to 1. Dropping the repeat leaves 80 rows, and the postponed
    // merge adds row 81.
    seed(1, 81);
    model_->mergeNewRowsFromStore();
    EXPECT_EQ(log_.back(), "history-live: merge skipped (busy: merging=false loading=true)");
    settle();
    const auto shown = texts();
    ASSERT_EQ(shown.size(), 81u);
    EXPECT_EQ(shown.front(), "row 81") << "the skipped merge ran once the load ended";
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "row 31"), 1) << "the shifted page repeats no row";
    EXPECT_EQ(shown.back(), "row 1");
    EXPECT_EQ(log_.back(), "history-live: merge +1 rows (page 50)");
}

TEST_F(HistoryViewModelTest, MergeUnderASearchBringsOnlyMatchingRows) {
    seed(3);
    model_->setSearchText("row 1");
    main_.advance(std::chrono::milliseconds(200));
    settle();
    seed(2, 10);  // row 10 matches, row 11 matches, … both contain "row 1"
    // The newest row of all, so it would head the list if the merge ignored the search.
    runSql(file_, "INSERT INTO ZTRANSCRIPTION (ZTEXT, ZTIMESTAMP) VALUES ('other', 99);");
    model_->mergeNewRowsFromStore();
    settle();
    EXPECT_EQ(texts(), (std::vector<std::string>{"row 11", "row 10", "row 1"}));
}

}  // namespace
}  // namespace orvel::history
