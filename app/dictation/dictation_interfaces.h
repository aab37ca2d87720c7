// The collaborators of dictation control that have no home of their own yet, as small interfaces:
// the live streamed delivery, the feedback inbox and report, the deliberate clipboard copy, the
// local-compute meter, and an asynchronous face of the engine. Every completion is called on the
// main executor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/paste_report.h"
#include "app/engineclient/engine_failure.h"
#include "app/engineclient/engine_interfaces.h"
#include "app/polish/outcome/polish_outcome.h"
#include "app/runtime/clock.h"
#include "app/runtime/executor.h"
#include "app/runtime/worker_threads.h"

namespace orvel::dictation {

// The paster and its report live with delivery, the polisher and its outcome with polish; dictation
// control names them as its own.
using orvel::delivery::PasteReport;
using orvel::delivery::TextPaster;
using orvel::polish::PolishOutcome;
using orvel::polish::TextPolisher;

struct LiveDeliveryOutcome {
    std::string deliveredText;
    std::string rawText;
    std::optional<std::string> problem;
    int chunkCount = 0;
    bool unverified = false;
    // The streamed text may miss part of the dictation (finalizing failed, or the stream lost
    // audio): the row is filed from a transcription of the whole recording instead.
    bool fileWholeRecording = false;
    // Text kept for the dictation's application, which was away when it ended: it goes in when that
    // application is back (or is given up with its notice). Not empty: the dictation is delivered
    // even when nothing was typed yet, and it does not take the whole-file road.
    std::string heldForReturn;
    // Nothing was typed: the whole-file paste, bound to the dictation's application as its units
    // were (another application in front keeps the text for the dictation's). None: the ordinary paste.
    std::function<void(const std::string& text, std::function<void(PasteReport)>)> bindPaste;
    // Nothing was typed, and a live stream heard the dictation (the engine's session id): the
    // whole-file request names it, so the engine may answer with the stream's final text once the
    // stream, ended beside the request, is done.
    std::optional<std::string> streamSession;
    // Text was typed, then the engine gave the stream to another start: the rest of the dictation
    // comes from a transcription of the whole recording (none when that failed), handed here; the
    // delivery types what follows the typed text and completes with the dictation's outcome.
    std::function<void(std::optional<std::string> wholeText, std::function<void(LiveDeliveryOutcome)>)>
        finishFromWholeRecording;
};

class LiveDeliverySession {
public:
    using AudioFeeder = std::function<void(const std::vector<std::uint8_t>&)>;
    using PromptCompletion = std::function<void(std::optional<std::string>)>;
    using BiasProvider = std::function<void(PromptCompletion)>;
    virtual ~LiveDeliverySession() = default;
    // Starts the live delivery of one streamed dictation; none when the dictation is not streamed.
    virtual std::optional<AudioFeeder> prepare(BiasProvider bias) = 0;
    virtual void finish(std::function<void(LiveDeliveryOutcome)> completion) = 0;
    virtual void cancel() = 0;
    virtual bool isFinishPolishPending() const = 0;
    virtual void awaitFinishPolishSettlement(std::function<void()> completion) = 0;
    virtual std::optional<double> pendingTailSeconds() const = 0;
    // Hands the callback to the delivery finished last, when it still exists; it is called with the
    // whole delivered text after the polished remainder was swapped in.
    virtual void setOnFinishPolishApplied(std::function<void(const std::string&)> callback) = 0;
};

class FeedbackNoteRecording {
public:
    virtual ~FeedbackNoteRecording() = default;
    virtual bool append(const std::string& note, const std::optional<std::string>& app, runtime::WallTime at) = 0;
};

struct FeedbackDictationPart {
    std::string rawText;
    std::optional<std::string> deliveredText;  // only when it differs from the raw text
};

class FeedbackReportDelivering {
public:
    virtual ~FeedbackReportDelivering() = default;
    // Puts the report on the clipboard once any question to the user is answered; `done` says
    // whether that worked. Never waits for the answer itself.
    virtual void deliver(const std::string& note, const std::optional<FeedbackDictationPart>& dictation,
                         std::function<void(bool copied)> done) = 0;
};

class ClipboardWriting {
public:
    virtual ~ClipboardWriting() = default;
    // Writes the text as the user's deliberate copy; whether that worked.
    virtual bool copyDeliberately(const std::string& text) = 0;
};

class LocalComputeRecording {
public:
    virtual ~LocalComputeRecording() = default;
    virtual void dictationStarted() = 0;
    virtual void dictationFinished(const std::string& path, double audioSeconds) = 0;
};

// The engine as the main executor uses it: every answer arrives later, on the main executor.
class AsyncTranscriptionEngine {
public:
    using TranscriptResult = engineclient::EngineResult<std::string>;
    virtual ~AsyncTranscriptionEngine() = default;
    virtual void isAvailable(std::function<void(bool)> completion) = 0;
    virtual void transcribe(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                            std::function<void(TranscriptResult)> completion) = 0;
    // The same for a recording the caller keeps as well (an import files it afterwards): shared, so a
    // long one is not held twice while it is sent.
    virtual void transcribeShared(std::shared_ptr<const std::vector<std::uint8_t>> wav,
                                  std::optional<std::string> prompt, std::function<void(TranscriptResult)> completion) {
        transcribe(*wav, std::move(prompt), std::move(completion));
    }
    // The recording of a dictation whose live stream `streamSession` heard it (see
    // engineclient::TranscriptionEngine::transcribeAfterStream).
    using AfterStreamResult = engineclient::EngineResult<engineclient::AfterStreamTranscript>;
    virtual void transcribeAfterStream(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                                       std::string streamSession, std::function<void(AfterStreamResult)> completion) {
        (void)streamSession;
        transcribe(std::move(wav), std::move(prompt), [completion = std::move(completion)](TranscriptResult result) {
            if (!result) return completion(result.error());
            completion(engineclient::AfterStreamTranscript{std::move(result.value()), {}});
        });
    }
};

// The blocking engine client run on worker threads, answers handed back to the main executor. The
// workers belong to an owner the quit path drains before the main loop goes away; answers post
// through a weak handle, so work that ends after this object is gone posts nothing. Work offered
// once the owner is draining is never run and never answered (the application is going away).
class ThreadedTranscriptionEngine final : public AsyncTranscriptionEngine {
public:
    // `workers` none: the engine owns workers of its own, drained when it goes.
    static std::shared_ptr<ThreadedTranscriptionEngine> make(std::shared_ptr<engineclient::TranscriptionEngine> engine,
                                                             runtime::Executor& main,
                                                             std::shared_ptr<runtime::WorkerThreads> workers = nullptr);
    void isAvailable(std::function<void(bool)> completion) override;
    void transcribe(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                    std::function<void(TranscriptResult)> completion) override;
    void transcribeShared(std::shared_ptr<const std::vector<std::uint8_t>> wav, std::optional<std::string> prompt,
                          std::function<void(TranscriptResult)> completion) override;
    void transcribeAfterStream(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                               std::string streamSession, std::function<void(AfterStreamResult)> completion) override;

private:
    struct MainHandle {
        runtime::Executor* main;
    };
    ThreadedTranscriptionEngine(std::shared_ptr<engineclient::TranscriptionEngine> engine, runtime::Executor& main,
                                std::shared_ptr<runtime::WorkerThreads> workers)
        : engine_(std::move(engine)),
          main_(std::make_shared<MainHandle>(MainHandle{&main})),
          workers_(workers ? std::move(workers) : std::make_shared<runtime::WorkerThreads>()) {}
    std::shared_ptr<engineclient::TranscriptionEngine> engine_;
    std::shared_ptr<MainHandle> main_;  // workers hold it weakly
    std::shared_ptr<runtime::WorkerThreads> workers_;
};

}  // namespace orvel::dictation
