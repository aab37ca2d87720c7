// The finish road of DictationController: taking the recording, the whole-file road (transcribe,
// polish, paste, file), the streamed road's filing, empty transcripts, feedback notes, the one
// end-of-dictation notice, and leaving the processing stages.
#include <cmath>

#include "app/dictation/dictation_controller.h"
#include "app/dictation/internal/dictation_notices.h"
#include "app/text/unicode_text.h"

namespace orvel::dictation {

namespace {

// Each of these constants is marked with N_ and passed through text::tx at the point where a
// notice is built, so a new message needs both.
constexpr const char* kGapMessage =
    N_("Part of what you said didn't reach the recording, so the text may be incomplete");
constexpr const char* kEndedBeforeRelease =
    N_("The microphone stopped sending sound before you let go — the text is what it heard until then");
constexpr const char* kNothingHeard =
    N_("Orvel didn't hear anything — check whether another app is using the microphone, then try again");
constexpr const char* kNoField = N_("No text field to put it in — the dictation is in History");
constexpr const char* kRejectedPolish = N_("Polish was rejected — you got the raw text");
constexpr const char* kNoteSave = N_("That note could not be saved to the feedback inbox");
constexpr const char* kReportCopy = N_("The note was saved, but the report could not be copied");
constexpr const char* kSlowDecode =
    N_("This one transcribed much slower than usual — the machine may be low on memory");

// Takes a 44-byte header and 16-bit mono samples at 16000 per second: 32044 bytes give 16000
// samples, so 1.0 second. The comparison with 44 comes before the subtraction because the type is
// unsigned, and a shorter buffer would wrap round to a huge length instead of giving 0.
double audioSecondsOf(std::size_t wavBytes) {
    std::size_t samples = wavBytes < 44 ? 0 : (wavBytes - 44) / 2;
    return static_cast<double>(samples) / 16000.0;
}

// Rounds to the nearest second, halves away from zero, so 2.5 becomes "3".
std::string wholeSeconds(double seconds) { return std::to_string(static_cast<long long>(std::llround(seconds))); }

// Cuts off the fraction instead of rounding: 1.9996 seconds is 1999.6 ms and prints as "1999".
std::string wholeMilliseconds(double seconds) {
    return std::to_string(static_cast<long long>(std::trunc(seconds * 1000.0)));
}

}  // namespace

// What belongs to one dictation from its release to its filing. Each asynchronous step captures
// the same shared pointer, so the audio and the results live until the last callback is gone.
// Members of the controller such as destination_ or the pending notices may by then belong to a
// newer recording, which is why a late step should read its own facts from here.
struct DictationController::FinishRun {
    std::vector<std::uint8_t> wav;
    double audioSeconds = 0;
    RecordingDestination destination = RecordingDestination::cursor;
    // Empty when there is no history; otherwise the file that must be settled or deleted once the
    // outcome is known, and left alone when transcription fails.
    std::optional<std::filesystem::path> stagedURL;
    bool captureEndedEarly = false;  // before the key was let go: the row says so
    runtime::SteadyTime processingStart{};
    bool noSpeech = false;
    std::optional<std::string> prompt;
    double decodeSeconds = 0;
    std::string transcript;
    std::optional<std::string> slowNotice;
    std::optional<PolishOutcome> outcome;
    // Measured for each polish answer, a skipped one included, but pasteAndFile passes it to
    // History and the timings only when the polish was not skipped.
    std::optional<double> polishSeconds;
    std::string finalText;
    LiveDeliveryOutcome liveOutcome;
    // Streamed road only: from processingStart to the stream's last answer. It is filed where the
    // whole-file road files decodeSeconds.
    double finishSeconds = 0;
    // A paste function handed over by the stream when it typed nothing. While it is empty,
    // pasteAndFile uses the ordinary paster.
    std::function<void(const std::string&, std::function<void(PasteReport)>)> bindPaste;
    // The whole-file road after a live stream that typed nothing: the stream that heard the recording.
    std::optional<std::string> streamSession;
    bool afterStream = false;
    // The press that began this dictation: a later one means a newer dictation owns the stage.
    std::uint64_t press = 0;
};

// Sorts out releases that have no running recording, then takes the audio and picks a road. With a
// cursor destination, live delivery and speech, the stream finishes first and its outcome decides;
// otherwise the recording goes to transcribeWholeFile, at once or after an earlier dictation has
// closed.
void DictationController::finishRecording() {
    // A. Entry.
    if (!stage_.is(Stage::Kind::listening)) {
        logSystem(runtime::LogLevel::notice, "finish refused: not listening (stage=" + stage_.description() + ")");
        // An earlier release is already being processed, so the recorder and the stream must not
        // be cancelled here.
        if (stage_.is(Stage::Kind::transcribing) || stage_.is(Stage::Kind::polishing)) return;
        if (captureEndedItselfAwaitingRelease_) return;
        // The key was let go while the microphone was still starting. Clearing the flag and
        // cancelling recorder, stream and context capture undoes the begun press, and the stage
        // returns to idle without any processing.
        if (capturePending_) {
            capturePending_ = false;
            logEvent("released before the microphone started");
            disarmEscape();
            destination_ = RecordingDestination::cursor;
            c_.recorder->cancel();
            if (c_.liveDelivery) c_.liveDelivery->cancel();
            c_.bias->cancelContextCapture();
            level_ = 0;
            setStage(Stage::idle());
            return;
        }
        c_.recorder->cancel();
        if (c_.liveDelivery) c_.liveDelivery->cancel();
        return;
    }

    // B. Taking the recording.
    disarmEscape();
    level_ = 0;
    if (c_.mediaQuiet) c_.mediaQuiet->end();
    auto stopped = c_.recorder->stop();
    if (stopped.error) {
        // Outside hold mode a too short recording is handled as an ignored press; in hold mode it
        // is reported like the other recorder errors.
        if (*stopped.error == audio::RecorderError::tooShort && recordingMode() != RecordingHotkeyMode::hold)
            ignoreTooShortPress();
        else
            report(env_.defaults ? describe(*stopped.error, *env_.defaults) : std::string("recorder error"));
        // The destination is good for one dictation. Each way out that still owns the stage puts
        // it back to the cursor, or the next dictation would inherit a feedback destination.
        destination_ = RecordingDestination::cursor;
        return;
    }
    auto run = std::make_shared<FinishRun>();
    run->wav = std::move(stopped.wav);
    run->audioSeconds = audioSecondsOf(run->wav.size());
    run->destination = destination_;
    // Remembered now because pressSerial_ moves on with later presses; supersededByNewPress
    // compares the two.
    run->press = pressSerial_;
    auto dropout = c_.recorder->lastCaptureDropoutSeconds();
    // Assigned in both cases, so a recording without a noticeable dropout also clears what an
    // earlier one left behind.
    pendingCaptureGapNotice_ =
        dropout && *dropout >= kGapNoticeSeconds ? std::optional<std::string>(text::tx(kGapMessage)) : std::nullopt;
    run->captureEndedEarly = c_.recorder->lastCaptureEndedBeforeStop().has_value();
    // An end notice that is already pending keeps its own wording; this general one only fills the
    // gap.
    if (run->captureEndedEarly && !pendingCaptureEndNotice_) pendingCaptureEndNotice_ = text::tx(kEndedBeforeRelease);
    if (run->destination == RecordingDestination::cursor) localComputeAudioSeconds_ = run->audioSeconds;
    playStopCue();

    // Without audio there is nothing to stage or transcribe, so the run ends before the processing
    // stage is entered. A pending end notice explains more than the general "didn't hear anything"
    // and is shown in its place.
    if (run->wav.empty()) {
        if (c_.liveDelivery) c_.liveDelivery->cancel();
        c_.bias->cancelContextCapture();
        auto notice = pendingCaptureEndNotice_.value_or(text::tx(kNothingHeard));
        pendingCaptureEndNotice_.reset();
        showTransientProblem(notice, std::nullopt, false);
        destination_ = RecordingDestination::cursor;
        return;
    }
    // Staged before the engine is asked for anything, so the audio is already on disk if
    // transcription fails.
    if (c_.history) run->stagedURL = c_.history->stageUnfinishedAudio(run->wav);
    stagedAtRelease_ = run->stagedURL;
    auto speechWindows = c_.recorder->lastCaptureSpeechWindows();
    // Only a known count of zero means silence. When the recorder gives no count, the audio still
    // goes to the recogniser.
    if (speechWindows && *speechWindows == 0) {
        run->noSpeech = true;
        logEvent("no speech: no window reached speech level -- not sent to the recogniser (ticket 424)");
    }
    bool streamedPath = run->destination == RecordingDestination::cursor && c_.liveDelivery;
    // The stream's pending tail is read here, before finish or cancel is called on it further
    // down.
    beginProcessingClock(run->audioSeconds,
                         streamedPath ? c_.liveDelivery->pendingTailSeconds() : std::optional<double>());
    setStage(Stage::transcribing());
    run->processingStart = main_.clock().steadyNow();
    if (run->destination == RecordingDestination::cursor && c_.liveDelivery) {
        // A silent recording drops the stream and falls through to the whole-file road, which
        // skips the engine for it but still files or discards the audio through emptyTranscript.
        if (run->noSpeech) {
            c_.liveDelivery->cancel();
        } else {
            auto w = weak();
            // The answer has three forms, tested in this order: the stream asks for the whole
            // recording to complete its text, it delivered and kept nothing, or it has a text to
            // file. The first must be tested before the second, since such a stream can have typed
            // nothing yet and still expect its continuation to be called.
            c_.liveDelivery->finish([w, run](LiveDeliveryOutcome outcome) {
                auto self = w.lock();
                if (!self) return;
                run->finishSeconds = self->secondsSince(run->processingStart);
                if (auto finishWith = std::move(outcome.finishFromWholeRecording)) {
                    // The stream stopped early: the rest of what was said comes from the whole recording.
                    self->c_.engine->transcribe(
                        run->wav, self->c_.bias->lastComposedBiasPrompt(),
                        [w, run, finishWith](AsyncTranscriptionEngine::TranscriptResult result) {
                            auto self = w.lock();
                            if (!self) return;
                            std::optional<std::string> whole;
                            // A failed transcription is passed on as no value, while a successful
                            // but blank one arrives as an empty string. The continuation is called
                            // in both cases, because the run goes on only from its answer.
                            if (result.ok()) whole = text::trim(result.value());
                            self->logEvent(std::string("streamed road: the stream was taken — whole-recording "
                                                       "transcription ") +
                                           (whole ? "continues the typed text" : "failed"));
                            finishWith(whole, [w, run](LiveDeliveryOutcome finished) {
                                auto self = w.lock();
                                if (!self) return;
                                run->finishSeconds = self->secondsSince(run->processingStart);
                                run->liveOutcome = std::move(finished);
                                self->continueStreamed(run);
                            });
                        });
                    return;
                }
                if (outcome.deliveredText.empty() && outcome.heldForReturn.empty()) {
                    // Nothing reached the field: the recording goes the whole-file road. Text kept
                    // for the dictation's own application is its delivery: the whole-file road
                    // would paste it a second time, into whatever application is in front.
                    run->bindPaste = std::move(outcome.bindPaste);
                    run->streamSession = std::move(outcome.streamSession);
                    run->afterStream = true;
                    self->transcribeWholeFile(run);
                    return;
                }
                run->liveOutcome = std::move(outcome);
                self->continueStreamed(run);
            });
            return;
        }
    }
    // Another press still holds the mark, so this run is parked in afterEarlierFinish_ until
    // finishRunClosed posts it. For example, press 7 is being decoded when press 8 is released: 7
    // is not 8, so 8 waits and its text is pasted after that of 7.
    if (offMicrophoneFinish_ && *offMicrophoneFinish_ != run->press) {
        logEvent("whole-file road: waits for the last dictation's text, so the texts land in the order said");
        auto w = weak();
        afterEarlierFinish_ = [w, run] {
            if (auto self = w.lock()) self->transcribeWholeFile(run);
        };
        return;
    }
    transcribeWholeFile(run);
}

// Waits for the bias prompt, then has the recording transcribed, either by itself or together with
// the stream that heard it. Results go to afterTranscript and errors to transcriptionFailed; both
// lead to finishRunClosed, which a parked dictation depends on.
void DictationController::transcribeWholeFile(std::shared_ptr<FinishRun> run) {
    auto w = weak();
    c_.bias->composeWholeDictionaryAwaitingContext([w, run](std::optional<std::string> prompt) {
        auto self = w.lock();
        if (!self) return;
        run->prompt = std::move(prompt);
        runtime::SteadyTime transcribeStart = self->main_.clock().steadyNow();
        // Tested only after the prompt has arrived, because emptyTranscript files that prompt with
        // the unrecognized recording.
        if (run->noSpeech) {
            run->decodeSeconds = 0;
            self->afterTranscript(run, std::string());
            return;
        }
        // After a stream, what the user waited for runs from the release; otherwise from the request.
        const runtime::SteadyTime from = run->afterStream ? run->processingStart : transcribeStart;
        if (!run->streamSession && !self->supersededByNewPress(*run)) {
            // The recording and its context are taken and no stream is left to end: the rest needs
            // neither the microphone nor the screen.
            self->offMicrophoneFinish_ = run->press;
            if (self->waitingPress_) self->offerWaitingPress();
        }
        if (run->streamSession) {
            self->c_.engine->transcribeAfterStream(
                run->wav, run->prompt, *run->streamSession,
                [w, run, from](AsyncTranscriptionEngine::AfterStreamResult result) {
                    auto self = w.lock();
                    if (!self) return;
                    if (!result.ok()) return self->transcriptionFailed(run, result.error());
                    const std::string& how = result.value().streamFinal;
                    self->logEvent("whole-file road: stream " + run->streamSession->substr(0, 8) + " " +
                                   (how == "answered" ? std::string("answered from its final")
                                    : how.empty()     ? std::string("not named by the engine's answer")
                                                      : how));
                    run->decodeSeconds = self->secondsSince(from);
                    self->afterTranscript(run, result.value().text);
                });
            return;
        }
        self->c_.engine->transcribe(run->wav, run->prompt,
                                    [w, run, from](AsyncTranscriptionEngine::TranscriptResult result) {
                                        auto self = w.lock();
                                        if (!self) return;
                                        if (!result.ok()) return self->transcriptionFailed(run, result.error());
                                        run->decodeSeconds = self->secondsSince(from);
                                        self->afterTranscript(run, result.value());
                                    });
    });
}

// Closing the run comes first, so a parked dictation goes on even though this one failed. When a
// newer press owns the stage, the failure is only held for later, and neither stage nor
// destination is touched.
void DictationController::transcriptionFailed(std::shared_ptr<FinishRun> run,
                                              const engineclient::EngineFailure& failure) {
    // The staged copy stays for the next launch's recovery; in this run "Retranscribe Last
    // Recording" reaches it.
    finishRunClosed(*run);
    // Both texts are empty on purpose: only the path to the staged recording is of use.
    if (run->stagedURL) setLastDictation({std::string(), std::string(), run->stagedURL});
    if (supersededByNewPress(*run)) return holdNoticeForTheNextEnd(failure.description());
    report(failure.description());
    destination_ = RecordingDestination::cursor;
}

void DictationController::afterTranscript(std::shared_ptr<FinishRun> run, std::string text) {
    // Trimming comes before the test, so an answer of nothing but spaces or line breaks is treated
    // as an empty transcript and is not pasted.
    run->transcript = text::trim(text);
    if (run->transcript.empty()) {
        emptyTranscript(run);
        return;
    }
    setLastText(run->transcript);
    if (run->destination == RecordingDestination::feedbackInbox)
        fileFeedbackNote(run);
    else
        deliverAtCursor(run);
}

// Polishes the transcript if there is a polisher and then hands over to pasteAndFile. The slowness
// check uses the decode time alone, so a slow polish does not raise its notice.
void DictationController::deliverAtCursor(std::shared_ptr<FinishRun> run) {
    run->slowNotice = slowDecodeProblem(run->wav.size(), run->decodeSeconds);
    if (!c_.polisher) {
        pasteAndFile(run, std::nullopt);
        return;
    }
    // A superseded run still polishes and pastes, but the stage shown belongs to the newer
    // recording.
    if (!supersededByNewPress(*run)) setStage(Stage::polishing());
    runtime::SteadyTime polishStart = main_.clock().steadyNow();
    auto w = weak();
    c_.polisher->polish(run->transcript, [w, run, polishStart](PolishOutcome outcome) {
        auto self = w.lock();
        if (!self) return;
        // Lets holdPolishingForItsMinimumDwell return at once, as there was no polishing worth
        // keeping on show.
        if (outcome.kind == PolishOutcome::Kind::skipped) self->polishingWasSkipped_ = true;
        run->polishSeconds = self->secondsSince(polishStart);
        self->pasteAndFile(run, std::move(outcome));
    });
}

// Pastes first and files afterwards, because the paste report decides what may be kept: a password
// field leaves no text behind. The callback then updates the last dictation, picks one notice and
// closes the stage unless a newer press has taken it.
void DictationController::pasteAndFile(std::shared_ptr<FinishRun> run, std::optional<PolishOutcome> outcome) {
    const std::string& toDeliver = outcome ? outcome->text : run->transcript;
    // This prepared text is what gets pasted, logged and kept as the delivered text;
    // run->transcript stays the raw one.
    run->finalText = env_.prepareForPaste ? env_.prepareForPaste(toDeliver) : toDeliver;
    run->outcome = outcome;
    auto w = weak();
    auto paste = run->bindPaste;
    if (!paste) {
        paste = [paster = c_.paster](const std::string& text, std::function<void(PasteReport)> done) {
            paster->paste(text, std::move(done));
        };
    }
    pastingForPress_ = run->press;
    paste(run->finalText, [w, run](PasteReport report) {
        auto self = w.lock();
        if (!self) return;
        // Cleared only if the mark is still this run's, since a later paste may have replaced it.
        if (self->pastingForPress_ == run->press) self->pastingForPress_.reset();
        self->finishRunClosed(*run);
        const bool superseded = self->supersededByNewPress(*run);
        const auto& outcome = run->outcome;
        // A rejected polish counts as polished here: its text was refused, but the time was spent
        // and belongs in the timings.
        bool polished = outcome && outcome->kind != PolishOutcome::Kind::skipped;
        std::optional<std::filesystem::path> keptURL;
        const char* polishWord = !outcome                                         ? "off"
                                 : outcome->kind == PolishOutcome::Kind::accepted ? "accepted"
                                 : outcome->kind == PolishOutcome::Kind::rejected ? "rejected"
                                                                                  : "skipped";
        if (report.intoPasswordField) {
            // A secret: History says only that it happened, the recording goes, nothing pastes it
            // again, and the log gives not even its length.
            if (self->c_.history) self->c_.history->recordPasswordField(run->audioSeconds);
            if (run->stagedURL) self->c_.deleteRecording(*run->stagedURL);
            // afterTranscript stored the raw transcript as the last text before the field was
            // known, so it has to be wiped again here.
            self->lastText_.clear();
            self->lastDeliveredText_.clear();
            self->lastDictation_.reset();
            ++self->passwordFieldDictations_;
            self->logEvent(std::string("final delivery: whole-file into a password field polish=") + polishWord + " " +
                           report.logFields());
        } else {
            if (self->c_.history) {
                std::span<const std::uint8_t> audio(run->wav);
                // The note goes in just before the row is recorded, in the same order as on the
                // streamed and feedback roads.
                if (run->captureEndedEarly) self->c_.history->noteCaptureEndedBeforeRelease();
                keptURL = self->c_.history->record(run->transcript,
                                                   outcome ? std::optional<std::string>(run->finalText) : std::nullopt,
                                                   run->audioSeconds, run->decodeSeconds,
                                                   polished ? run->polishSeconds : std::nullopt, run->prompt, audio);
                self->settleStagedAudio(run->stagedURL, run->wav);
            }
            self->setLastDictation({run->finalText, run->transcript, keptURL});
            self->logEvent("final delivery: whole-file chars=" + std::to_string(text::graphemeCount(run->finalText)) +
                           " polish=" + polishWord + " " + report.logFields());
        }

        // Only one candidate survives, and each later test overwrites the earlier: slow decoding,
        // rejected polish, a paste that was not seen or had no field, then the paste's own notice.
        // A slow decode with a rejected polish therefore shows only the rejection.
        std::optional<std::string> candidate = run->slowNotice;
        if (outcome && outcome->kind == PolishOutcome::Kind::rejected)
            candidate = outcome->reason.value_or(text::tx(kRejectedPolish));
        // A posted paste counts as seen unless its landing is a definite no, so an undetermined
        // landing raises no notice.
        bool pasteSeen = report.posted && report.landed != PasteReport::Landing::no;
        if (!pasteSeen || report.focusWasNoTextField)
            candidate = report.focusWasNoTextField ? text::tx(kNoField) : unseenPasteNotice(self->env_.defaults);
        if (report.notice) candidate = report.notice;
        self->lastTextLanded_ = pasteSeen && !report.focusWasNoTextField;

        std::optional<double> polishSeconds = polished ? run->polishSeconds : std::nullopt;
        if (self->c_.timings)
            self->c_.timings->record({DictationPath::wholeFile, run->decodeSeconds, polishSeconds, run->audioSeconds});
        self->logEvent(
            ProcessingTimingLog::line(DictationPath::wholeFile, run->decodeSeconds, polishSeconds, run->audioSeconds));
        if (superseded) {
            // The next recording runs: its stage and destination stand, and this dictation's notice
            // is shown with that one's end.
            if (run->destination == RecordingDestination::cursor && self->c_.localCompute)
                self->c_.localCompute->dictationFinished("wholeFile", run->audioSeconds);
            if (candidate) self->holdNoticeForTheNextEnd(*candidate);
            return;
        }
        if (self->localComputeAudioSeconds_) {
            double seconds = *self->localComputeAudioSeconds_;
            self->localComputeAudioSeconds_.reset();
            if (self->c_.localCompute) self->c_.localCompute->dictationFinished("wholeFile", seconds);
        }
        self->destination_ = RecordingDestination::cursor;
        // Called even without a candidate, since it also collects and clears the notices left by
        // the capture, the device and earlier dictations.
        if (auto notice = self->takeDeliveryNotice(candidate)) {
            self->showTransientProblem(notice->message, notice->logLine, false);
            return;
        }
        self->leaveProcessing(Stage::idle(), [] {});
    });
}

// Decides whether a recording without text is worth a History row, cleans up the staged copy to
// match, and tells the user. Short silence is thrown away; long recordings and those whose capture
// ended by itself are filed.
void DictationController::emptyTranscript(std::shared_ptr<FinishRun> run) {
    finishRunClosed(*run);
    // A newer recording owns the pending notices: this one's own account is its capture's.
    const bool superseded = supersededByNewPress(*run);
    bool endedItself = superseded ? run->captureEndedEarly : pendingCaptureEndNotice_.has_value();
    bool worthFiling = run->audioSeconds >= kWorthFilingUnrecognizedSeconds || endedItself;
    auto seconds = wholeSeconds(run->audioSeconds);
    if (!worthFiling) {
        logEvent("no speech: audio=" + seconds + "s discarded");
        if (run->stagedURL && c_.history) c_.deleteRecording(*run->stagedURL);
    } else {
        std::optional<std::filesystem::path> keptURL;
        if (c_.history)
            keptURL =
                c_.history->recordUnrecognized(run->audioSeconds, run->prompt, std::span<const std::uint8_t>(run->wav));
        // The row and its audio are checked separately: a row can exist without a kept recording,
        // and then the general notice below is used instead of the one about the kept recording.
        bool rowFiled = c_.history && c_.history->lastRecordedRowID().has_value();
        logEvent("no speech: audio=" + seconds + "s endedItself=" + (endedItself ? "yes" : "no") +
                 " row=" + (rowFiled ? "filed" : "none") + " recording=" + (keptURL ? "kept" : "not-kept"));
        if (!rowFiled) settleStagedAudio(run->stagedURL, run->wav);
        if (rowFiled) {
            if (run->stagedURL) c_.deleteRecording(*run->stagedURL);
            if (keptURL && superseded) return holdNoticeForTheNextEnd(unrecognizedKeptNotice(run->audioSeconds));
            if (keptURL) {
                // The message about the kept recording replaces the end notice, which would
                // otherwise turn up with a later dictation.
                pendingCaptureEndNotice_.reset();
                destination_ = RecordingDestination::cursor;
                showTransientProblem(unrecognizedKeptNotice(run->audioSeconds), std::nullopt, true);
                return;
            }
        }
    }
    if (superseded)
        return holdNoticeForTheNextEnd(run->captureEndedEarly ? text::tx(kEndedBeforeRelease)
                                                              : text::tx(kNothingHeard));
    auto notice = pendingCaptureEndNotice_.value_or(text::tx(kNothingHeard));
    pendingCaptureEndNotice_.reset();
    destination_ = RecordingDestination::cursor;
    showTransientProblem(notice, std::nullopt, false);
}

// Puts the raw transcript in the inbox and in History, without polishing or pasting. History gets
// its row even if the inbox refused the note, so the words are not lost with it. The report is
// then delivered separately and answers later.
void DictationController::fileFeedbackNote(std::shared_ptr<FinishRun> run) {
    finishRunClosed(*run);
    // A missing inbox counts as a failed save and gives the same notice.
    bool saved = c_.feedbackInbox && c_.feedbackInbox->record(run->transcript);
    if (c_.history) {
        if (run->captureEndedEarly) c_.history->noteCaptureEndedBeforeRelease();
        c_.history->record(run->transcript, std::nullopt, run->audioSeconds, run->decodeSeconds, std::nullopt,
                           run->prompt, std::span<const std::uint8_t>(run->wav));
        settleStagedAudio(run->stagedURL, run->wav);
    }
    logEvent("final delivery: destination=feedback-inbox chars=" +
             std::to_string(text::graphemeCount(run->transcript)) + " paste=none (raw note by design)");
    if (supersededByNewPress(*run)) {
        if (!saved) holdNoticeForTheNextEnd(text::tx(kNoteSave));
    } else if (saved) {
        destination_ = RecordingDestination::cursor;
        auto ended = pendingCaptureEndNotice_;
        pendingCaptureEndNotice_.reset();
        if (ended)
            showTransientProblem(*ended, std::nullopt, false);
        else
            leaveProcessing(Stage::idle(), [] {});
    } else {
        destination_ = RecordingDestination::cursor;
        showTransientProblem(text::tx(kNoteSave), std::nullopt, false);
    }
    if (c_.feedbackReport) {
        std::optional<FeedbackDictationPart> part;
        // This road does not call setLastDictation, so lastDictation_ is still an earlier
        // dictation, and the report carries that one's text beside the note.
        if (lastDictation_) {
            part = FeedbackDictationPart{lastDictation_->rawText, std::nullopt};
            // The delivered text is added only where it differs from the raw one, so an unchanged
            // dictation is not given twice.
            if (lastDictation_->deliveredText != lastDictation_->rawText)
                part->deliveredText = lastDictation_->deliveredText;
        }
        auto w = weak();
        c_.feedbackReport->deliver(run->transcript, part, [w, saved](bool copied) {
            auto self = w.lock();
            // A note that could not be saved has already had its own notice, so a failed copy is
            // mentioned only after a successful save.
            if (!self || !saved || copied) return;
            // The answer may come while a new dictation runs: its stage is not replaced by this notice.
            if (!self->stage_.is(Stage::Kind::idle)) {
                self->logSystem(runtime::LogLevel::notice,
                                "feedback report not copied; notice held back: stage=" + self->stage_.description());
                return;
            }
            self->showTransientProblem(text::tx(kReportCopy), std::nullopt, false);
        });
    }
}

// Emptying the value before the call makes the report happen once per dictation, and a second call
// does nothing.
void DictationController::streamedLocalCompute() {
    if (!localComputeAudioSeconds_) return;
    double seconds = *localComputeAudioSeconds_;
    localComputeAudioSeconds_.reset();
    if (c_.localCompute) c_.localCompute->dictationFinished("streaming", seconds);
}

// Files the streamed text directly unless the stream asked for the whole recording to be filed and
// there is a History to hold it. finishSeconds is already set, so the extra transcription does not
// lengthen the recorded time.
void DictationController::continueStreamed(std::shared_ptr<FinishRun> run) {
    if (!run->liveOutcome.fileWholeRecording || !c_.history) return fileStreamed(run, std::nullopt);
    // The streamed text may miss part of the dictation, and the notice sends the user to History:
    // the row gets a transcription of the whole recording.
    auto w = weak();
    c_.engine->transcribe(run->wav, c_.bias->lastComposedBiasPrompt(),
                          [w, run](AsyncTranscriptionEngine::TranscriptResult result) {
                              auto self = w.lock();
                              if (!self) return;
                              std::optional<std::string> whole;
                              // Unlike the continuation in finishRecording, a blank answer counts
                              // as a failure here, so it cannot replace the streamed text in the
                              // row.
                              if (result.ok() && !text::trim(result.value()).empty())
                                  whole = text::trim(result.value());
                              self->logEvent(std::string("streamed row: whole-recording transcription ") +
                                             (whole ? "filed" : "failed, the streamed text is filed"));
                              self->fileStreamed(run, std::move(whole));
                          });
}

// Records what the stream delivered, then leaves in one of three ways: with a notice, by waiting
// for a polish that is still running, or straight to idle. The row is written first, because the
// late polish needs its ID.
void DictationController::fileStreamed(std::shared_ptr<FinishRun> run, std::optional<std::string> wholeTranscript) {
    const auto& outcome = run->liveOutcome;
    // Nothing typed yet, all of it kept for the dictation's application: that text is the delivery.
    const std::string delivered = outcome.deliveredText.empty() ? outcome.heldForReturn : outcome.deliveredText;
    setLastText(delivered);
    // Text that was only held back has not landed, even when the stream raised no problem.
    lastTextLanded_ = !outcome.problem && !outcome.deliveredText.empty();
    // The row takes the best source there is: the transcription of the whole recording, then the
    // stream's raw text, then what was delivered.
    const std::string rowText = wholeTranscript            ? *wholeTranscript
                                : !outcome.rawText.empty() ? outcome.rawText
                                                           : delivered;
    std::optional<std::string> rowDelivered;
    // Left empty beside a whole transcription, as the typed text may cover only part of it.
    if (!wholeTranscript && !outcome.deliveredText.empty()) rowDelivered = outcome.deliveredText;
    std::optional<std::filesystem::path> keptURL;
    if (c_.history && run->captureEndedEarly) c_.history->noteCaptureEndedBeforeRelease();
    if (c_.history)
        keptURL = c_.history->record(rowText, rowDelivered, run->audioSeconds, run->finishSeconds, std::nullopt,
                                     c_.bias->lastComposedBiasPrompt(), std::span<const std::uint8_t>(run->wav));
    settleStagedAudio(run->stagedURL, run->wav);
    logEvent("final delivery: streamed deliveredChars=" + std::to_string(text::graphemeCount(outcome.deliveredText)) +
             " chunks=" + std::to_string(outcome.chunkCount) + " unverified=" + (outcome.unverified ? "yes" : "no") +
             " problem=" + (outcome.problem ? "raised" : "none"));
    if (c_.history) {
        if (auto rowID = c_.history->lastRecordedRowID()) {
            auto w = weak();
            auto id = *rowID;
            // The polish may settle after newer dictations have been filed. The captured ID sends
            // its text to the right row, and lastDeliveredText_ changes only while that row is
            // still the latest.
            c_.liveDelivery->setOnFinishPolishApplied([w, id](const std::string& text) {
                auto self = w.lock();
                if (!self || !self->c_.history) return;
                self->c_.history->setFinalDeliveredText(text, id);
                if (self->c_.history->lastRecordedRowID() == id) self->lastDeliveredText_ = text;
            });
        }
    }
    setLastDictation({delivered, rowText, keptURL});
    bool pending = c_.liveDelivery->isFinishPolishPending();
    // Captures this directly, which holds because it is called only within this method and not
    // kept for later.
    auto recordTiming = [this, run] {
        if (c_.timings) c_.timings->record({DictationPath::streaming, run->finishSeconds, std::nullopt, std::nullopt});
        logEvent(ProcessingTimingLog::line(DictationPath::streaming, run->finishSeconds, std::nullopt, std::nullopt));
    };
    // A notice takes precedence over a pending polish: the stage is not held for it and the timing
    // is recorded without a polish time. The callback set above can still update the row.
    if (auto notice = takeDeliveryNotice(outcome.problem)) {
        recordTiming();
        streamedLocalCompute();
        showTransientProblem(notice->message, notice->logLine, false);
        destination_ = RecordingDestination::cursor;
        return;
    }
    if (pending) {
        streamedLocalCompute();
        setStage(Stage::polishing());
        // Marks the polishing stage as merely waiting for the stream's polish. The settlement
        // callback closes the stage only while this flag stands.
        finishPolishHoldsPill_ = true;
        if (waitingPress_) offerWaitingPress();
        runtime::WallTime polishStart = now();
        auto w = weak();
        auto live = c_.liveDelivery;
        double finishSeconds = run->finishSeconds;
        live->awaitFinishPolishSettlement([w, finishSeconds, polishStart] {
            auto self = w.lock();
            if (!self) return;
            double polishSeconds = std::chrono::duration<double>(self->now() - polishStart).count();
            // Recorded before the checks below, so the timing is kept even when the stage has
            // moved on in the meantime.
            if (self->c_.timings)
                self->c_.timings->record({DictationPath::streaming, finishSeconds, polishSeconds, std::nullopt});
            self->logEvent(
                "dictation timing: path=streaming transcribeMs=" + ProcessingTimingLog::milliseconds(finishSeconds) +
                " polishMs=" + ProcessingTimingLog::milliseconds(polishSeconds) + " audioMs=none");
            if (!self->finishPolishHoldsPill_) return;
            if (!self->stage_.is(Stage::Kind::polishing)) return;
            self->leaveProcessing(Stage::idle(), [w] {
                if (auto self = w.lock()) self->finishPolishHoldsPill_ = false;
            });
        });
        destination_ = RecordingDestination::cursor;
        return;
    }
    recordTiming();
    streamedLocalCompute();
    destination_ = RecordingDestination::cursor;
    leaveProcessing(Stage::idle(), [] {});
}

// Adds the notice held from earlier dictations below the current one. With "A" now and "F" held,
// the message has A and F on two lines and the log line is "A | F"; with only F held, F is shown
// alone.
std::optional<DictationController::Notice> DictationController::takeDeliveryNotice(
    const std::optional<std::string>& problem) {
    auto filing = pendingFilingNotice_;
    pendingFilingNotice_.reset();
    std::optional<Notice> notice = takeDeliveryNoticeBesidesFiling(problem);
    if (!filing) return notice;
    if (!notice) return Notice{*filing, std::nullopt};
    return Notice{notice->message + "\n" + *filing, notice->logLine.value_or(notice->message) + " | " + *filing};
}

// Chooses among the current notices by rank. A device notice stands alone and the others are
// dropped; otherwise the gap, the problem and the early end are joined in that order, as far as
// they are present.
std::optional<DictationController::Notice> DictationController::takeDeliveryNoticeBesidesFiling(
    const std::optional<std::string>& problem) {
    auto device = pendingDeviceNotice_;
    auto deviceLog = pendingDeviceNoticeLogLine_;
    auto gap = pendingCaptureGapNotice_;
    auto ended = pendingCaptureEndNotice_;
    // All four are cleared before the choice, so that one which loses does not appear after the
    // next dictation.
    pendingDeviceNotice_.reset();
    pendingDeviceNoticeLogLine_.reset();
    pendingCaptureGapNotice_.reset();
    pendingCaptureEndNotice_.reset();
    if (device) return Notice{*device, deviceLog};
    if (gap) {
        std::vector<std::string> parts{*gap};
        if (problem) parts.push_back(*problem);
        if (ended) parts.push_back(*ended);
        if (parts.size() == 1) return Notice{*gap, std::nullopt};
        return Notice{text::join(parts, "\n"), text::join(parts, " | ")};
    }
    if (problem) {
        if (ended) return Notice{*problem + "\n" + *ended, *problem + " | " + *ended};
        return Notice{*problem, std::nullopt};
    }
    if (ended) return Notice{*ended, std::nullopt};
    return std::nullopt;
}

// Ten seconds of audio decoded in 6 seconds give 0.6, which is over the 0.5 limit, and the notice
// follows if 6 is also above kNoticeableDecodeFloor. Exactly 5 seconds give 0.5 and no notice. The
// floor keeps short recordings quiet, where a small delay already makes a high ratio.
std::optional<std::string> DictationController::slowDecodeProblem(std::size_t wavByteCount, double decodeSeconds) {
    double audio = audioSecondsOf(wavByteCount);
    // Keeps the division below from running with a zero length.
    if (audio <= 0) return std::nullopt;
    if (decodeSeconds / audio <= 0.5) return std::nullopt;
    if (decodeSeconds <= kNoticeableDecodeFloor) return std::nullopt;
    logEvent("notice: slow-decode decodeMs=" + wholeMilliseconds(decodeSeconds) +
             " audioMs=" + wholeMilliseconds(audio));
    return text::tx(kSlowDecode);
}

// Calls done at once or after the rest of the minimum time, so a caller must cope with both. If
// polishing has been on show for a quarter of the dwell, done is posted for the remaining three
// quarters.
void DictationController::holdPolishingForItsMinimumDwell(std::function<void()> done) {
    if (!stage_.is(Stage::Kind::polishing) || polishingWasSkipped_ || !polishingShownSince_) return done();
    double remaining = kPolishingMinimumDwell - std::chrono::duration<double>(now() - *polishingShownSince_).count();
    if (remaining <= 0) return done();
    main_.postAfter(runtime::Seconds(remaining), std::move(done));
}

bool DictationController::supersededByNewPress(const FinishRun& run) const { return run.press != pressSerial_; }

void DictationController::finishRunClosed(const FinishRun& run) {
    // An empty mark also compares unequal, so runs that never took it, or have already given it
    // up, pass through without effect. That lets each ending call this freely.
    if (offMicrophoneFinish_ != run.press) return;
    offMicrophoneFinish_.reset();
    if (!afterEarlierFinish_) return;
    auto next = std::move(afterEarlierFinish_);
    // A moved-from function has no guaranteed state, so it is emptied by hand; the test above
    // relies on that.
    afterEarlierFinish_ = nullptr;
    // Posted and not called here, so that the closing run can first file its own row and notice.
    main_.post(std::move(next));
}

void DictationController::holdNoticeForTheNextEnd(const std::string& notice) {
    logEvent("notice held for the end of the next dictation: " + notice);
    // The newest notice goes on top: "B" held after "A" gives B above A.
    pendingFilingNotice_ = pendingFilingNotice_ ? notice + "\n" + *pendingFilingNotice_ : notice;
}

// Ends processing in up to two delays, the polishing dwell and the finishing pause, and then sets
// the target stage. done runs even if the stage has changed by then, but not once the controller
// is gone.
void DictationController::leaveProcessing(Stage target, std::function<void()> done) {
    // Only the look of the stage is left: the next press records.
    if (stage_.is(Stage::Kind::transcribing) || stage_.is(Stage::Kind::polishing)) {
        textDelivered_ = true;
        if (waitingPress_) offerWaitingPress();
    }
    // Compared again after each delay. If a new recording has changed the stage, the target must
    // not overwrite it.
    Stage remembered = stage_;
    auto w = weak();
    holdPolishingForItsMinimumDwell([w, remembered, target, done] {
        auto self = w.lock();
        if (!self) return;
        if (!(self->stage_ == remembered)) return done();
        double pause = self->env_.reduceMotion ? 0 : kFinishingPause;
        if (pause > 0 && self->progressTimeline_) {
            // Marks the progress as complete, so the pause that follows has a finished state to
            // show. With reduced motion or no timeline the target is set without a pause.
            self->progressTimeline_->doneAt = self->now();
            self->main_.postAfter(runtime::Seconds(pause), [w, remembered, target, done] {
                auto self = w.lock();
                if (!self) return;
                if (self->stage_ == remembered) self->setStage(target);
                done();
            });
            return;
        }
        self->setStage(target);
        done();
    });
}

}  // namespace orvel::dictation
