/*
 * Keeps the usage totals over the history and brings them up to date from the newest counted row
 * on. update() chooses between that short read and a whole count, lets read() work on a copy or a
 * fresh Counted, and replaces the members once the read has succeeded. The newest row stays out of
 * the settled sums, and figures() adds it to a copy. All of this runs under the mutex, while
 * storeReplaced() touches just the atomic flag.
 */
#include "app/mainwindow/home_usage_totals.h"

#include <algorithm>

namespace orvel::mainwindow {

using history::HomeUsageSample;

HomeUsageTotals::HomeUsageTotals(CountScript countScript, HomeCalendar calendar)
    : countScript_(std::move(countScript)), calendar_(std::move(calendar)) {
    // Matches the empty words_, so a first update without dictionary words already has a counter
    // to use.
    counting_.counter = std::make_shared<dictionary::VocabularyUsageCounter>(std::vector<std::string>{});
}

void HomeUsageTotals::add(Tally& tally, const HomeUsageSample& sample, const Counting& counting) const {
    tally.usage.add(sample, countScript_, calendar_);
    tally.uncovered.add(sample, counting.cutoff);
    tally.scriptMix.add(sample.landedText);
    counting.counter->add(sample.landedText, tally.wordUses);
}

HomeUsageTotals::ReadOutcome HomeUsageTotals::read(const history::HomeUsageSource& store, std::int64_t fromRowID,
                                                   runtime::WallTime now, const Counting& counting,
                                                   Counted& counted) const {
    std::optional<std::int64_t> readAgain;
    // The newest row comes out here and has to be the first one the store delivers; otherwise the
    // settled sums rest on rows that may have changed.
    if (counted.newest) {
        readAgain = counted.newest->first;
        counted.newest.reset();
    }
    bool first = true, gone = false;
    // Settles the previous newest row before the new one takes its place: after rows 7, 8 and 9,
    // the first two are settled and 9 is the newest.
    auto take = [&](std::int64_t rowID, const HomeUsageSample& sample) {
        if (counted.newest) add(counted.settled, counted.newest->second, counting);
        counted.newest.emplace(rowID, sample);
    };
    // A row stamped after now was filed while the clock ran ahead: it counts at the time of the next
    // row not ahead, or now, as the history's pages place it.
    std::vector<std::pair<std::int64_t, HomeUsageSample>> ahead;
    const auto visited = store.visitUsageSamples(fromRowID, [&](std::int64_t rowID, const HomeUsageSample& sample) {
        if (gone) return;
        if (first) {
            first = false;
            if (readAgain && rowID != *readAgain) {
                gone = true;
                return;
            }
        }
        if (sample.timestamp > now) {
            counted.sawRowAhead = true;
            ahead.emplace_back(rowID, sample);
            return;
        }
        // The held rows precede this one in row order, so they are taken first. With now at 12:00,
        // a row stamped 12:30 followed by one stamped 11:50 counts at 11:50.
        for (auto& [aheadID, aheadSample] : ahead) {
            aheadSample.timestamp = sample.timestamp;
            take(aheadID, aheadSample);
        }
        ahead.clear();
        take(rowID, sample);
    });
    if (!visited) return ReadOutcome::unreadable;
    // first is still true when no row was visited at all.
    if (readAgain && (first || gone)) return ReadOutcome::newestGone;
    for (auto& [aheadID, aheadSample] : ahead) {
        aheadSample.timestamp = now;
        take(aheadID, aheadSample);
    }
    return ReadOutcome::read;
}

HomeUsageTotals::Figures HomeUsageTotals::figures(runtime::WallTime now) const {
    // Works on a copy: adding the newest row to the settled sums themselves would count it again
    // at the next call.
    Tally tally = counted_.settled;
    if (counted_.newest) add(tally, counted_.newest->second, counting_);
    return Figures{tally.usage.usage(calendar_, now), tally.uncovered, tally.scriptMix, std::move(tally.wordUses)};
}

std::optional<HomeUsageTotals::Figures> HomeUsageTotals::update(
    const history::HomeUsageSource& store, runtime::WallTime now, const std::optional<runtime::WallTime>& energyCutoff,
    const std::optional<std::vector<std::string>>& dictionaryWords) {
    std::lock_guard lock(mutex_);
    // Reads and clears the flag in one step, so a replacement during the read below sets it again
    // for the next update. If the whole count fails, countedWhole_ stays false and the next update
    // tries it again.
    if (replaced_.exchange(false)) countedWhole_ = false;
    std::vector<std::string> words = dictionaryWords.value_or(words_);
    // Sorted so that a mere change of order in the dictionary does not force a whole count.
    std::sort(words.begin(), words.end());
    // A row ahead of the clock moves as the clock catches up, and a new cutoff or word list changes
    // what every row adds: each is counted whole again.
    const bool whole = !countedWhole_ || counted_.sawRowAhead || energyCutoff != counting_.cutoff || words != words_;
    if (!whole && counted_.newest) {
        // read() changes its target as it goes; the copy keeps counted_ intact if the store fails
        // halfway.
        Counted next = counted_;
        const std::int64_t from = next.newest->first;
        switch (read(store, from, now, counting_, next)) {
            case ReadOutcome::read: counted_ = std::move(next); return figures(now);
            case ReadOutcome::unreadable: return std::nullopt;
            case ReadOutcome::newestGone: break;  // the store changed under the totals
        }
    }
    // A new cutoff alone keeps the counter, as that depends on the words.
    Counting counting{energyCutoff, counting_.counter};
    if (words != words_ || !counting.counter)
        counting.counter = std::make_shared<dictionary::VocabularyUsageCounter>(words);
    Counted fresh;
    if (read(store, 0, now, counting, fresh) != ReadOutcome::read) return std::nullopt;
    counted_ = std::move(fresh);
    counting_ = std::move(counting);
    words_ = std::move(words);
    countedWhole_ = true;
    return figures(now);
}

}  // namespace orvel::mainwindow
