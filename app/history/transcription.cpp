#include "app/history/transcription.h"

#include <cmath>

namespace orvel::history {

Transcription Transcription::make(Init init, runtime::WallTime now) {
    Transcription row;
    row.id = runtime::Uuid::random();
    // The store keeps microseconds; a row reads back at the very instant it was created with.
    row.timestamp = std::chrono::floor<std::chrono::microseconds>(now);
    row.text = std::move(init.text);
    row.duration = init.duration;
    row.enhancedText = std::move(init.enhancedText);
    row.audioFileURL = std::move(init.audioFileURL);
    row.transcriptionModelName = std::move(init.transcriptionModelName);
    row.aiEnhancementModelName = std::move(init.aiEnhancementModelName);
    row.promptName = std::move(init.promptName);
    row.transcriptionDuration = init.transcriptionDuration;
    row.enhancementDuration = init.enhancementDuration;
    row.aiRequestSystemMessage = std::move(init.aiRequestSystemMessage);
    row.aiRequestUserMessage = std::move(init.aiRequestUserMessage);
    row.modeName = std::move(init.modeName);
    row.modeEmoji = std::move(init.modeEmoji);
    row.transcriptionStatus = std::move(init.transcriptionStatus);
    return row;
}

double StoreTime::referenceSeconds(runtime::WallTime time) {
    const double unixSeconds = std::chrono::duration<double>(time.time_since_epoch()).count();
    return unixSeconds - kReferenceDateOffsetSeconds;
}

runtime::WallTime StoreTime::fromReferenceSeconds(double seconds) {
    // Whole seconds and the fraction apart, the fraction rounded to the microseconds a double of
    // this size still holds, so the conversion does not smear the instant by a few hundred nanoseconds.
    if (!std::isfinite(seconds))
        return runtime::WallTime{} + std::chrono::seconds(static_cast<long long>(kReferenceDateOffsetSeconds));
    const double whole = std::floor(seconds);
    const auto micros = std::llround((seconds - whole) * 1e6);
    const auto since =
        std::chrono::seconds(static_cast<long long>(whole) + static_cast<long long>(kReferenceDateOffsetSeconds)) +
        std::chrono::microseconds(micros);
    return runtime::WallTime(std::chrono::duration_cast<runtime::WallTime::duration>(since));
}

}  // namespace orvel::history
