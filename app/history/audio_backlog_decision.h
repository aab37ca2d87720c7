// The one-time question about recordings already on disk: the facts for it (how many, how many
// bytes, since when) and carrying out the user's answer through a history writer.
#pragma once

#include <cstdint>
#include <optional>

#include "app/history/audio_recording_store.h"
#include "app/history/dictation_history_writer.h"

namespace orvel::runtime {
class SettingsStore;
}

namespace orvel::history {

inline constexpr const char* kAudioBacklogAnsweredKey = "shell.audioBacklog.answered";

struct AudioBacklogDecision {
    struct Survey {
        std::int64_t count = 0;
        std::int64_t bytes = 0;
        std::optional<runtime::WallTime> oldest;
        bool operator==(const Survey&) const = default;
    };

    enum class Answer { keepSevenDays, deleteAll, keepAll };

    // Kept recordings only; staged ones are not part of the backlog.
    static Survey survey(const AudioRecordingStore& store);
    // Applies the answer and marks the question answered; how many recordings it deleted.
    static RecordingTally apply(Answer answer, DictationHistoryWriter& writer, runtime::SettingsStore& defaults);
};

}  // namespace orvel::history
