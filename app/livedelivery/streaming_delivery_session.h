// The application's one coordinator of streamed dictation, held by the dictation controller as its
// live delivery. At each key press it binds the dictation to the frontmost application, builds one
// cursor delivery and one transcription service, hands the recorder a feeder at once and opens the
// engine stream in the background (after the bias prompt is known). At the release it stops the
// stream, lets the delivery put the rest into the field and turns the delivery's result into one
// outcome with at most one notice for the user. When nothing was typed by the release (no engine,
// a failed start, a dictation shorter than the text-start delay, the whole-dictation input mode) the
// outcome is empty and the controller takes the whole-file road at once, naming the stream that
// heard the dictation while the stream is ended beside it. When the engine goes away under the
// stream while the key is held, a new stream on the engine located next hears the whole recording
// so far, and its text continues the typed one. When the streamed text may still miss part of the
// dictation at the release (the end failed, the stream reported itself incomplete) or the engine
// gave the stream to another start, the rest comes from a transcription of the whole recording,
// typed after the typed text.
//
// Everything runs on the main executor; background steps hold the session weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/live_delivery_session.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/livedelivery/return_delivery.h"
#include "app/livedelivery/streaming_cursor_delivery.h"
#include "app/livedelivery/streaming_transcription_provider.h"
#include "app/livedelivery/streaming_transcription_service.h"
#include "app/taileditor/live_field.h"
#include "app/text/interface_text.h"

namespace orvel::livedelivery {

class StreamingDeliverySession final : public delivery::LiveDeliverySession,
                                       public std::enable_shared_from_this<StreamingDeliverySession> {
public:
    static constexpr const char* kLostTailNotice =
        N_("The end of that dictation didn't reach the cursor — the whole thing is in History");
    static constexpr const char* kNoFieldNotice = N_("No text field to put it in — the dictation is in History");
    static std::string pollutionNotice(std::int64_t extra) {
        return text::fill(
            text::txn("Text from another app was detected in your field during this dictation ({0} extra character) "
                      "— check the field before sending",
                      "Text from another app was detected in your field during this dictation ({0} extra characters) "
                      "— check the field before sending",
                      extra),
            {std::to_string(extra)});
    }
    static constexpr const char* kPolishCouldNotRun = N_("Polish couldn't run — you got the raw text");

    // One dictation's field and the delivery's other outside effects; no field: nothing to type into.
    struct DeliveryParts {
        std::shared_ptr<taileditor::LiveField> field;
        StreamingCursorDelivery::Operations operations;
    };

    struct Operations {
        // A provider for one dictation's engine stream; none when no engine is running.
        std::function<void(std::function<void(std::shared_ptr<StreamingTranscriptionProvider>)>)> makeProvider;
        // Seconds from the key press after which typing may begin; not finite: the whole-dictation
        // input mode, which does not stream at all. Read at every key press.
        std::function<double()> liveDeliveryOpensAfter;
        std::function<std::optional<std::int32_t>()> frontmostPID;
        // Whether the keys and clipboard reach the window in front at the key press; absent: they
        // do. Where they do not, the dictation does not stream: the whole-file road keeps its text.
        std::function<bool()> reachesWindowInFront;
        // Whether the focus at the key press is a password field; absent: it is not. A secret is
        // not typed piece by piece over the clipboard: the whole-file road takes it at once.
        std::function<bool()> focusIsPasswordField;
        // The cursor delivery's field and outside effects for a dictation bound to that process. The
        // session sets the live gate, the cursor ownership and the piece normalization itself.
        std::function<DeliveryParts(std::optional<std::int32_t> boundPID)> deliveryParts;
        // What the field reads learned about an unreadable field; forgotten at each key press.
        std::shared_ptr<delivery::BlindFieldMemo> blindFields;
        // The clean-up of a streamed piece before it is typed.
        std::function<std::string(const std::string&)> normalize;
        // The whole text a dictation typed, at its end (the field watch of the learning road starts
        // from it), and again whenever the application itself changed it afterwards (the finish
        // polish swapped in, the rest typed by the return delivery).
        std::function<void(const std::string&)> recordDelivery;
        std::function<void(const std::string&)> deliveredTextChanged;
        std::function<void(double)> onEngineStall;
        // Text held for the dictation's application when the dictation ended while it was away.
        std::shared_ptr<ReturnDelivery> returnDelivery;
        std::function<std::string(std::int32_t)> applicationName;
        // Called at the key press (cheaply): whether, later, the focus is still where it is now.
        std::function<std::function<bool()>()> dictationField;
        // The identity of the focused field element now, as the delivery's caret guard names the
        // element that took its pastes; none when it cannot be read.
        std::function<std::optional<std::string>()> focusedElementIdentity;
        // Whether a process with that identifier still runs.
        std::function<bool(std::int32_t pid)> isProcessRunning;
        // The whole-file paste at the cursor of the application in front (separator, landing check).
        std::function<void(const std::string&, std::function<void(delivery::PasteReport)>)> pasteWhole;
    };

    // The chunks of one dictation that wait at the key press for its application to come back.
    struct KeyPressHold {
        // Set when the release has the final text: a waiting chunk stops waiting.
        bool finishing = false;
        // Chunks that were still waiting when the dictation ended, in the order they gave up.
        std::string stranded;
        std::optional<std::string> lastStranded;
        void strand(const std::string& chunk) {
            if (lastStranded == chunk) return;
            lastStranded = chunk;
            stranded += chunk;
        }
    };
    static constexpr double kKeyPressPollSeconds = 0.25;
    // A stream whose engine went away is started again this often while the key is held.
    static constexpr double kRestartRetrySeconds = 0.5;
    // Streams started again in one dictation: an engine that keeps losing them is left alone.
    static constexpr int kMostRestarts = 3;
    // The recorder's PCM: 16 kHz, 16-bit mono.
    static constexpr double kBytesPerSecond = 32000.0;

    static std::shared_ptr<StreamingDeliverySession> make(runtime::Executor& mainExecutor, Operations operations);

    std::optional<AudioFeeder> prepare(BiasProvider bias) override;
    void finish(std::function<void(delivery::LiveDeliveryOutcome)> completion) override;
    void cancel() override;
    bool isFinishPolishPending() const override;
    void awaitFinishPolishSettlement(std::function<void()> completion) override;
    std::optional<double> pendingTailSeconds() const override;
    std::string typedSoFar() const override;
    void setOnFinishPolishApplied(std::function<void(const std::string&)> callback) override;

    // Read by tests.
    std::int64_t generation() const { return generation_; }
    const std::shared_ptr<StreamingCursorDelivery>& activeDelivery() const { return activeDelivery_; }
    std::optional<std::int32_t> boundPID() const { return boundPID_; }
    const std::shared_ptr<KeyPressHold>& keyPressHold() const { return keyPressHold_; }

    // The outcome of a delivery's result: its notice and the texts (no outside effect but recordDelivery).
    delivery::LiveDeliveryOutcome report(const StreamingCursorDelivery::Outcome& o);

private:
    StreamingDeliverySession(runtime::Executor& mainExecutor, Operations operations);
    void connectInBackground(std::int64_t generation, const BiasProvider& bias,
                             std::weak_ptr<StreamingTranscriptionService> service);
    // The dictation's recorded audio so far, and the stream it goes to now; the recorder's thread
    // appends and forwards under the lock, so a new stream gets all of it exactly once.
    struct AudioRoute {
        std::mutex lock;
        std::string heard;
        std::weak_ptr<StreamingTranscriptionService> current;
    };
    // A service for the active dictation whose committed texts, passed through `compose`, go to
    // `delivery`; a stream that loses its engine starts again on the engine located next.
    std::shared_ptr<StreamingTranscriptionService> makeService(std::weak_ptr<StreamingCursorDelivery> delivery,
                                                               std::function<std::string(const std::string&)> compose);
    // The engine went away under the active stream while the key is held: a new stream on the
    // engine located next gets the whole recording so far, and its text continues the typed one.
    void restartStream(std::weak_ptr<StreamingCursorDelivery> delivery, const StreamingTranscriptionError& why);
    void tryRestart(std::weak_ptr<StreamingCursorDelivery> delivery, std::int64_t attempt);
    // What the session does with a delivery's events: nothing until its finish begins (the session
    // then holds it until it settles), and a caller's own "applied" when one was set.
    struct DeliveryHooks {
        const StreamingCursorDelivery* key = nullptr;
        bool finishing = false;
        std::function<void(const std::string&)> alsoApplied;
    };
    StreamingCursorDelivery::Events deliveryEvents(const std::shared_ptr<DeliveryHooks>& hooks);
    // The stream was taken by another start: the outcome that finishes the dictation from its whole recording.
    delivery::LiveDeliveryOutcome finishFromWholeRecording(std::shared_ptr<StreamingCursorDelivery> d,
                                                           std::shared_ptr<DeliveryHooks> hooks,
                                                           const std::string& committed);
    void keepAlive(const std::shared_ptr<StreamingCursorDelivery>& delivery, DeliveryHooks& hooks);
    std::function<bool()> sameFieldAsDelivered() const;
    // The whole-file paste of a dictation that typed nothing, bound to its application.
    std::function<void(const std::string&, std::function<void(delivery::PasteReport)>)> boundWholeFilePaste();
    // The delivery's paste with the key-press hold: a unit for an application that is not in front
    // waits for it (polled every 0.25 s) until it comes back, the dictation ends or its app quits.
    using Paste = std::function<void(const std::string&, StreamingCursorDelivery::Done)>;
    Paste pasteWithKeyPressHold(std::shared_ptr<taileditor::LiveField> field,
                                std::function<void(std::function<void(delivery::DeliveryGate)>)> boundGate,
                                std::function<void(const std::string&)> log, std::int64_t generation,
                                std::shared_ptr<std::weak_ptr<StreamingCursorDelivery>> delivery);
    void settled(const StreamingCursorDelivery* delivery);

    runtime::Executor& main_;
    Operations ops_;
    runtime::Logger logger_{"com.orvelapp.orvel.shell", "StreamingDeliverySession"};
    std::int64_t generation_ = 0;
    std::optional<std::int32_t> boundPID_;
    std::shared_ptr<KeyPressHold> keyPressHold_;
    // This dictation's clipboard hold: whether what the user had copied could not be kept.
    std::function<bool()> clipboardNotKept_;
    std::function<bool()> sameField_;
    // The field element that took the finished dictation's last paste, as the delivery knew it.
    std::optional<std::string> deliveredEid_;
    std::shared_ptr<StreamingCursorDelivery> activeDelivery_;
    std::shared_ptr<DeliveryHooks> activeHooks_;
    std::weak_ptr<DeliveryHooks> lastFinishedHooks_;
    std::shared_ptr<StreamingTranscriptionService> activeService_;
    // What the active stream's committed and final texts become before they are typed: the text
    // itself, or after a restart the earlier stream's text continued by the new one's.
    std::function<std::string(const std::string&)> activeCompose_;
    std::shared_ptr<AudioRoute> route_;
    std::optional<std::string> streamPrompt_;
    bool restarting_ = false;
    int restarts_ = 0;
    std::weak_ptr<StreamingCursorDelivery> lastFinishedDelivery_;
    // The delivery of the dictation released last, typing its tail; none once another begins or a
    // release had nothing streamed.
    std::weak_ptr<StreamingCursorDelivery> releasedDelivery_;
    std::optional<runtime::SteadyTime> lastCommittedAt_;
    // The committed text the active dictation's stream gave last.
    std::string lastCommitted_;
    std::map<const StreamingCursorDelivery*, std::shared_ptr<StreamingCursorDelivery>> settling_;
    std::map<const StreamingCursorDelivery*, std::vector<std::function<void()>>> settlementWatchers_;
};

}  // namespace orvel::livedelivery
