// Home's figures kept as running totals, on real store files, against the same figures counted over
// the whole history each time: as rows are filed, a late polish lands, the dictionary and the ledger
// change, a row is stamped ahead of the clock, the store is replaced and its newest row goes.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <random>

#include "app/dictionary/dictionary_store.h"
#include "app/history/history_store_container.h"
#include "app/history/sqlite_history_store.h"
#include "app/history/transcription.h"
#include "app/mainwindow/home_energy.h"
#include "app/mainwindow/home_view_model.h"
#include "testsupport/sqlite_file.h"

namespace orvel::mainwindow {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;
using engineclient::LocalComputeSample;

// Equality is memberwise, and the energy is compared as an exact double with no tolerance, so
// running totals and a whole count must arrive at the very same value. The two optionals also have
// to agree on being empty.
struct Shown {
    HomeUsage usage;
    std::optional<double> energy;
    std::optional<LearnedStats> learned;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints both sides of a failed comparison
// with it. It prints only part of the learned figures (not the composition or the rule count, for
// instance), so two values that print alike can still differ.
void PrintTo(const Shown& shown, std::ostream* out) {
    *out << "dictations " << shown.usage.dictationCount << ", words " << shown.usage.wordCount << ", seconds "
         << shown.usage.totalDuration << ", days " << shown.usage.activeDays << ", streak " << shown.usage.currentStreak
         << "/" << shown.usage.longestStreak << ", energy " << (shown.energy ? std::to_string(*shown.energy) : "none");
    if (shown.learned) {
        *out << ", learned " << shown.learned->wordCount << " mixed " << shown.learned->mixedCount << " top";
        for (const auto& word : shown.learned->topWords) *out << " " << word.word << "=" << word.uses;
    }
}

// One view model lives through a whole test while the files beneath it change. Loads wait in a
// queue and published results wait on a manual executor, so nothing moves until shown() drains
// both.
class HomeUsageTotalsTest : public ::testing::Test {
protected:
    // The order matters: the folder must exist before a store can be made in it, and the history
    // table before the readers and the test's own inserts use it. The fatal assertions sit in the
    // void helpers because GoogleTest's ASSERT macros cannot be used directly in a constructor;
    // one that fails there ends only that helper.
    HomeUsageTotalsTest()
        : folder_(fs::temp_directory_path() / ("orvel-home-totals-" + std::to_string(std::random_device{}()))),
          historyFile_(folder_ / "default.store"),
          dictionaryFile_(folder_ / "dictionary.store") {
        fs::create_directories(folder_);
        makeStore();
        history_ = std::make_shared<history::SQLiteHistoryStore>(historyFile_, main_.sharedClock());
        learned_ = std::make_shared<LiveLearnedDictionarySource>(dictionaryFile_);
        addWord("Kubernetes");
        addWord("北京");
        HomeViewModel::Dependencies d;
        d.main = &main_;
        // Queued rather than run, so a load happens only when shown() takes it off the queue.
        d.runLoad = [this](HomeViewModel::Work work) { loads_.push_back(std::move(work)); };
        d.usageSource = history_;
        // Read through the fixture at call time, so entries a step appends to ledger_ are seen by
        // a later load.
        d.localComputeSamples = [this] { return ledger_; };
        d.calendar = kCalendar;
        d.learnedSource = learned_;
        // One fixed kind for every word keeps the result independent of the spelling dictionaries
        // installed on the machine. countedWhole() fills in the same kind; change both together.
        d.classifyWord = [](const std::string&) { return LearnedWordKind::nameOrTerm; };
        // Keeps the model's callback so that a step can announce a replaced store by hand.
        d.watchHistoryReplaced = [this](std::function<void()> replaced) { replaced_ = std::move(replaced); };
        model_ = HomeViewModel::make(std::move(d));
    }
    ~HomeUsageTotalsTest() override { fs::remove_all(folder_); }

    // The opened container is dropped at the end of the statement; only the file it leaves behind
    // is wanted. The replacement step calls this again after deleting the old file.
    void makeStore() { ASSERT_TRUE(history::HistoryStoreContainer::open(historyFile_).ok()); }
    // Builds an SQL literal: no value becomes the bare word NULL, and a single quote is doubled,
    // so it's becomes 'it''s'.
    static std::string quoted(const std::optional<std::string>& text) {
        if (!text) return "NULL";
        std::string out = "'";
        for (char c : *text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    // Writes straight into the file, past the model, which can learn of the row only by reading
    // the store again. A negative age stamps the row ahead of the clock. A whole-file row has 0.5
    // as its enhancement duration and no model name; other rows have the reverse, no enhancement
    // duration and a model name.
    void file(const std::string& text, const std::optional<std::string>& enhanced, hours ago, double duration,
              bool wholeFile = false, const std::optional<std::string>& status = std::nullopt) {
        const double stamp = history::StoreTime::referenceSeconds(main_.clock().now() - ago);
        ASSERT_EQ(testsupport::execOnFile(
                      historyFile_,
                      "INSERT INTO ZTRANSCRIPTION (ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZDURATION, ZENHANCEMENTDURATION, "
                      "ZTRANSCRIPTIONMODELNAME, ZTRANSCRIPTIONSTATUS) VALUES (" +
                          quoted(text) + ", " + quoted(enhanced) + ", " + std::to_string(stamp) + ", " +
                          std::to_string(duration) + ", " + (wholeFile ? "0.5, NULL" : "NULL, 'model'") + ", " +
                          quoted(status) + ")"),
                  0);
    }
    void sql(const std::string& statement) { ASSERT_EQ(testsupport::execOnFile(historyFile_, statement), 0); }
    void addWord(const std::string& word) {
        auto store = dictionary::DictionaryStore::open(dictionaryFile_);
        ASSERT_TRUE(store);
        dictionary::VocabularyWord entry(word, main_.clock().now() - hours(24 * 40));
        ASSERT_TRUE(store.value()->insert(entry));
    }

    // What Home shows once the page loads.
    Shown shown() {
        // Three stages, in this order: loadUsage() queues the work, the loop runs it, and the
        // executor then delivers the results. Reading the model before the last stage would return
        // the earlier figures. Each item leaves the queue before it runs, so work that queues more
        // is still drained.
        model_->loadUsage();
        while (!loads_.empty()) {
            auto work = std::move(loads_.front());
            loads_.pop_front();
            work();
        }
        main_.runUntilIdle();
        return {model_->usage(), model_->energySavedWh(), model_->learned()};
    }
    // The same figures counted over every row of the history.
    Shown countedWhole() {
        // The reference side keeps nothing between calls: it reads all samples again and computes
        // usage, energy and learned words from them, with the same clock, calendar and ledger the
        // model was given.
        const runtime::WallTime now = main_.clock().now();
        const auto samples = history_->usageSamples();
        EXPECT_TRUE(samples.ok());
        std::vector<std::string> texts;
        for (const auto& sample : samples.value()) texts.push_back(sample.landedText);
        Shown whole{HomeUsageAggregator::make(samples.value(), &systemCountScript, kCalendar, now),
                    HomeEnergy::saved(samples.value(), ledger_), std::nullopt};
        if (auto snapshot = learned_->snapshot(texts))
            whole.learned = LearnedStats::make(
                *snapshot, std::vector<LearnedWordKind>(snapshot->words.size(), LearnedWordKind::nameOrTerm), texts,
                now, kCalendar);
        return whole;
    }

    // A zero offset puts day boundaries at UTC midnight, so streaks and active days do not depend
    // on the machine's time zone.
    const HomeCalendar kCalendar = HomeCalendar::fixedOffset(seconds(0));
    // Declaration order is initialisation order: folder_ must come first because both file paths
    // are built from it. model_ is declared last and so is released first, ahead of the queue,
    // ledger and executor its callbacks refer to.
    fs::path folder_, historyFile_, dictionaryFile_;
    runtime::ManualExecutor main_;
    std::deque<HomeViewModel::Work> loads_;
    std::vector<LocalComputeSample> ledger_;
    std::function<void()> replaced_;
    std::shared_ptr<history::SQLiteHistoryStore> history_;
    std::shared_ptr<LiveLearnedDictionarySource> learned_;
    std::shared_ptr<HomeViewModel> model_;
};

TEST_F(HomeUsageTotalsTest, HomeShowsWhatTheWholeHistoryCountsAsTheStoreChanges) {
    // The rows at 74, 50 and 26 hours are exactly a day apart and so fall on three consecutive
    // days. Those after them bring in the awkward cases: two statuses, a negative duration and a
    // row without a timestamp.
    file("hello world", std::nullopt, hours(74), 2.5);
    file("我在北京 with Kubernetes", std::nullopt, hours(50), 4, true);
    file("kubernetes rocks", "Kubernetes rocks!", hours(26), 3);
    file("lost words", std::nullopt, hours(25), 6, false, "failed");
    file("secret", std::nullopt, hours(25), 1, false, "passwordField");
    file("back in time", std::nullopt, hours(24), -1);
    sql("INSERT INTO ZTRANSCRIPTION (ZTEXT, ZDURATION) VALUES ('never stamped', 9)");
    // The steps build on each other and cannot be reordered freely: each starts from the store,
    // clock and totals the one before it left.
    const struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"counted whole", [] {}},
        {"two rows filed today",
         [&] {
             file("kubernetes again", std::nullopt, hours(1), 7);
             file("plain text", std::nullopt, hours(0), 2, true);
         }},
        {"a late polish changes the newest row",
         [&] {
             // Changes the row just filed as plain text. The row count and the highest key stay
             // the same, so only the content tells that something happened.
             sql("UPDATE ZTRANSCRIPTION SET ZENHANCEDTEXT = 'Kubernetes, plainly' WHERE Z_PK = "
                 "(SELECT MAX(Z_PK) FROM ZTRANSCRIPTION)");
         }},
        {"a word added to the dictionary", [&] { addWord("rocks"); }},
        {"the ledger begins",
         [&] {
             // Until now the ledger was empty. The history does not change in this step, yet the
             // energy for rows already counted may.
             LocalComputeSample sample;
             sample.date = main_.clock().now() - hours(25);
             sample.audioSeconds = 3;
             sample.path = "wholeFile";
             sample.engineCPUJoules = 20;
             ledger_.push_back(sample);
         }},
        {"a row stamped a day and more ahead of the clock, then one that is not",
         [&] {
             // This row is stamped 30 hours ahead and the next one at the present, so the higher
             // key carries the earlier time. The following step advances the clock 31 hours, which
             // puts this row one hour in the past.
             file("from the future", std::nullopt, hours(-30), 4);
             file("present again", std::nullopt, hours(0), 1);
         }},
        {"the clock passes the row that was ahead", [&] { main_.manualClock().advance(hours(31)); }},
        {"the store replaced by one of as many rows",
         [&] {
             // Counted before the file goes. Eleven rows have been filed by now, and the new store
             // gets as many, so the count alone cannot reveal the swap.
             const auto rows =
                 std::stoi(testsupport::firstValueOnFile(historyFile_, "SELECT COUNT(*) FROM ZTRANSCRIPTION"));
             fs::remove(historyFile_);
             // SQLite's write-ahead log and shared-memory files belong to the old database; a log
             // left behind could be taken for the new file's own.
             fs::remove(historyFile_.string() + "-wal");
             fs::remove(historyFile_.string() + "-shm");
             makeStore();
             // Row i is stamped i days back, so the last one inserted is the oldest by time. The
             // next step deletes by highest key and therefore removes that one, 240 hours old.
             for (int i = 0; i < rows; ++i) file("北京 " + std::to_string(i), std::nullopt, hours(24 * i), 1);
             ASSERT_TRUE(replaced_);
             replaced_();
         }},
        {"its newest row gone",
         [&] { sql("DELETE FROM ZTRANSCRIPTION WHERE Z_PK = (SELECT MAX(Z_PK) FROM ZTRANSCRIPTION)"); }},
        {"a row filed after", [&] { file("plain and simple", std::nullopt, hours(0), 2); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(shown(), countedWhole());
    }
    // Two empty results would also compare equal, so these checks make sure the steps compared
    // real figures.
    EXPECT_GT(model_->usage().dictationCount, 0);
    ASSERT_TRUE(model_->learned());
    EXPECT_FALSE(model_->learned()->topWords.empty());
}

TEST_F(HomeUsageTotalsTest, AnUnreadableStoreKeepsWhatWasShownAndIsCountedAgainOnceReadable) {
    file("Kubernetes everywhere", std::nullopt, hours(2), 3);
    const Shown before = shown();
    ASSERT_EQ(before.usage.dictationCount, 1);
    // A folder where the store's file was: nothing can be read from it.
    fs::rename(historyFile_, folder_ / "aside.store");
    fs::create_directory(historyFile_);
    // The failed load must leave usage, energy and learned words alike as they were.
    EXPECT_EQ(shown(), before);
    // The empty folder has to go first, since a file cannot be renamed over a directory.
    fs::remove(historyFile_);
    fs::rename(folder_ / "aside.store", historyFile_);
    file("北京 and Kubernetes", std::nullopt, hours(1), 2);
    const Shown after = shown();
    // Two means the first row was neither lost during the failure nor counted twice after it.
    EXPECT_EQ(after.usage.dictationCount, 2);
    EXPECT_EQ(after, countedWhole());
}

}  // namespace
}  // namespace orvel::mainwindow
