#include "app/history/audio_backlog_question.h"
#include "app/preferences/settings_keys.h"

namespace orvel::history {

using history::AudioBacklogDecision;

AudioBacklogQuestion::Result AudioBacklogQuestion::run(
    const history::AudioRecordingStore& store, runtime::SettingsStore& defaults,
    const std::function<std::shared_ptr<history::DictationHistoryWriter>()>& makeWriter, const Ask& ask,
    const runtime::DeliveryLogWriter& log) {
    if (preferences::SettingsKeys::boolValue(defaults, history::kAudioBacklogAnsweredKey))
        return Result::alreadyAnswered;
    if (defaults.hasStoredValue(history::kAudioRetentionDaysKey)) return Result::retentionChosen;
    const auto survey = AudioBacklogDecision::survey(store);
    if (survey.count == 0) return Result::nothingKept;

    auto writer = makeWriter();
    const auto preview = writer->retentionPreview(history::AudioRetentionPreference::sevenDays, false);
    const auto answer = ask(survey, preview);
    if (!answer) return Result::dismissed;
    if (*answer == Answer::deleteAll && !writer->hasStore()) {
        // Without the history store the recordings' rows cannot be updated with them; marking the
        // question answered would tell the next launch that the recordings are gone when they are not.
        log("history: backlog answer deferred, the history store did not open — the question comes again next launch");
        return Result::deferredStoreUnavailable;
    }
    AudioBacklogDecision::apply(*answer, *writer, defaults);
    return Result::applied;
}

}  // namespace orvel::history
