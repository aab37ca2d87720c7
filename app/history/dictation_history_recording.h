// What dictation control and audio-file import need of the history writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/runtime/random_id.h"

namespace orvel::history {

class DictationHistoryRecording {
public:
    virtual ~DictationHistoryRecording() = default;

    // Files a dictation; the path of its kept recording, if one was kept.
    virtual std::optional<std::filesystem::path> record(const std::string& text,
                                                        const std::optional<std::string>& enhancedText, double duration,
                                                        std::optional<double> transcriptionDuration,
                                                        std::optional<double> enhancementDuration,
                                                        const std::optional<std::string>& dynamicContext,
                                                        std::optional<std::span<const std::uint8_t>> audioData) = 0;
    // The row filed by the latest successful filing.
    virtual std::optional<runtime::Uuid> lastRecordedRowID() const = 0;
    // Files a "failed" row for a recording that yielded no text.
    virtual std::optional<std::filesystem::path> recordUnrecognized(
        double duration, const std::optional<std::string>& dynamicContext,
        std::optional<std::span<const std::uint8_t>> audioData) = 0;
    // Stages the audio of a dictation still being decoded, so a quit cannot lose it.
    virtual std::optional<std::filesystem::path> stageUnfinishedAudio(std::span<const std::uint8_t> audioData) = 0;
    virtual void setFinalDeliveredText(const std::string& text, const runtime::Uuid& rowID) = 0;
};

}  // namespace orvel::history
