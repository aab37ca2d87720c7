// One audio file into a history row, without a key press and without delivery at the cursor:
// decode, transcribe, polish, file. Used for a picked file, a row's retranscription and the
// recovery of dictations a quit cut short. One import at a time, and none while a dictation runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/dictation/audio_file_decoder.h"
#include "app/dictation/text_polisher.h"
#include "app/engineclient/async_transcription_engine.h"
#include "app/history/dictation_history_recording.h"
#include "app/runtime/clock.h"
#include "app/runtime/worker_threads.h"

namespace orvel::dictation {

class AudioImportFlow final : public std::enable_shared_from_this<AudioImportFlow> {
public:
    enum class Stage { idle, transcribing, polishing };

    struct Outcome {
        enum class Kind { imported, failed, busy, noSpeech };
        Kind kind = Kind::busy;
        std::string text;                         // imported: the trimmed transcript; failed: the message
        std::optional<std::string> enhancedText;  // imported
        // failed: transcribed, but the store refused the row (a fault of the store, not of the file)
        bool notFiled = false;

        static Outcome imported(std::string text, std::optional<std::string> enhanced) {
            return {Kind::imported, std::move(text), std::move(enhanced)};
        }
        static Outcome failed(std::string message) { return {Kind::failed, std::move(message), std::nullopt}; }
        static Outcome failedToFile(std::string message) {
            return {Kind::failed, std::move(message), std::nullopt, true};
        }
        static Outcome busy() { return {Kind::busy, {}, std::nullopt}; }
        static Outcome noSpeech() { return {Kind::noSpeech, {}, std::nullopt}; }
        bool operator==(const Outcome&) const = default;
    };

    using Decode = std::function<AudioFileDecoder::Result(const std::filesystem::path&)>;

    struct Hooks {
        // True whenever a dictation runs; the composition root points it at the controller's stage.
        std::function<bool()> isDictating = [] { return false; };
        // Where a file is decoded, and how the decoded recording comes back to the main executor: the
        // composition root gives a worker and the main loop, so a long file never holds the interface.
        // Both run the work at once unless given.
        runtime::BackgroundRunner decodeRunner = [](std::function<void()> work) { work(); };
        std::function<void(std::function<void()>)> toMain = [](std::function<void()> work) { work(); };
    };

    static std::shared_ptr<AudioImportFlow> make(Decode decode,
                                                 std::shared_ptr<engineclient::AsyncTranscriptionEngine> engine,
                                                 std::shared_ptr<TextPolisher> polisher,
                                                 std::shared_ptr<history::DictationHistoryRecording> history,
                                                 std::shared_ptr<const runtime::Clock> clock, Hooks hooks);
    // With the hooks' defaults: never dictating, decoded and returned in the calling thread.
    static std::shared_ptr<AudioImportFlow> make(Decode decode,
                                                 std::shared_ptr<engineclient::AsyncTranscriptionEngine> engine,
                                                 std::shared_ptr<TextPolisher> polisher,
                                                 std::shared_ptr<history::DictationHistoryRecording> history,
                                                 std::shared_ptr<const runtime::Clock> clock) {
        return make(std::move(decode), std::move(engine), std::move(polisher), std::move(history), std::move(clock),
                    Hooks{});
    }

    // Main executor; `completion` runs there once, with the outcome. `recordedAt` dates the row by
    // when its audio was recorded (a recovered dictation); none dates it now.
    void run(const std::filesystem::path& url, std::function<void(Outcome)> completion,
             std::optional<runtime::WallTime> recordedAt = std::nullopt);
    // run() of a file the user picked, dated now.
    void runPicked(const std::filesystem::path& url, std::function<void(Outcome)> completion);
    // The picked file whose import is under way: the one import a quit that cuts it short keeps for
    // the next launch (a retranscription's and a recovery's files are found again anyway).
    const std::optional<std::filesystem::path>& pickedFileUnderWay() const { return pickedUnderWay_; }

    Stage stage() const { return stage_; }
    bool isDictating() const { return hooks_.isDictating && hooks_.isDictating(); }
    std::function<void(Stage)> onStageChange = [](Stage) {};

private:
    AudioImportFlow(Decode decode, std::shared_ptr<engineclient::AsyncTranscriptionEngine> engine,
                    std::shared_ptr<TextPolisher> polisher, std::shared_ptr<history::DictationHistoryRecording> history,
                    std::shared_ptr<const runtime::Clock> clock, Hooks hooks);
    void setStage(Stage stage);
    void start(const std::filesystem::path& url, std::function<void(Outcome)> completion,
               std::optional<runtime::WallTime> recordedAt, bool picked);
    double seconds() const;
    void decoded(AudioFileDecoder::Result result, std::optional<runtime::WallTime> recordedAt,
                 std::function<void(Outcome)> completion);
    void file(std::shared_ptr<const std::vector<std::uint8_t>> wav, std::string trimmed, double transcription,
              std::optional<std::string> enhanced, std::optional<double> enhancement,
              std::optional<runtime::WallTime> recordedAt, std::function<void(Outcome)> completion);

    Decode decode_;
    std::shared_ptr<engineclient::AsyncTranscriptionEngine> engine_;
    std::shared_ptr<TextPolisher> polisher_;
    std::shared_ptr<history::DictationHistoryRecording> history_;
    std::shared_ptr<const runtime::Clock> clock_;
    const Hooks hooks_;
    Stage stage_ = Stage::idle;
    std::optional<std::filesystem::path> pickedUnderWay_;
};

// Whether one history row's recording can be run through the engine again right now.
struct RetranscribeAvailability {
    enum class Kind { ready, noRecordingKept, recordingGone, busy };
    Kind kind = Kind::noRecordingKept;
    std::filesystem::path url;  // ready

    bool operator==(const RetranscribeAvailability&) const = default;
    // `audioFileURL` is the row's stored recording address (a file:// URL or a path).
    static RetranscribeAvailability decide(const AudioImportFlow& flow, const std::optional<std::string>& audioFileURL);
};

}  // namespace orvel::dictation
