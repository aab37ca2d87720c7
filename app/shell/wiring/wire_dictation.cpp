/*
 * Assembles the dictation controller from parts the root has already built, adding the few it
 * makes itself, such as the streamed delivery, the clipboard and the feedback reporter. controller
 * fills the collaborators, takes the system environment, overrides some of its hooks and hands
 * both to DictationController::make. importer is wired separately and takes a weak reference to a
 * controller, which it uses only to ask whether a dictation is under way. Functions stored for
 * later capture copies of what they need from the inputs, never the inputs themselves.
 */
#include "app/shell/wiring/wire_dictation.h"

#include "app/delivery/cursor_paster.h"
#include "app/dictation/audio_file_decoder.h"
#include "app/dictation/linux/system_dictation.h"
#include "app/dictation/processing_timing.h"
#include "app/polish/polish_skip_rules.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/settings_store.h"
#include "app/shell/shell_feedback_reporter.h"
#include "app/shell/wiring/wire_engine.h"
#include "app/shell/wiring/wire_streaming.h"
#include "app/shell/wiring/wire_streaming_polish.h"
#include "app/shell/wiring/wire_updates.h"
#include "app/updates/linux_updater.h"

namespace orvel::shell {

using namespace orvel::dictation;

namespace {

// The user's deliberate copies (retranscribe to clipboard) on the application's clipboard.
class ShellClipboard final : public ClipboardWriting {
public:
    explicit ShellClipboard(std::shared_ptr<delivery::Pasteboard> board) : board_(std::move(board)) {}
    bool copyDeliberately(const std::string& text) override {
        // Without a board the copy reports false and nothing is dereferenced. Otherwise the result
        // is that of the clipboard manager, and the copy carries this application's identifier.
        return board_ && delivery::ClipboardManager::copyDeliberately(text, *board_,
                                                                      std::string(runtime::kShellBundleIdentifier));
    }

private:
    std::shared_ptr<delivery::Pasteboard> board_;
};

// Cursor dictations stream unless the input mode is "wholeDictation": sentences polished in place,
// the tail editor for the finish, each landing told to the learning road.
std::shared_ptr<LiveDeliverySession> streamedDelivery(const DictationWiring::Inputs& in) {
    StreamingPolishWiring::Inputs polish;
    polish.context = in.cursor.context;
    // Captures just the threaded polisher. The inputs are a reference that need not outlive this
    // call, while the session runs on after it.
    polish.polish = [threaded = in.polishing.threaded](const std::string& sentence,
                                                       const std::optional<std::string>& priorContext,
                                                       std::function<void(polish::PolishOutcome)> done) {
        threaded->polishSentence(sentence, priorContext, std::move(done));
    };
    polish.tailEditor = in.tailEditor;
    // The gate is read again for each text, so a changed threshold applies to the next sentence.
    // Both settings stores are captured as raw pointers and must outlive the session.
    polish.isTooShortToPolish = [defaults = in.defaults, sharedSuite = in.sharedSuite](const std::string& text) {
        return polish::ShortPolishGate::isTooShort(polish::ShortPolishGate::current(*defaults, *sharedSuite), text);
    };
    StreamingWiring::Learning learning;
    learning.recordDelivery = LearningWiring::deliveryRecorder(in.learning);
    // Weak, so the streaming session does not keep learning alive. Once learning is gone, a
    // restart does nothing.
    learning.restartWatch = [weak = std::weak_ptr(in.learning)](const std::string& text) {
        if (auto strong = weak.lock()) strong->observer()->restartWatch(text);
    };
    // The session gets the same paster, blind field memo and input watch as the rest of the
    // application, so what one delivery learns of a field is there for the others.
    return StreamingWiring::make(*in.main, in.cursor.context, in.cursor.hold, in.pasteboard, in.cursor.context.defaults,
                                 in.supervision, in.polishing.built.preparer, in.workers, in.paster,
                                 {in.cursor.blindFields, in.cursor.userInput}, polish, std::move(learning));
}

}  // namespace

// main, defaults and notifications are dereferenced here, and sharedSuite when a sentence is
// judged for length, so all four pointers must be set. They must also outlive whatever keeps hold
// of them.
std::shared_ptr<DictationController> DictationWiring::controller(const Inputs& in) {
    runtime::Executor& main = *in.main;
    DictationController::Collaborators c;
    c.hotkey = in.keys.hotkey;
    c.recorder = in.audio.recorder;
    c.engine = in.engine;
    c.bias = in.bias;
    // The streamed delivery below is handed this same paster, so both ways of delivering share one
    // object.
    c.paster = in.paster;
    c.polisher = in.polishing.polisher;
    c.isPolishExpected = in.polishing.isPolishEnabled;
    c.liveDelivery = streamedDelivery(in);
    c.mediaQuiet = in.audio.mediaQuiet;
    c.history = in.history;
    // The controller already holds the history. This hook adds no owner, and reports false, with
    // nothing deleted, once the writer is gone.
    c.deleteRecording = [writer = std::weak_ptr(in.history)](const std::filesystem::path& url) {
        auto strong = writer.lock();
        return strong && strong->audio().deleteRecording(url);
    };
    c.feedbackInbox = UpdatesWiring::feedbackInbox(DeliveryWiring::frontmostAppName(in.cursor.context), in.dataFolder);
    c.feedbackHotkey = in.keys.feedbackHotkey;
    // Must be set before the reporter below, which takes c.clipboard; in the other order it would
    // be given a null clipboard.
    c.clipboard = std::make_shared<ShellClipboard>(in.pasteboard);
    c.feedbackReport = std::make_shared<ShellFeedbackReporter>(
        c.clipboard, ShellFeedbackReporter::Hooks{in.askToAttachDictation, updates::UpdateBuildSettings::appVersion()});
    c.timings = std::make_shared<ProcessingTimingStore>(in.dataFolder);
    c.warmUpEngine = EngineWiring::keyPressWarmUp(in.supervision.client, in.polishing.built.router,
                                                  in.polishing.built.prompt, main, *in.defaults);
    c.localCompute = EngineWiring::localCompute(in.dataFolder, in.supervision.lifecycle);
    c.logEvent = in.log;

    // The base has to come first: the assignments that follow replace single fields of it, and any
    // field left alone keeps the system's behaviour.
    auto environment = SystemDictation::environment(*in.defaults, *in.notifications, in.audio.systemAudio);
    environment.prepareForPaste = DeliveryWiring::prepareForPaste(in.cursor.context);
    // The hook is asked once, here, and its answer is what the environment keeps. Without a hook
    // the system environment's value stands.
    if (in.reduceMotion) environment.reduceMotion = in.reduceMotion();
    // This can only lower trust. When the input is true, the system's own check stays in place.
    if (!in.trusted) environment.isAccessibilityTrusted = [] { return false; };
    environment.inputDeviceNameProvider = in.audio.inputDeviceNames();
    environment.inputDeviceLossNames = {runtime::notifications::kAudioDeviceSwitchRequired,
                                        runtime::notifications::kToggleRecorderPanel};
    // Without a desktop, both session lock hooks stay as the system environment left them.
    // Otherwise each keeps its own copy of the desktop handle.
    if (const auto desktop = in.cursor.context.desktop) {
        environment.sessionLocked = [desktop] { return desktop->sessionLocked(); };
        environment.whenSessionUnlocked = [desktop](std::function<void()> then) {
            desktop->whenSessionUnlocked(std::move(then));
        };
    }

    return DictationController::make(std::move(c), std::move(environment), main);
}

std::shared_ptr<AudioImportFlow> DictationWiring::importer(std::shared_ptr<runtime::MainLoop> main,
                                                           std::shared_ptr<AsyncTranscriptionEngine> engine,
                                                           std::shared_ptr<TextPolisher> polisher,
                                                           std::shared_ptr<history::DictationHistoryWriter> writer,
                                                           runtime::BackgroundRunner background,
                                                           std::weak_ptr<DictationController> controller) {
    // The hooks split the work: decoding goes to the background runner, and work that belongs on
    // the main loop is posted back through toMain, which shares ownership of the loop.
    AudioImportFlow::Hooks hooks;
    hooks.decodeRunner = std::move(background);
    hooks.toMain = [main = std::move(main)](std::function<void()> work) { main->post(std::move(work)); };
    // Any stage but idle counts as dictating: an import waits for the dictation to end. A problem
    // still shown is a dictation that has ended (its text filed), not one under way.
    hooks.isDictating = [controller = std::move(controller)] {
        // A controller that is gone counts as not dictating, so an import is not held back by it.
        // The lock also keeps the controller alive while its stage is read twice.
        auto strong = controller.lock();
        return strong && !strong->stage().is(DictationController::Stage::Kind::idle) &&
               !strong->stage().is(DictationController::Stage::Kind::problem);
    };
    return AudioImportFlow::make(&AudioFileDecoder::engineWAV, std::move(engine), std::move(polisher),
                                 std::move(writer), runtime::SystemClock::shared(), std::move(hooks));
}

}  // namespace orvel::shell
