// Fakes of every collaborator of the dictation controller, driven on a manual clock.
#pragma once

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation/dictation_controller.h"
#include "app/runtime/executor.h"

namespace orvel::dictation::testing {

// Records what the code under test asks for and answers from public fields that a test sets
// beforehand. The engine, paster, polisher and live delivery choose their answer during the call
// and post it to a shared ManualExecutor, so it arrives only once that executor runs it; the bias
// source and the history answer before the call returns. Two kinds of callback are held until the
// test releases them, through answerAvailability and settle. The executor is held by reference and
// must outlive the fakes that use it.
inline std::vector<std::uint8_t> wavOfSeconds(double seconds) {
    // Adding 0.5 before the cast rounds to the nearest sample instead of truncating. The length
    // must not be negative, since the result is unsigned.
    auto samples = static_cast<std::size_t>(seconds * 16000.0 + 0.5);
    // A 44-byte header plus two bytes per sample: 5 seconds gives 80000 samples and 160044 bytes.
    // Apart from the first byte everything stays zero, so the size is meaningful but the header
    // cannot be parsed.
    std::vector<std::uint8_t> wav(44 + samples * 2, 0);
    wav[0] = 'R';
    return wav;
}

class FakeHotkey final : public HotkeySource {
public:
    void start() override { ++starts; }
    std::optional<Witness> heldKeyWitness() override { return witness; }
    void resyncPhysicalKey() override { ++resyncs; }
    int starts = 0;
    int resyncs = 0;
    std::optional<Witness> witness;
};

// The base is a parameter so that one body can serve both recorder interfaces aliased below, which
// keeps their scripted behaviour identical.
template <class Base>
class FakeRecorderT final : public Base {
public:
    std::optional<audio::RecorderError> start() override {
        ++startCount;
        // A scripted error leaves the recorder not running, so isRunning agrees with what start
        // returned. The attempt is counted either way.
        running = !startError;
        return startError;
    }
    audio::AudioRecording::StopResult stop() override {
        ++stopCount;
        running = false;
        // The result is copied out, not consumed, so repeated stops hand back the same recording
        // until a test replaces it.
        return stopResult;
    }
    void cancel() override {
        ++cancelCount;
        running = false;
    }
    bool switchInputDevice(audio::AudioDeviceID device) override {
        // The device is noted before the outcome is known, so switchedTo lists refused switches
        // too.
        switchedTo.push_back(device);
        return switchSucceeds;
    }
    void requestMicrophoneAccess() override { ++accessRequests; }
    bool isRunning() const override { return running; }
    std::optional<int> lastCaptureSpeechWindows() const override { return speechWindows; }
    std::optional<double> lastCaptureDropoutSeconds() const override { return dropoutSeconds; }
    std::optional<double> lastCaptureEndedBeforeStop() const override { return endedBeforeStop; }

    std::optional<audio::RecorderError> startError;
    audio::AudioRecording::StopResult stopResult{wavOfSeconds(5), std::nullopt};
    std::optional<int> speechWindows = 12;
    std::optional<double> dropoutSeconds;
    std::optional<double> endedBeforeStop;
    bool switchSucceeds = true;
    std::vector<audio::AudioDeviceID> switchedTo;
    int startCount = 0, stopCount = 0, cancelCount = 0, accessRequests = 0;
    bool running = false;
};
using FakeRecorder = FakeRecorderT<audio::AudioRecording>;
using FakeDeferredRecorder = FakeRecorderT<audio::DeferredStartReporting>;

class FakeEngine final : public AsyncTranscriptionEngine {
public:
    explicit FakeEngine(runtime::ManualExecutor& main) : main_(main) {}
    void isAvailable(std::function<void(bool)> completion) override {
        // Nothing is answered here. The question stays open until the test calls
        // answerAvailability, which lets a test act while the answer is outstanding.
        availabilityWaiters.push_back(std::move(completion));
    }
    void answerAvailability(bool available) {
        // The waiters are moved out first because one of them may call isAvailable again. That
        // would grow the member list during the loop; this way the new question waits for the next
        // answer.
        auto waiters = std::move(availabilityWaiters);
        for (auto& waiter : waiters) waiter(available);
    }
    void transcribe(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                    std::function<void(TranscriptResult)> completion) override {
        // Only the size of the audio is kept, and the call is listed at once, before its reply is
        // due.
        calls.push_back({wav.size(), prompt, std::nullopt});
        // The reply is fixed when the call is made, so replies queued later affect later calls
        // only. Queued replies are used in order, and an empty queue falls back to "hello world".
        auto reply = replies.empty() ? TranscriptResult(std::string("hello world")) : replies.front();
        if (!replies.empty()) replies.pop_front();
        // The delay is read now and rounded to whole nanoseconds: 1.0 becomes 1000000000. Changing
        // decodeSeconds does not move a reply already posted.
        main_.postAfter(std::chrono::nanoseconds(std::llround(decodeSeconds * 1e9)),
                        [completion, reply] { completion(reply); });
    }
    void transcribeAfterStream(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                               std::string streamSession, std::function<void(AfterStreamResult)> completion) override {
        // Copied now so that a later change to streamFinal does not alter a call still in flight.
        std::string how = streamFinal;
        // Going through transcribe means both entry points share one reply queue, one delay and
        // one call list.
        transcribe(std::move(wav), std::move(prompt),
                   [completion = std::move(completion), how](TranscriptResult result) {
                       // An error is passed on as it is; streamFinal accompanies successful text
                       // only.
                       if (!result) return completion(result.error());
                       completion(engineclient::AfterStreamTranscript{result.value(), how});
                   });
        // This must follow transcribe, which has appended its entry by the time it returns, so the
        // last entry is the one to label. Plain transcribe calls keep an empty streamSession.
        calls.back().streamSession = std::move(streamSession);
    }
    struct Call {
        std::size_t bytes;
        std::optional<std::string> prompt;
        std::optional<std::string> streamSession;  // the stream a dictation's recording was sent after
    };
    // How the engine came by the text of a recording sent after its stream.
    std::string streamFinal = "answered";
    std::vector<Call> calls;
    std::deque<TranscriptResult> replies;
    double decodeSeconds = 1.0;
    std::vector<std::function<void(bool)>> availabilityWaiters;

private:
    runtime::ManualExecutor& main_;
};

class FakeBias final : public dictionary::DictationBiasSource {
public:
    void beginContextCapture() override { ++begins; }
    void cancelContextCapture() override { ++cancels; }
    void composeWholeDictionaryAwaitingContext(PromptCompletion completion) override {
        last = "whole dictionary";
        // The completion runs before this method returns, and last is already set, so a completion
        // that reads lastComposedBiasPrompt sees the new prompt.
        completion(last);
    }
    void composeFreshWordsAwaitingContext(PromptCompletion completion) override {
        last = "fresh words";
        completion(last);
    }
    const std::optional<std::string>& lastComposedBiasPrompt() const override { return last; }
    std::optional<std::string> composeBiasPrompt() override {
        ++snapshots;
        // The snapshot is counted but does not touch last, so lastComposedBiasPrompt still reports
        // the latest awaited composition.
        return std::string("press snapshot");
    }
    int begins = 0, cancels = 0, snapshots = 0;
    std::optional<std::string> last;
};

class FakePaster final : public TextPaster {
public:
    explicit FakePaster(runtime::ManualExecutor& main) : main_(main) {}
    void paste(const std::string& text, std::function<void(PasteReport)> completion) override {
        // The text is listed even when the scripted report says nothing was posted, so pasted
        // shows attempts.
        pasted.push_back(text);
        auto report = nextReport;
        // This runs inside paste, while the report itself comes landingWait later. With the
        // defaults there are 0.6 seconds in which the text counts as posted but its landing is
        // unknown.
        if (report.posted) notePosted();
        main_.postAfter(runtime::Seconds(landingWait), [completion, report] { completion(report); });
    }
    double landingWait = 0.6;  // the shell's paster waits this long for the landing check
    PasteReport nextReport{true, PasteReport::Landing::yes, false, std::nullopt};
    std::vector<std::string> pasted;

private:
    runtime::ManualExecutor& main_;
};

class FakePolisher final : public TextPolisher {
public:
    explicit FakePolisher(runtime::ManualExecutor& main) : main_(main) {}
    void polish(const std::string& transcript, std::function<void(PolishOutcome)> completion) override {
        inputs.push_back(transcript);
        // The outcome is computed when polish is called, not when it is delivered, so replacing
        // make afterwards leaves a pending polish unchanged.
        auto outcome = make(transcript);
        main_.postAfter(runtime::Seconds(polishSeconds), [completion, outcome] { completion(outcome); });
    }
    // By default a full stop is appended, so "hello world" comes back as "hello world." and a test
    // can tell polished text from raw.
    std::function<PolishOutcome(const std::string&)> make = [](const std::string& text) {
        return PolishOutcome::accepted(text + ".");
    };
    double polishSeconds = 0.2;
    std::vector<std::string> inputs;

private:
    runtime::ManualExecutor& main_;
};

// Keeps rows in memory and writes no files. Each row added by a record method is followed by one
// call to file, which adds its id, so rows[i] and ids[i] describe the same entry. Code that adds a
// row must keep that pairing, because setFinalDeliveredText relies on it.
class FakeHistory final : public history::DictationHistoryRecording {
public:
    struct Row {
        std::string text;
        std::optional<std::string> enhancedText;
        double duration;
        std::optional<double> transcriptionDuration;
        std::optional<double> enhancementDuration;
        std::optional<std::string> dynamicContext;
        std::size_t audioBytes;
        bool unrecognized;
        std::optional<std::string> finalDeliveredText;
        bool captureEndedEarly = false;
        bool passwordField = false;
    };
    void recordPasswordField(double duration) override {
        // Cleared before the failure check, so after a failed save lastRecordedRowID is empty
        // instead of naming an older row.
        last.reset();
        if (saveFails) return;
        rows.push_back({"", std::nullopt, duration, std::nullopt, std::nullopt, std::nullopt, 0, false, std::nullopt,
                        false, true});
        // The path is dropped, but the call is still needed to give this row its id.
        file();
    }
    std::optional<std::filesystem::path> record(const std::string& text, const std::optional<std::string>& enhancedText,
                                                double duration, std::optional<double> transcriptionDuration,
                                                std::optional<double> enhancementDuration,
                                                const std::optional<std::string>& dynamicContext,
                                                std::optional<std::span<const std::uint8_t>> audioData) override {
        last.reset();
        if (saveFails) return std::nullopt;
        rows.push_back({text, enhancedText, duration, transcriptionDuration, enhancementDuration, dynamicContext,
                        audioData ? audioData->size() : 0, false, std::nullopt, captureEndedEarly});
        // Cleared once a row carries the mark, so the next recording does not inherit it.
        captureEndedEarly = false;
        return file();
    }
    void noteCaptureEndedBeforeRelease() override { captureEndedEarly = true; }
    std::optional<runtime::Uuid> lastRecordedRowID() const override { return last; }
    std::optional<std::filesystem::path> recordUnrecognized(
        double duration, const std::optional<std::string>& dynamicContext,
        std::optional<std::span<const std::uint8_t>> audioData) override {
        last.reset();
        if (saveFails) return std::nullopt;
        rows.push_back({"", std::nullopt, duration, std::nullopt, std::nullopt, dynamicContext,
                        audioData ? audioData->size() : 0, true, std::nullopt});
        return file();
    }
    std::optional<std::filesystem::path> stageUnfinishedAudio(std::span<const std::uint8_t>) override {
        // Only a numbered path is made up, starting at staged-1.wav. The audio is ignored, and
        // saveFails has no effect here.
        auto path = std::filesystem::path("/data/Recordings/Unfinished/staged-" + std::to_string(++staged) + ".wav");
        return path;
    }
    void setFinalDeliveredText(const std::string& text, const runtime::Uuid& rowID) override {
        // Finds the row by the position of its id. An id that was never filed changes nothing.
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == rowID) rows[i].finalDeliveredText = text;
    }

    std::vector<Row> rows;
    bool captureEndedEarly = false;  // the next row filed
    std::vector<runtime::Uuid> ids;
    std::optional<runtime::Uuid> last;
    bool saveFails = false;
    bool keepRecordings = true;
    int staged = 0;

private:
    std::optional<std::filesystem::path> file() {
        auto id = runtime::Uuid::random();
        ids.push_back(id);
        last = id;
        // The row and its id are already stored at this point, so an empty path can mean "saved
        // without audio". lastRecordedRowID tells that apart from a failed save.
        if (!keepRecordings) return std::nullopt;
        // The row was added before this call, so numbering starts at 1: the first row gets
        // row-1.wav.
        return std::filesystem::path("/data/Recordings/row-" + std::to_string(rows.size()) + ".wav");
    }
};

class FakeLiveDelivery final : public LiveDeliverySession {
public:
    explicit FakeLiveDelivery(runtime::ManualExecutor& main) : main_(main) {}
    std::optional<AudioFeeder> prepare(BiasProvider bias) override {
        ++prepares;
        // The prompt is requested during prepare. The callback, like the feeder returned below,
        // keeps a pointer to this fake, which must outlive both.
        bias([this](std::optional<std::string> prompt) { preparedPrompt = prompt; });
        return AudioFeeder([this](const std::vector<std::uint8_t>& chunk) { fedBytes += chunk.size(); });
    }
    void finish(std::function<void(LiveDeliveryOutcome)> completion) override {
        ++finishes;
        auto outcome = nextOutcome;
        // Decided when finish is called, so isFinishPolishPending can be true before the outcome
        // arrives. An outcome without delivered text is never pending, even if the test asked for
        // it.
        pending = finishPolishWillBePending && !outcome.deliveredText.empty();
        main_.postAfter(runtime::Seconds(finishSeconds), [completion, outcome] { completion(outcome); });
    }
    // Only counted: an outcome already posted still arrives, and settlement waiters stay queued.
    void cancel() override { ++cancels; }
    bool isFinishPolishPending() const override { return pending; }
    void awaitFinishPolishSettlement(std::function<void()> completion) override {
        // With nothing pending the caller is answered inside the call; otherwise it waits for
        // settle.
        if (!pending) return completion();
        settlementWaiters.push_back(std::move(completion));
    }
    std::optional<double> pendingTailSeconds() const override { return tailSeconds; }
    void setOnFinishPolishApplied(std::function<void(const std::string&)> callback) override {
        onApplied = std::move(callback);
    }
    void settle(std::optional<std::string> appliedText) {
        // Cleared first, so a callback below that checks again sees a settled polish, and a new
        // wait completes at once.
        pending = false;
        // The applied text is reported before the waiters run, so they can rely on it having been
        // handed over. Passing no text settles the polish without a change.
        if (appliedText && onApplied) onApplied(*appliedText);
        auto waiters = std::move(settlementWaiters);
        for (auto& waiter : waiters) waiter();
    }

    LiveDeliveryOutcome nextOutcome;
    bool finishPolishWillBePending = false;
    bool pending = false;
    double finishSeconds = 0.4;
    std::optional<double> tailSeconds = 0.8;
    std::optional<std::string> preparedPrompt;
    std::function<void(const std::string&)> onApplied;
    std::vector<std::function<void()>> settlementWaiters;
    int prepares = 0, finishes = 0, cancels = 0;
    std::size_t fedBytes = 0;

private:
    runtime::ManualExecutor& main_;
};

class FakeTimings final : public ProcessingTimingProviding {
public:
    void record(const TimingSample& sample) override { recorded.push_back(sample); }
    const std::vector<TimingSample>& samples() const override { return recorded; }
    std::vector<TimingSample> recorded;
};

class FakeQuiet final : public audio::RecordingMediaQuiet {
public:
    void begin() override { ++begins; }
    void end() override { ++ends; }
    int begins = 0, ends = 0;
};

class FakeClipboard final : public ClipboardWriting {
public:
    bool copyDeliberately(const std::string& text) override {
        // Recorded whether or not the copy is scripted to succeed, so copies counts attempts.
        copies.push_back(text);
        return succeeds;
    }
    std::vector<std::string> copies;
    bool succeeds = true;
};

class FakeInbox final : public FeedbackNoteRecording {
public:
    bool record(const std::string& note) override {
        // As with the clipboard, a refused note is still listed.
        notes.push_back(note);
        return succeeds;
    }
    std::vector<std::string> notes;
    bool succeeds = true;
};

class FakeLocalCompute final : public LocalComputeRecording {
public:
    void dictationStarted() override { ++starts; }
    void dictationFinished(const std::string& path, double audioSeconds) override {
        finished.push_back({path, audioSeconds});
    }
    int starts = 0;
    std::vector<std::pair<std::string, double>> finished;
};

}  // namespace orvel::dictation::testing
