// The Home page's figures over the history kept as running totals: counted whole once, then each
// load reads only the rows filed since, so neither a load's cost nor what is kept grows with the
// store. Callable from any thread; one update at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dictionary/vocabulary_usage_order.h"
#include "app/history/history_store.h"
#include "app/mainwindow/home_calendar.h"
#include "app/mainwindow/home_energy.h"
#include "app/mainwindow/home_usage.h"
#include "app/mainwindow/learned_stats.h"

namespace orvel::mainwindow {

class HomeUsageTotals {
public:
    struct Figures {
        HomeUsage usage;
        HomeEnergy::UncoveredAudio uncovered;
        LearnedStats::ScriptMixCounts scriptMix;
        dictionary::UsageCounts wordUses;  // lower-cased dictionary word -> texts that use it
    };

    HomeUsageTotals(CountScript countScript, HomeCalendar calendar);

    // The store was replaced: the next update counts it whole. Never waits for an update.
    void storeReplaced() { replaced_ = true; }
    // Brings the totals up to the store and answers the figures at `now`, the ledger's cutoff and
    // the dictionary's words (none: the words counted before); none when the store could not be
    // read, and the totals stay as they were.
    std::optional<Figures> update(const history::HomeUsageSource& store, runtime::WallTime now,
                                  const std::optional<runtime::WallTime>& energyCutoff,
                                  const std::optional<std::vector<std::string>>& dictionaryWords);

private:
    struct Tally {
        HomeUsageTally usage;
        HomeEnergy::UncoveredAudio uncovered;
        LearnedStats::ScriptMixCounts scriptMix;
        dictionary::UsageCounts wordUses;
    };
    struct Counted {
        Tally settled;  // every counted row but the newest
        // The newest counted row, at the time it counts on: its text may still change once, when a
        // late polish lands, so it is read again and added to the figures only when they are made.
        std::optional<std::pair<std::int64_t, history::HomeUsageSample>> newest;
        bool sawRowAhead = false;
    };
    struct Counting {
        std::optional<runtime::WallTime> cutoff;
        std::shared_ptr<const dictionary::VocabularyUsageCounter> counter;
    };
    enum class ReadOutcome { read, unreadable, newestGone };
    void add(Tally& tally, const history::HomeUsageSample& sample, const Counting& counting) const;
    // Reads the rows from `fromRowID` on into `counted`, whose newest row, when it has one, must be
    // the first read.
    ReadOutcome read(const history::HomeUsageSource& store, std::int64_t fromRowID, runtime::WallTime now,
                     const Counting& counting, Counted& counted) const;
    Figures figures(runtime::WallTime now) const;

    std::mutex mutex_;
    std::atomic<bool> replaced_ = false;
    CountScript countScript_;
    HomeCalendar calendar_;
    bool countedWhole_ = false;
    Counted counted_;
    Counting counting_;
    std::vector<std::string> words_;  // sorted
};

}  // namespace orvel::mainwindow
