/*
 * Takes an audio file through decoding, transcription, an optional polish and filing in history,
 * and tells the caller how it ended through an Outcome. start() claims the flow by leaving the
 * idle stage; decoded() and file() continue from callbacks, and an import that ends goes back to
 * idle before its completion runs, so a completion may start the next one. Callbacks hold a weak
 * reference, so a flow destroyed midway stops the chain with neither a row nor a completion. The
 * last function uses the same stage to judge whether a stored recording can be run again.
 */
#include "app/dictation/audio_import_flow.h"

#include "app/store/file_url.h"
#include "app/text/unicode_text.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

namespace {}  // namespace

std::shared_ptr<AudioImportFlow> AudioImportFlow::make(Decode decode,
                                                       std::shared_ptr<engineclient::AsyncTranscriptionEngine> engine,
                                                       std::shared_ptr<TextPolisher> polisher,
                                                       std::shared_ptr<history::DictationHistoryRecording> history,
                                                       std::shared_ptr<const runtime::Clock> clock, Hooks hooks) {
    // The constructor is private, which std::make_shared could not reach. The object must be owned
    // by a shared_ptr, since weak_from_this() in start() and decoded() depends on it.
    return std::shared_ptr<AudioImportFlow>(new AudioImportFlow(std::move(decode), std::move(engine),
                                                                std::move(polisher), std::move(history),
                                                                std::move(clock), std::move(hooks)));
}

AudioImportFlow::AudioImportFlow(Decode decode, std::shared_ptr<engineclient::AsyncTranscriptionEngine> engine,
                                 std::shared_ptr<TextPolisher> polisher,
                                 std::shared_ptr<history::DictationHistoryRecording> history,
                                 std::shared_ptr<const runtime::Clock> clock, Hooks hooks)
    : decode_(std::move(decode)),
      engine_(std::move(engine)),
      polisher_(std::move(polisher)),
      history_(std::move(history)),
      clock_(std::move(clock)),
      hooks_(std::move(hooks)) {}

// The observer runs last, so it already finds the new stage and, on idle, no picked file.
void AudioImportFlow::setStage(Stage stage) {
    stage_ = stage;
    if (stage == Stage::idle) pickedUnderWay_.reset();
    onStageChange(stage);
}

// Seconds on the steady clock since its own epoch: one reading means nothing alone, but the
// difference of two is an elapsed time that a wall clock change cannot disturb.
double AudioImportFlow::seconds() const {
    return std::chrono::duration<double>(clock_->steadyNow().time_since_epoch()).count();
}

void AudioImportFlow::run(const std::filesystem::path& url, std::function<void(Outcome)> completion,
                          std::optional<runtime::WallTime> recordedAt) {
    start(url, std::move(completion), recordedAt, false);
}

void AudioImportFlow::runPicked(const std::filesystem::path& url, std::function<void(Outcome)> completion) {
    start(url, std::move(completion), std::nullopt, true);
}

void AudioImportFlow::start(const std::filesystem::path& url, std::function<void(Outcome)> completion,
                            std::optional<runtime::WallTime> recordedAt, bool picked) {
    // A refusal calls the completion inside this call and leaves the import under way untouched.
    if (stage_ != Stage::idle || isDictating()) return completion(Outcome::busy());
    if (picked) {
        std::error_code error;
        // Recorded before the stage changes, so an observer of that change can read it. An
        // absolute path still names the file if the working directory changes.
        pickedUnderWay_ = std::filesystem::absolute(url, error);
        // On failure std::filesystem::absolute returns an empty path, so the path as given is put
        // back.
        if (error) pickedUnderWay_ = url;
    }
    // The stage shows the import's spinner while the file is decoded off the main executor.
    setStage(Stage::transcribing);
    std::weak_ptr<AudioImportFlow> weak = weak_from_this();
    // The worker gets its own copies of the decoder and of toMain and does not touch the flow's
    // members, which belong to the main executor.
    hooks_.decodeRunner([weak, decode = decode_, toMain = hooks_.toMain, url, recordedAt,
                         completion = std::move(completion)]() mutable {
        // Shared, because a std::function copies its closure when it is copied, and the whole WAV
        // would be copied with it.
        auto result = std::make_shared<AudioFileDecoder::Result>(decode(url));
        toMain([weak, result, recordedAt, completion = std::move(completion)]() mutable {
            if (auto self = weak.lock()) self->decoded(std::move(*result), recordedAt, std::move(completion));
        });
    });
}

void AudioImportFlow::decoded(AudioFileDecoder::Result decoded, std::optional<runtime::WallTime> recordedAt,
                              std::function<void(Outcome)> completion) {
    if (auto* error = std::get_if<AudioFileDecoder::DecodeError>(&decoded)) {
        setStage(Stage::idle);
        return completion(
            Outcome::failed(text::fill(text::tx("Couldn't read this audio file: {0}"), {error->description()})));
    }
    // One copy of the recording serves the upload and the history row.
    auto wav =
        std::make_shared<const std::vector<std::uint8_t>>(std::get<std::vector<std::uint8_t>>(std::move(decoded)));
    // Taken after decoding, so the transcription time covers the engine alone.
    double start = seconds();
    std::weak_ptr<AudioImportFlow> weak = weak_from_this();
    engine_->transcribeShared(
        wav, std::nullopt,
        [weak, wav, start, recordedAt,
         completion](engineclient::AsyncTranscriptionEngine::TranscriptResult result) mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!result.ok()) {
                self->setStage(Stage::idle);
                return completion(Outcome::failed(
                    text::fill(text::tx("Couldn't transcribe this file: {0}"), {result.error().description()})));
            }
            double transcription = self->seconds() - start;
            auto trimmed = text::trim(result.value());
            // A transcript with nothing left after trimming ends here, without a row in history.
            if (trimmed.empty()) {
                self->setStage(Stage::idle);
                return completion(Outcome::noSpeech());
            }
            if (!self->polisher_) {
                self->file(std::move(wav), std::move(trimmed), transcription, std::nullopt, std::nullopt, recordedAt,
                           std::move(completion));
                return;
            }
            self->setStage(Stage::polishing);
            double polishStart = self->seconds();
            self->polisher_->polish(trimmed, [weak, wav, trimmed, transcription, polishStart, recordedAt,
                                              completion](PolishOutcome outcome) mutable {
                auto self = weak.lock();
                if (!self) return;
                std::optional<double> enhancement;
                // A skipped polish records no polishing time, though its text is still passed on
                // as the enhanced one.
                if (outcome.kind != PolishOutcome::Kind::skipped) enhancement = self->seconds() - polishStart;
                self->file(std::move(wav), trimmed, transcription, outcome.text, enhancement, recordedAt,
                           std::move(completion));
            });
        });
}

void AudioImportFlow::file(std::shared_ptr<const std::vector<std::uint8_t>> wav, std::string trimmed,
                           double transcription, std::optional<std::string> enhanced, std::optional<double> enhancement,
                           std::optional<runtime::WallTime> recordedAt, std::function<void(Outcome)> completion) {
    // A 44-byte WAV header, then two bytes per sample: 320044 bytes give 160000 samples, which at
    // 16 kHz is 10 seconds. The size test keeps the unsigned subtraction from wrapping on a
    // shorter buffer.
    std::size_t samples = wav->size() < 44 ? 0 : (wav->size() - 44) / 2;
    double duration = static_cast<double>(samples) / 16000.0;
    if (recordedAt)
        history_->recordDated(*recordedAt, trimmed, enhanced, duration, transcription, enhancement,
                              std::span<const std::uint8_t>(*wav));
    else
        history_->record(trimmed, enhanced, duration, transcription, enhancement, std::nullopt,
                         std::span<const std::uint8_t>(*wav));
    setStage(Stage::idle);
    // The history is asked about the row just written, so no other row may be recorded between the
    // write and this question.
    if (!history_->lastRecordedRowID())
        return completion(Outcome::failedToFile(text::tx("The text could not be saved to History")));
    completion(Outcome::imported(std::move(trimmed), std::move(enhanced)));
}

// Busy is tested first, so while an import or a dictation runs even a row without a recording
// answers busy.
RetranscribeAvailability RetranscribeAvailability::decide(const AudioImportFlow& flow,
                                                          const std::optional<std::string>& audioFileURL) {
    if (flow.stage() != AudioImportFlow::Stage::idle) return {Kind::busy, {}};
    if (flow.isDictating()) return {Kind::busy, {}};
    if (!audioFileURL) return {Kind::noRecordingKept, {}};
    auto path = store::FileURL::path(*audioFileURL);
    if (!path) return {Kind::noRecordingKept, {}};
    std::error_code error;
    // With an error code exists() does not throw; a path that cannot be examined counts as a
    // recording that is gone.
    if (std::filesystem::exists(*path, error)) return {Kind::ready, *path};
    return {Kind::recordingGone, {}};
}

}  // namespace orvel::dictation
