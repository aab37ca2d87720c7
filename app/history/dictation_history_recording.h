// What dictation control and audio-file import need of the history writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/runtime/clock.h"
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
    // Files a dictation recorded earlier (a recovered one), dated by its recording.
    virtual std::optional<std::filesystem::path> recordDated(runtime::WallTime recordedAt, const std::string& text,
                                                             const std::optional<std::string>& enhancedText,
                                                             double duration,
                                                             std::optional<double> transcriptionDuration,
                                                             std::optional<double> enhancementDuration,
                                                             std::optional<std::span<const std::uint8_t>> audioData) {
        (void)recordedAt;
        return record(text, enhancedText, duration, transcriptionDuration, enhancementDuration, std::nullopt,
                      audioData);
    }
    // The row filed by the latest successful filing.
    virtual std::optional<runtime::Uuid> lastRecordedRowID() const = 0;
    // Files a "failed" row for a recording that yielded no text.
    virtual std::optional<std::filesystem::path> recordUnrecognized(
        double duration, const std::optional<std::string>& dynamicContext,
        std::optional<std::span<const std::uint8_t>> audioData) = 0;
    // Files a row saying a dictation went into a password field: no text, no recording, no context.
    virtual void recordPasswordField(double duration) { (void)duration; }
    // Stages the audio of a dictation still being decoded, so a quit cannot lose it.
    virtual std::optional<std::filesystem::path> stageUnfinishedAudio(std::span<const std::uint8_t> audioData) = 0;
    virtual void setFinalDeliveredText(const std::string& text, const runtime::Uuid& rowID) = 0;

    // The latest filing failed and the writer keeps the dictation to file it once the store takes
    // writes again (the application's writer); a writer that keeps nothing answers false.
    virtual bool lastRecordingKeptUnfiled() const { return false; }
    // The staged copy of the dictation kept by the latest filing: the writer takes it back once it
    // has filed the row, so a later launch does not file it a second time.
    virtual void entrustStagedAudio(const std::filesystem::path& /*staged*/) {}
    // What the user is told about dictations kept unfiled, once for each spell of trouble.
    virtual std::optional<std::string> takeUnfiledNotice() { return std::nullopt; }
    // The next `record` is of a capture that ended before the key was let go: its row says so.
    virtual void noteCaptureEndedBeforeRelease() {}
};

}  // namespace orvel::history
