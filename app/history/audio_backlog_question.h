// The once-per-installation question about recordings already kept: asked only when there are
// any and the user never chose a retention period (a choice made, in this build or an older one, is
// never replaced), and answered for good only when the answer could be carried out.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/history/audio_backlog_decision.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/settings_store.h"

namespace orvel::history {

struct AudioBacklogQuestion {
    using Answer = history::AudioBacklogDecision::Answer;
    using Ask = std::function<std::optional<Answer>(const history::AudioBacklogDecision::Survey&,
                                                    const history::RecordingTally& sevenDayPreview)>;

    enum class Result { alreadyAnswered, retentionChosen, nothingKept, dismissed, applied, deferredStoreUnavailable };

    // `makeWriter` gives the short-lived history writer that carries out the answer.
    static Result run(const history::AudioRecordingStore& store, runtime::SettingsStore& defaults,
                      const std::function<std::shared_ptr<history::DictationHistoryWriter>()>& makeWriter,
                      const Ask& ask, const runtime::DeliveryLogWriter& log = runtime::systemDeliveryLogWriter());
};

}  // namespace orvel::history
