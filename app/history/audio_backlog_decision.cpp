/*
 * Counts the kept recordings for the backlog question and carries out the answer: the retention
 * choice goes to the settings, the deletions through the history writer.
 */
#include "app/history/audio_backlog_decision.h"

#include "app/runtime/settings_store.h"

namespace orvel::history {

AudioBacklogDecision::Survey AudioBacklogDecision::survey(const AudioRecordingStore& store) {
    Survey survey;
    const std::vector<RecordingEntry> entries = store.allRecordingsOldestFirst();
    for (const RecordingEntry& entry : entries) {
        ++survey.count;
        survey.bytes += entry.bytes;
    }
    // The listing is oldest first, so its front gives the date; without recordings it stays unset.
    if (!entries.empty()) survey.oldest = entries.front().created;
    return survey;
}

RecordingTally AudioBacklogDecision::apply(Answer answer, DictationHistoryWriter& writer,
                                           runtime::SettingsStore& defaults) {
    RecordingTally removed;
    // Keeping everything deletes nothing, so its tally stays as constructed.
    switch (answer) {
        case Answer::keepSevenDays:
            AudioRetention::set(AudioRetentionPreference::sevenDays, defaults);
            removed = writer.enforceAudioBudget(AudioRetentionPreference::sevenDays);
            break;
        case Answer::deleteAll:
            // The stored choice stays: later dictations keep following it.
            removed = writer.enforceAudioBudget(AudioRetentionPreference::off);
            break;
        case Answer::keepAll: AudioRetention::set(AudioRetentionPreference::forever, defaults); break;
    }
    // Set last, for each of the three answers.
    defaults.set(kAudioBacklogAnsweredKey, true);
    return removed;
}

}  // namespace orvel::history
