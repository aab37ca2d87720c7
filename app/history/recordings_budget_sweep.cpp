// The recordings budget of the history writer: the sweep that keeps the archive within the
// retention choice and the byte backstop, and the usage and preview figures for the settings.
#include <set>

#include "app/history/internal/audio_recording_budget.h"
#include "app/history/dictation_history_writer.h"
#include "app/store/file_url.h"

namespace orvel::history {

// Lists what may be deleted, in two passes: the rows' recordings first, then the archive's files
// that none of those rows claims. An entry with a null row is such an unclaimed file. With
// `healing`, dead references are cleared in the context's rows but not saved; `repaired` tells the
// caller that a save is due.
std::optional<DictationHistoryWriter::EvictionOrder> DictationHistoryWriter::evictionOrder(
    HistoryEditingContext& context, const KeptRecordings& kept, bool healing) {
    auto rows = context.fetchRowsWithAudioOldestFirst();
    if (!rows) {
        logger_.error("Could not read the rows that keep a recording; the recordings stay until the next cleanup: " +
                      rows.error().description);
        return std::nullopt;
    }
    std::vector<EvictionCandidate> rowCandidates;
    bool repaired = false;
    for (const TranscriptionRef& row : rows.value()) {
        // A kept row is passed over before healing, so its reference stays even if the file is
        // missing. Its path does not reach `referenced` either, so `kept.paths` has to hold it
        // too, or the file would be listed below as an orphan.
        if (row->id && kept.ids.count(*row->id)) continue;
        const std::optional<std::filesystem::path> url =
            row->audioFileURL ? store::FileURL::path(*row->audioFileURL) : std::nullopt;
        const std::optional<std::int64_t> bytes = url ? AudioRecordingStore::size(*url) : std::nullopt;
        if (url && bytes) {
            // A file without a readable creation date is aged by its row's timestamp.
            rowCandidates.push_back(
                {row, *url, *bytes, AudioRecordingStore::creationDate(*url).value_or(row->timestamp)});
        } else if (healing) {
            // The recording is gone (or the reference unreadable): the row stops pointing at it.
            row->audioFileURL.reset();
            repaired = true;
        }
    }

    // Both sides are standardized before comparing, so two spellings of one path do not turn a
    // row's recording into an orphan.
    std::set<std::string> referenced;
    for (const EvictionCandidate& candidate : rowCandidates) {
        referenced.insert(store::FileURL::standardized(candidate.url).string());
    }
    std::vector<EvictionCandidate> order;
    for (const RecordingEntry& entry : audio_.allRecordingsOldestFirst()) {
        const std::string path = store::FileURL::standardized(entry.url).string();
        if (referenced.count(path) || kept.paths.count(path)) continue;
        order.push_back({nullptr, entry.url, entry.bytes, entry.created});
    }
    // Orphans (files no row refers to) first, then the rows' recordings oldest first.
    order.insert(order.end(), rowCandidates.begin(), rowCandidates.end());
    return EvictionOrder{std::move(order), repaired};
}

// The budget sees sizes and dates alone and answers with positions. `facts` is built in the order
// of `candidates`, so position i means the same recording in both. Each chosen candidate is moved
// out, so a position must not come twice.
std::vector<DictationHistoryWriter::EvictionCandidate> DictationHistoryWriter::orderedForRetention(
    std::vector<EvictionCandidate> candidates, AudioRetentionPreference retention, runtime::WallTime at) const {
    std::vector<AudioRecordingBudget::Candidate> facts;
    facts.reserve(candidates.size());
    for (const EvictionCandidate& candidate : candidates) facts.push_back({candidate.bytes, candidate.created});
    std::vector<EvictionCandidate> ordered;
    ordered.reserve(candidates.size());
    for (const std::size_t i : AudioRecordingBudget::expiredFirst(facts, retention, at)) {
        ordered.push_back(std::move(candidates[i]));
    }
    return ordered;
}

// A count past the end stops at the last candidate. Sizes 10, 20 and 30 with a count of 2 give 2
// recordings and 30 bytes.
RecordingTally DictationHistoryWriter::tally(const std::vector<EvictionCandidate>& candidates, std::size_t count) {
    RecordingTally result;
    for (std::size_t i = 0; i < count && i < candidates.size(); ++i) {
        ++result.count;
        result.bytes += candidates[i].bytes;
    }
    return result;
}

namespace {
// The answer is the length of a run from the front, not a set of positions, so the candidates must
// already be in the order orderedForRetention gives them.
std::size_t evictionCountFor(const auto& candidates, AudioRetentionPreference retention, runtime::WallTime at) {
    std::vector<AudioRecordingBudget::Candidate> facts;
    facts.reserve(candidates.size());
    for (const auto& candidate : candidates) facts.push_back({candidate.bytes, candidate.created});
    return AudioRecordingBudget::evictionCount(facts, retention, AudioRecordingBudget::kBackstopBytes, at);
}
}  // namespace

// Deletes the front of the ordered candidates, clears the references of the rows that lost their
// file, and saves once at the end. The tally holds what was really deleted, so it can be smaller
// than the planned count.
RecordingTally DictationHistoryWriter::enforceAudioBudget(HistoryEditingContext& context, const KeptRecordings& kept,
                                                          std::optional<AudioRetentionPreference> retention) {
    // Unread rows would make every recording look like an orphan: sweep nothing rather than guess.
    std::optional<EvictionOrder> order = evictionOrder(context, kept, true);
    if (!order) return {};
    auto& [candidates, repaired] = *order;
    // Without an explicit choice the setting is asked for now, so a delayed sweep follows the
    // choice in force when it runs, not when it was scheduled.
    const AudioRetentionPreference choice = retention ? *retention : retention_();
    // One instant serves both the ordering and the count; with two readings a recording could
    // expire in between and the count would no longer fit the order.
    const runtime::WallTime at = now();
    candidates = orderedForRetention(std::move(candidates), choice, at);
    const std::size_t count = evictionCountFor(candidates, choice, at);
    // Healed references still need the save below, even when nothing is to be evicted.
    if (count == 0 && !repaired) return {};

    RecordingTally evicted;
    bool cleared = false;
    for (std::size_t i = 0; i < count; ++i) {
        EvictionCandidate& candidate = candidates[i];
        if (!audio_.deleteRecording(candidate.url)) continue;  // the archive logs its own refusals
        if (candidate.row) {
            // Cleared only after the file is gone: a refused deletion leaves the row pointing at a
            // recording that still exists.
            candidate.row->audioFileURL.reset();
            cleared = true;
        }
        ++evicted.count;
        evicted.bytes += candidate.bytes;
    }
    if (evicted.count > 0) {
        std::int64_t left = 0;
        for (std::size_t i = count; i < candidates.size(); ++i) left += candidates[i].bytes;
        logger_.notice("audio budget evicted " + std::to_string(evicted.count) + " recording(s), " +
                       std::to_string(evicted.bytes) + " bytes — " + std::to_string(left) + " of " +
                       std::to_string(kBackstopBytes) + " bytes left in the archive");
    }
    if (repaired || cleared) {
        // The files are already deleted, so a failed save cannot undo the sweep. A later healing
        // pass finds the references without a file and clears them again.
        if (auto saved = context.save(); !saved) {
            logger_.error("Could not update the audio references after a cleanup: " + saved.error().description);
        }
    }
    return evicted;
}

// Without a container there are no rows to tell a referenced file from an orphan, so nothing is
// deleted. The empty kept list spares nothing beyond what the budget allows.
RecordingTally DictationHistoryWriter::enforceAudioBudget(AudioRetentionPreference retention) {
    if (!container_) return {};
    auto context = container_->makeContext();
    return enforceAudioBudget(*context, KeptRecordings(), retention);
}

// Counts files in the archive's two listings, not rows, so orphans and unfinished recordings are
// included and no store is needed.
RecordingTally DictationHistoryWriter::recordingUsage() const {
    RecordingTally usage;
    for (const auto& listing : {audio_.allRecordingsOldestFirst(), audio_.allUnfinishedOldestFirst()}) {
        for (const RecordingEntry& entry : listing) {
            ++usage.count;
            usage.bytes += entry.bytes;
        }
    }
    return usage;
}

// Counts the same kind of plan that carryOut takes and deletes no file. With `includingUnfinished`
// it still refreshes `stagedInFlight_`, as building the plan does.
RecordingTally DictationHistoryWriter::retentionPreview(AudioRetentionPreference retention, bool includingUnfinished) {
    return retentionPlan(retention, includingUnfinished).tally();
}

RecordingTally DictationHistoryWriter::RetentionPlan::tally() const {
    RecordingTally total;
    for (const Item& item : items) {
        ++total.count;
        total.bytes += item.bytes;
    }
    return total;
}

// Gathers the unfinished recordings first, then the archive's share, without deleting or healing
// anything. If there is no container or its rows cannot be read, the plan keeps just the
// unfinished part.
DictationHistoryWriter::RetentionPlan DictationHistoryWriter::retentionPlan(AudioRetentionPreference retention,
                                                                            bool includingUnfinished) {
    const runtime::WallTime at = now();
    RetentionPlan plan;
    plan.retention = retention;
    if (includingUnfinished) {
        std::set<std::string> stillStaged;
        for (const RecordingDeletion& deletion : audio_.unfinishedDeletions(retention, at)) {
            const std::string path = store::FileURL::standardized(deletion.url).string();
            // Until its row is filed, a dictation's staged audio is its only copy.
            if (stagedInFlight_.count(path)) {
                stillStaged.insert(path);
                continue;
            }
            plan.items.push_back({deletion.url, deletion.bytes, std::nullopt});
        }
        // The loop above saw just the recordings due for deletion. A staged one not yet due must
        // be noted here, or it would drop out of `stagedInFlight_` and a later plan could delete
        // it before its row is filed.
        for (const RecordingEntry& entry : audio_.allUnfinishedOldestFirst()) {
            const std::string path = store::FileURL::standardized(entry.url).string();
            if (stagedInFlight_.count(path)) stillStaged.insert(path);
        }
        stagedInFlight_ = std::move(stillStaged);  // settled ones are gone from disk
    }
    if (!container_) return plan;
    auto context = container_->makeContext();
    std::optional<EvictionOrder> order = evictionOrder(*context, KeptRecordings(), false);
    if (!order) return plan;
    std::vector<EvictionCandidate> candidates = orderedForRetention(std::move(order->candidates), retention, at);
    const std::size_t count = evictionCountFor(candidates, retention, at);
    for (std::size_t i = 0; i < count && i < candidates.size(); ++i) {
        const EvictionCandidate& candidate = candidates[i];
        // The plan carries the row's id, not the row, because carryOut works in a context of its
        // own. An orphan has no id.
        plan.items.push_back(
            {candidate.url, candidate.bytes, candidate.row ? candidate.row->id : std::optional<runtime::Uuid>()});
    }
    return plan;
}

// Works through a plan that may have aged since it was made, so it looks again at both file and
// row. Without a container the files are still deleted and no reference is touched.
RecordingTally DictationHistoryWriter::carryOut(const RetentionPlan& plan) {
    std::shared_ptr<HistoryEditingContext> context = container_ ? container_->makeContext() : nullptr;
    RecordingTally deleted;
    bool cleared = false;
    for (const RetentionPlan::Item& item : plan.items) {
        // A file that vanished since planning is not counted, and its row's reference is left for
        // a healing sweep.
        if (!AudioRecordingStore::size(item.url)) continue;  // already gone
        if (!audio_.deleteRecording(item.url)) continue;     // the archive logs its own refusals
        ++deleted.count;
        deleted.bytes += item.bytes;
        if (!item.rowID || !context) continue;
        // The rows are read afresh and their path compared, so a row that has since come to point
        // at another recording keeps its reference.
        auto rows = context->fetchRows(*item.rowID);
        if (!rows) continue;
        const std::string path = store::FileURL::standardized(item.url).string();
        for (const TranscriptionRef& row : rows.value()) {
            const auto url = row->audioFileURL ? store::FileURL::path(*row->audioFileURL) : std::nullopt;
            if (url && store::FileURL::standardized(*url).string() == path) {
                row->audioFileURL.reset();
                cleared = true;
            }
        }
    }
    if (cleared) {
        if (auto saved = context->save(); !saved) {
            logger_.error("Could not update the audio references after a retention change: " +
                          saved.error().description);
        }
    }
    if (deleted.count > 0) {
        logger_.notice("retention change deleted " + std::to_string(deleted.count) + " recording(s), " +
                       std::to_string(deleted.bytes) + " bytes");
    }
    return deleted;
}

void DictationHistoryWriter::scheduleBudgetSweep(runtime::Seconds delay, std::shared_ptr<HistoryEditingContext> context,
                                                 KeptRecordings kept) {
    // A cancelled sweep never took its list, so the kept recordings are merged before cancelling.
    // With a delay of 5 s, filings at 0 s and 2 s give one sweep at 7 s that spares both.
    keptAwaitingSweep_.formUnion(kept);
    pendingBudgetSweep_.cancel();
    std::weak_ptr<int> alive = lifetime_;
    // A burst of filings ends in one sweep, the delay after the last; it spares every recording
    // filed during the burst.
    pendingBudgetSweep_ = executor_->postAfter(delay, [this, alive, context] {
        // The task holds a bare `this`, so the token must be tested before any member is touched:
        // once it has expired, the writer is gone.
        if (alive.expired()) return;
        KeptRecordings taken = std::move(keptAwaitingSweep_);
        // A moved-from value has no promised content; the fresh one makes the next burst start
        // with nothing kept.
        keptAwaitingSweep_ = KeptRecordings();
        enforceAudioBudget(*context, taken, std::nullopt);
        // Sent after the sweep even when nothing was evicted.
        postDidAppendRow();
    });
}

}  // namespace orvel::history
