// One dictation at a time, from the press of a recording key to the filed history row: takes the
// recording keys' presses, starts and stops the recorder, sends the recording to the engine and the
// transcript to the polisher, has the text pasted at the cursor, files the history row, and publishes
// the stage that the recording indicator, the menu bar and the main window show. Main executor only;
// every callback and delayed step holds the controller weakly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "app/audio/dictation_recorder.h"
#include "app/audio/dictation_sound.h"
#include "app/audio/microphone_permission_status.h"
#include "app/audio/system_output_mute.h"
#include "app/delivery/clipboard_writing.h"
#include "app/delivery/live_delivery_session.h"
#include "app/delivery/paste_report.h"
#include "app/dictation/hotkey_source.h"
#include "app/dictation/processing_progress.h"
#include "app/dictation/processing_timing.h"
#include "app/dictation/recording_hotkey_settings.h"
#include "app/dictation/text_polisher.h"
#include "app/dictionary/dictionary_bias_source.h"
#include "app/engineclient/async_transcription_engine.h"
#include "app/engineclient/local_compute.h"
#include "app/feedback/feedback_inbox.h"
#include "app/feedback/feedback_report_delivering.h"
#include "app/history/dictation_history_recording.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/settings_store.h"

namespace orvel::dictation {

enum class RecordingDestination { cursor, feedbackInbox };
using audio::MicrophonePermissionStatus;

// The collaborators the controller holds, each from the library of what it is.
using delivery::ClipboardWriting;
using delivery::LiveDeliveryOutcome;
using delivery::LiveDeliverySession;
using delivery::PasteReport;
using delivery::TextPaster;
using engineclient::AsyncTranscriptionEngine;
using engineclient::LocalComputeRecording;
using feedback::FeedbackDictationPart;
using feedback::FeedbackNoteRecording;
using feedback::FeedbackReportDelivering;

class DictationController final : public std::enable_shared_from_this<DictationController> {
public:
    struct Stage {
        enum class Kind { problem, idle, starting, listening, transcribing, polishing };
        Kind kind = Kind::idle;
        std::string message;  // problem only

        static Stage problem(std::string message) { return {Kind::problem, std::move(message)}; }
        static Stage idle() { return {Kind::idle, {}}; }
        static Stage starting() { return {Kind::starting, {}}; }
        static Stage listening() { return {Kind::listening, {}}; }
        static Stage transcribing() { return {Kind::transcribing, {}}; }
        static Stage polishing() { return {Kind::polishing, {}}; }
        bool operator==(const Stage&) const = default;
        bool is(Kind k) const { return kind == k; }

        const char* logWord() const;
        // The case, with a problem's message: "problem(No microphone)".
        std::string description() const;
        std::optional<std::string> menuBarPhaseText() const;
        std::optional<std::string> pillPhaseLabel() const;
    };

    enum class DiscardReason { pill, escape, hotkey, feedbackHotkey, command };

    // A dictation started and ended by a command from another process (a key the desktop binds to
    // `OrvelShell --dictation toggle`, or a press and a release sent as start and stop): the same
    // stages, indicator and delivery as the recording key, with no key held meanwhile. `pasteLast`
    // is the re-paste key's command, for desktops whose native windows keep that key from Orvel.
    enum class Command { start, stop, toggle, cancel, pasteLast };
    static std::optional<Command> commandNamed(std::string_view word);
    static const char* commandName(Command command);

    struct LastDictation {
        std::string deliveredText;
        std::string rawText;
        std::optional<std::filesystem::path> audioURL;
        bool operator==(const LastDictation&) const = default;
    };

    struct Notice {
        std::string message;
        std::optional<std::string> logLine;
        bool operator==(const Notice&) const = default;
    };

    // Everything the composition root hands over; set once.
    struct Collaborators {
        std::shared_ptr<HotkeySource> hotkey;
        std::shared_ptr<audio::AudioRecording> recorder;
        std::shared_ptr<AsyncTranscriptionEngine> engine;
        std::shared_ptr<dictionary::DictationBiasSource> bias;
        std::shared_ptr<TextPaster> paster;
        std::shared_ptr<TextPolisher> polisher;
        std::function<bool()> isPolishExpected = [] { return true; };
        std::shared_ptr<LiveDeliverySession> liveDelivery;
        std::shared_ptr<audio::RecordingMediaQuiet> mediaQuiet;
        std::function<void()> warmUpEngine = [] {};
        std::function<void()> prepareToWatchApp = [] {};
        std::shared_ptr<history::DictationHistoryRecording> history;
        // The history writer's recordings store: deletes one recording, answers whether it did.
        std::function<bool(const std::filesystem::path&)> deleteRecording = [](const std::filesystem::path&) {
            return false;
        };
        std::shared_ptr<HotkeySource> feedbackHotkey;
        std::shared_ptr<FeedbackNoteRecording> feedbackInbox;
        std::shared_ptr<FeedbackReportDelivering> feedbackReport;
        std::shared_ptr<ClipboardWriting> clipboard;
        double escapeArmWindow = 2.5;  // seconds
        std::shared_ptr<ProcessingTimingProviding> timings;
        std::shared_ptr<LocalComputeRecording> localCompute;
        // The delivery log's line writer.
        std::function<void(const std::string&)> logEvent = [](const std::string&) {};
    };

    // The desktop's reach, each replaceable; SystemDictation::environment() answers for this Linux desktop.
    struct Environment {
        runtime::SettingsStore* defaults = nullptr;
        runtime::NotificationCenter* notifications = nullptr;
        std::function<MicrophonePermissionStatus()> microphoneStatus;
        std::function<bool()> isAccessibilityTrusted;
        std::function<void(audio::DictationSound)> playSound;
        // The text to paste for the frontmost application (the chat trailing-period rule).
        std::function<std::string(const std::string&)> prepareForPaste;
        std::function<std::optional<std::vector<std::uint8_t>>(const std::filesystem::path&)> readFile;
        bool reduceMotion = false;
        // An input device's name for the notices of a device that failed or vanished.
        std::function<std::optional<std::string>(audio::AudioDeviceID)> inputDeviceNameProvider =
            [](audio::AudioDeviceID) { return std::optional<std::string>(); };
        // The notifications that say the input device is gone mid-dictation.
        std::vector<std::string> inputDeviceLossNames;
        // Whether the session is locked, and a run of `then` once the screen is back: a notice is
        // not shown behind the lock, where no one sees it go. None: never locked.
        std::function<bool()> sessionLocked;
        std::function<void(std::function<void()> then)> whenSessionUnlocked;
    };

    static constexpr double kPolishingMinimumDwell = 0.5;   // seconds
    static constexpr double kFinishingPause = 0.15;         // seconds
    static constexpr double kNoticeableDecodeFloor = 4.5;   // seconds
    static constexpr double kTransientProblemSeconds = 10;  // seconds
    static constexpr double kWorthFilingUnrecognizedSeconds = 30;
    static constexpr double kGapNoticeSeconds = 1.0;

    static std::shared_ptr<DictationController> make(Collaborators collaborators, Environment environment,
                                                     runtime::Executor& main);
    ~DictationController();

    void start();
    // Runs `body` once the launch check has answered (at once when it has).
    void whenStartupChecked(std::function<void()> body);
    // A launch-time question (a modal dialog) opened or closed: while one is open a dictation asked
    // for is refused with a notice, never kept to run after it.
    void launchQuestionOpened();
    void launchQuestionClosed();
    bool isLaunchQuestionOpen() const { return openLaunchQuestions_ > 0; }

    // Presses, releases and capture events.
    // `keyHeld`: started by a key that is held while it records (a command holds none).
    void beginRecording(RecordingDestination destination, bool keyHeld = true);
    void runCommand(Command command);
    void confirm();
    void discard(DiscardReason reason);
    void captureBegan();
    void captureEndedItself(const audio::CaptureAutoEnd& end);
    void captureRouteDied();
    void inputDeviceCouldNotStart(audio::AudioDeviceID device);
    void inputDeviceTooSlowToStart(audio::AudioDeviceID device);
    void deferredStartFailed(const audio::CaptureCouldNotStart& hiccup);
    void inputDeviceVanished(std::optional<audio::AudioDeviceID> replacement, bool replacementAnnounced);

    // Commands outside a running dictation.
    void escapePressed();
    void pasteLastDictation();
    void retryLastDictation();
    void announceWhenFree(const std::string& message);
    // A notice that offers to copy `offered` (the end of a dictation the field never got); it stays
    // until the user closes it or copies.
    void announceWhenFree(const std::string& message, std::string offered);
    // What the problem shown now offers to copy, if it offers anything.
    std::optional<std::string> offeredCopy() const;
    // Puts the offer on the clipboard and says whether it is there.
    void copyOffered();
    // The process is ending under a dictation (a logout's signal, the session gone): what was heard so
    // far is staged as an unfinished recording, which the next launch files. True when one was staged.
    bool stageHeardSoFarBeforeQuit();
    void dismissProblemBubble();
    void disarmEscape();

    std::optional<std::string> permissionProblem() const;
    static std::string captureEndNotice(audio::CaptureAutoEndReason reason);
    static std::string unrecognizedKeptNotice(double seconds);

    // Published state.
    const Stage& stage() const { return stage_; }
    const std::string& lastText() const { return lastText_; }
    int dictationSerial() const { return dictationSerial_; }
    // How many dictations this run went into a password field: nothing of them is kept, not even
    // as the last text, so this count is all there is to tell that one arrived.
    int passwordFieldDictations() const { return passwordFieldDictations_; }
    // Whether the last text was seen where the cursor was; false from its transcript until then.
    bool lastTextLanded() const { return lastTextLanded_; }
    bool problemBubbleDismissed() const { return problemBubbleDismissed_; }
    // Whether the polisher answered this polishing stage by skipping the polish (too short, an
    // excluded app, no backend): the stage shows, but nothing was polished.
    bool polishingSkipped() const { return polishingWasSkipped_; }
    double level() const { return level_; }
    const std::optional<ProcessingProgress::Timeline>& progressTimeline() const { return progressTimeline_; }
    RecordingDestination destination() const { return destination_; }
    const std::string& lastDeliveredText() const { return lastDeliveredText_; }
    const std::optional<LastDictation>& lastDictation() const { return lastDictation_; }
    bool isEscapeArmed() const { return isEscapeArmed_; }
    bool isRetrying() const { return isRetrying_; }
    bool capturePending() const { return capturePending_; }
    bool finishPolishHoldsPill() const { return finishPolishHoldsPill_; }

    // Runs after every change of the stage, with the old and the new stage.
    std::uint64_t addStageObserver(std::function<void(const Stage&, const Stage&)> observer);
    void removeStageObserver(std::uint64_t token);
    // Runs after `problemBubbleDismissed()` or `isEscapeArmed()` changed without a stage change
    // (a stage change has its own observers), so the indicator can hide or re-hint.
    std::uint64_t addFlagObserver(std::function<void()> observer);
    void removeFlagObserver(std::uint64_t token);

private:
    struct FinishRun;

    void logEvent(const std::string& line) const {
        if (c_.logEvent) c_.logEvent(line);
    }
    std::optional<std::string> inputDeviceName(audio::AudioDeviceID device) const {
        return env_.inputDeviceNameProvider ? env_.inputDeviceNameProvider(device) : std::nullopt;
    }
    RecordingHotkeyMode recordingMode() const;

    DictationController(Collaborators collaborators, Environment environment, runtime::Executor& main);
    void setStage(Stage stage);
    void setLastText(std::string text);
    void setProblemBubbleDismissed(bool dismissed);
    void setEscapeArmed(bool armed);
    void notifyFlagObservers();
    void setLastDictation(LastDictation last);
    runtime::WallTime now() const { return main_.clock().now(); }
    double secondsSince(runtime::SteadyTime start) const;
    bool isFreeStage() const;
    bool isBusyStage() const;
    std::weak_ptr<DictationController> weak() { return weak_from_this(); }

    // Press records toward `destination`, release confirms, cancel discards for `cancelReason`.
    void wireRecordingHotkey(HotkeySource& hotkey, RecordingDestination destination, DiscardReason cancelReason);
    void observeInputDeviceLoss();
    void abandon(bool cancelContextCapture);
    void report(const std::string& message);
    void reportStartHiccup(const std::string& description, const std::string& logSummary);
    void ignoreTooShortPress();
    void showTransientProblem(const std::string& message, const std::optional<std::string>& logLine,
                              bool holdUntilDismissed);
    bool noteTypedBeforeTheEndOfTheRelease();
    void beginProcessingClock(double audioSeconds, std::optional<double> tailSeconds);
    // After a filing: the staged copy goes once the row is filed; when the filing failed it stays
    // (or, when staging had failed, is made now) as the one copy the launch recovery files.
    void settleStagedAudio(const std::optional<std::filesystem::path>& url, std::span<const std::uint8_t> wav);
    void playStartCue();
    void playStopCue();
    void logSystem(runtime::LogLevel level, const std::string& line) const;

    // The finish road.
    void finishRecording();
    void continueStreamed(std::shared_ptr<FinishRun> run);
    void fileStreamed(std::shared_ptr<FinishRun> run, std::optional<std::string> wholeTranscript);
    void transcribeWholeFile(std::shared_ptr<FinishRun> run);
    void afterTranscript(std::shared_ptr<FinishRun> run, std::string text);
    void transcriptionFailed(std::shared_ptr<FinishRun> run, const engineclient::EngineFailure& failure);
    void deliverAtCursor(std::shared_ptr<FinishRun> run);
    void pasteAndFile(std::shared_ptr<FinishRun> run, std::optional<PolishOutcome> outcome);
    void emptyTranscript(std::shared_ptr<FinishRun> run);
    void fileFeedbackNote(std::shared_ptr<FinishRun> run);
    void streamedLocalCompute();

    std::optional<Notice> takeDeliveryNotice(const std::optional<std::string>& problem);
    std::optional<Notice> takeDeliveryNoticeBesidesFiling(const std::optional<std::string>& problem);
    std::optional<std::string> slowDecodeProblem(std::size_t wavByteCount, double decodeSeconds);
    void leaveProcessing(Stage target, std::function<void()> done);
    // Whether a press now starts a recording.
    bool pressMayRecord() const;
    // A press the last dictation cannot give way to yet: it waits while its key is held, else is refused.
    void pressCameTooEarly(RecordingDestination destination, bool keyHeld);
    // The whole-file paste of the running dictation reached the field.
    void textPosted();
    // Starts the waiting press's recording (in a later turn) once a press may record.
    void offerWaitingPress();
    void startWaitingPress();
    bool supersededByNewPress(const FinishRun& run) const;
    // The run no longer holds the road: a newer dictation's finish that waited for it goes on.
    void finishRunClosed(const FinishRun& run);
    // A superseded dictation's notice, shown when the newer one ends.
    void holdNoticeForTheNextEnd(const std::string& notice);
    // A press refused, or let go while it waited, before the last dictation's text was in: the
    // user is told at that dictation's end that nothing was recorded.
    void pressCameToNothing();
    void holdPolishingForItsMinimumDwell(std::function<void()> done);

    Collaborators c_;
    Environment env_;
    runtime::Executor& main_;
    runtime::Logger logger_{"com.orvelapp.orvel.shell", "Dictation"};

    Stage stage_ = Stage::idle();
    std::string lastText_;
    int dictationSerial_ = 0;
    int passwordFieldDictations_ = 0;
    bool lastTextLanded_ = false;
    bool problemBubbleDismissed_ = false;
    double level_ = 0;
    std::optional<ProcessingProgress::Timeline> progressTimeline_;
    RecordingDestination destination_ = RecordingDestination::cursor;
    std::string lastDeliveredText_;
    std::optional<LastDictation> lastDictation_;
    bool isEscapeArmed_ = false;

    bool startupChecked_ = false;
    int openLaunchQuestions_ = 0;
    std::vector<std::function<void()>> startupWaiters_;
    std::optional<double> localComputeAudioSeconds_;
    std::optional<runtime::WallTime> polishingShownSince_;
    bool polishingWasSkipped_ = false;
    bool isRetrying_ = false;
    runtime::TaskHandle escapeDisarmTask_;
    bool capturePending_ = false;
    bool finishPolishHoldsPill_ = false;
    // Counts the presses that began a recording: a finish road that sees it move on knows a newer
    // dictation owns the stage, the destination and the notices.
    std::uint64_t pressSerial_ = 0;
    // The press whose whole-file paste is on its way to the field.
    std::optional<std::uint64_t> pastingForPress_;
    // The running dictation's text is in the field: what is left of it (the landing check, the
    // finishing pause) needs no microphone, and a press starts the next recording.
    bool textDelivered_ = false;
    // A press that came while the last dictation could not yet give way; it records once that one's
    // text is in, if the key is still held then.
    struct WaitingPress {
        RecordingDestination destination = RecordingDestination::cursor;
        HotkeySource::Witness witness;
    };
    std::optional<WaitingPress> waitingPress_;
    // The press whose whole-file dictation has left the microphone and the context capture (its
    // request is with the engine): a press now records while it finishes.
    std::optional<std::uint64_t> offMicrophoneFinish_;
    // A newer dictation's whole-file road, held until the earlier one has pasted, so the texts land
    // in the order they were said.
    std::function<void()> afterEarlierFinish_;
    runtime::TaskHandle transientProblemTask_;
    std::optional<std::string> transientProblemMessage_;
    // The notices kept while the session is locked, shown once the screen is back.
    std::optional<std::string> problemBehindLock_;
    std::optional<std::filesystem::path> stagedAtRelease_;            // the last release's staged recording
    std::optional<std::pair<std::string, std::string>> offeredCopy_;  // the notice's message, the text offered
    std::optional<std::string> pendingDeviceNotice_;
    std::optional<std::string> pendingDeviceNoticeLogLine_;
    std::vector<std::uint64_t> deviceLossObservers_;
    std::optional<std::string> pendingCaptureEndNotice_;
    std::optional<std::string> pendingCaptureGapNotice_;
    // The history writer's word that a dictation is kept unfiled (a full disk, a folder not writable).
    std::optional<std::string> pendingFilingNotice_;
    bool captureEndedItselfAwaitingRelease_ = false;
    std::map<std::uint64_t, std::function<void(const Stage&, const Stage&)>> stageObservers_;
    std::map<std::uint64_t, std::function<void()>> flagObservers_;
    std::uint64_t nextObserverToken_ = 1;
};

}  // namespace orvel::dictation
