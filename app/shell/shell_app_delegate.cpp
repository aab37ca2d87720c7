#include "app/shell/shell_app_delegate.h"

#include "app/audio/shell_audio_input.h"
#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/cursor_paster.h"
#include "app/delivery/live_delivery.h"
#include "app/delivery/user_input_watch.h"
#include "app/dictation/audio_file_decoder.h"
#include "app/dictation/processing_timing.h"
#include "app/dictation/x11_keyboard_event_source.h"
#include "app/dictionary/custom_vocabulary_service.h"
#include "app/dictionary/dictionary_bias_source.h"
#include "app/engineclient/engine_bundle_layout.h"
#include "app/history/audio_recording_store.h"
#include "app/history/audio_retention_preference.h"
#include "app/history/sqlite_history_store.h"
#include "app/learning/kept_corrections_file.h"
#include "app/learning/taught_spellings.h"
#include "app/preferences/shell_language_preference.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"
#include "app/shell/audio_backlog_question.h"
#include "app/shell/cursor_text_paster.h"
#include "app/shell/shell_defaults.h"
#include "app/shell/shell_feedback_reporter.h"
#include "app/shell/unfinished_recovery.h"
#include "app/updates/linux_updater.h"
#include "app/shell/wiring/wire_delivery.h"
#include "app/shell/wiring/wire_dictionary.h"
#include "app/shell/wiring/wire_engine.h"
#include "app/shell/wiring/wire_polish.h"
#include "app/polish/polish_skip_rules.h"
#include "app/shell/wiring/wire_streaming.h"

namespace orvel {

using namespace orvel::dictation;

namespace {

// A keyboard that reports nothing, for a session without an X display: the application still
// runs (tray, import, recovery), only the recording key is dead.
class NoKeyboard final : public KeyboardEventSource {
public:
    std::uint64_t addWatcher(KeyboardWatcher) override { return 0; }
    void removeWatcher(std::uint64_t) override {}
    bool isTrusted() const override { return false; }
    bool isKeyDown(std::uint16_t) const override { return false; }
};

// The user's deliberate copies (retranscribe to clipboard) on the application's clipboard.
class ShellClipboard final : public ClipboardWriting {
public:
    explicit ShellClipboard(std::shared_ptr<Pasteboard> board) : board_(std::move(board)) {}
    bool copyDeliberately(const std::string& text) override {
        return board_ && ClipboardManager::copyDeliberately(text, *board_, std::string(kShellBundleIdentifier));
    }

private:
    std::shared_ptr<Pasteboard> board_;
};

// A hand-back still waiting out its restore delay is written now, while this process owns the
// board: a running clipboard manager then keeps the user's clipboard past exit (without one, X11
// drops a selection together with its owner).
void handBackClipboardBeforeQuit(const std::shared_ptr<Pasteboard>& board) {
    if (!board) return;
    if (auto line = ClipboardHandBackLedger::handBackBeforeQuit(*board, std::string(kShellBundleIdentifier)))
        liveDeliveryLogWriter()(*line);
    board->publishPendingWrites();
}

}  // namespace

std::shared_ptr<ShellAppDelegate> ShellAppDelegate::make(std::shared_ptr<MainLoop> main, ShellPlatform platform,
                                                         ShellSystems systems) {
    std::shared_ptr<ShellAppDelegate> delegate(
        new ShellAppDelegate(std::move(main), std::move(platform), std::move(systems)));
    delegate->build();
    return delegate;
}

ShellAppDelegate::ShellAppDelegate(std::shared_ptr<MainLoop> main, ShellPlatform platform, ShellSystems systems)
    : main_(std::move(main)), platform_(std::move(platform)), systems_(std::move(systems)) {}

void ShellAppDelegate::build() {
    Executor& main = *main_;
    const DeliveryLogWriter deliveryLog = liveDeliveryLogWriter();

    // Termination signals: the trap exists now, the handler is installed by the launch sequence.
    terminationSignalHandler_ = std::make_shared<TerminationSignalHandler>(std::make_shared<LinuxSignalTrap>(main));
    quitCoordinator_ = std::make_shared<QuitCoordinator>(main, [terminate = platform_.terminate] {
        if (terminate) terminate();
    });
    QuitCoordinator::setShared(quitCoordinator_);

    // Engine supervision: client, lifecycle manager (spawner, environment, terminator) and the
    // self-healing client that everything transcribes through.
    const BackgroundRunner background = WorkerThreads::runner(workers_);
    supervision_ = engineclient::EngineSupervision::make(main, engineclient::MainBundle::url(), systems_.enginePorts,
                                                         background, systems_.engineSpawner);

    // Audio: the one device manager posts to this executor.
    ShellAudioInput::configure(main_);
    recorder_ = DictationRecorder::create(main, RecorderProviders::live(ShellAudioInput::manager(), workers_));
    recorder_->logEvent = deliveryLog;
    mediaQuiet_ = SystemMediaQuiet::makeLive();

    // Recording keys.
    if (systems_.openKeyboard) {
        keyboard_ = systems_.openKeyboard(main);
    } else if (auto x11 = X11KeyboardEventSource::open(main)) {
        keyboard_ = x11;
    } else {
        Logger("com.orvelapp.orvel.shell", "Hotkey").error("no X display with XInput2: the recording key is off");
        keyboard_ = std::make_shared<NoKeyboard>();
    }
    hotkey_ = RightShiftHotkey::make(RightShiftHotkey::Role::dictation, keyboard_, Settings::standard(), main);
    hotkey_->logEvent = deliveryLog;
    shortcuts_ = ShortcutWiring::make(keyboard_, Settings::standard(), main);

    // Recognition bias over a history reader of its own and the dictionary store.
    dictionary::DictionaryBiasSource::Dependencies bias;
    bias.mainExecutor = &main;
    bias.history = std::make_shared<history::SQLiteHistoryStore>(AppSupportLocation::containerURL() / "default.store");
    bias.store = dictionary::DictionaryBiasSource::openContainer(Logger("com.orvelapp.orvel.shell", "Learning"));
    // The instance lock for the whole run, then the launch-time trigger normalisation under it.
    const auto dictionaryStoreURL = AppSupportLocation::containerURL() / "dictionary.store";
    if (!AppSupportLocation::isRunningTests()) DictionaryWiring::holdInstanceLock(dictionaryStoreURL);
    DictionaryWiring::normaliseTriggersAtLaunch(bias.store, dictionaryStoreURL, deliveryLog);
    bias.captureStarter =
        DictionaryWiring::captureStarter(main, LiveDelivery::context(main, LiveDelivery::standardDefaults()), background);
    // Taught spellings that the refusals already in the learning-gates log support, once the store is open.
    if (bias.store) {
        const auto added = learning::TaughtHomophoneBackfill::runAtLaunch(
            dictionary::CustomVocabularyService::vocabularyWords(*bias.store));
        if (added && *added > 0) deliveryLog("learning: taught spellings backfilled count=" + std::to_string(*added));
    }
    bias.runner = background;
    bias.deliveryLog = deliveryLog;
    auto biasSource = dictionary::DictionaryBiasSource::make(std::move(bias), std::chrono::nanoseconds(0));
    if (!AppSupportLocation::isRunningTests()) DictionaryWiring::prewarmScreenRecognizerIfAllowed(background);

    // History writers: the dictations' (sweeping 2 s after a burst of filings) and the import's,
    // over one connection to the store (both file on the main executor only).
    historyStore_ = history::DictationHistoryWriter::openDefaultStore();
    const auto sharedHistoryStore = [store = historyStore_] { return store; };
    history::DictationHistoryWriter::Options dictationOptions;
    dictationOptions.makeContainer = sharedHistoryStore;
    dictationOptions.budgetSweepDelay = history::DictationHistoryWriter::kApplicationBudgetSweepDelay;
    dictationOptions.executor = &main;
    historyWriter_ = std::make_shared<history::DictationHistoryWriter>(dictationOptions);
    if (!historyWriter_->hasStore())
        deliveryLog("history: store container FAILED to open — dictations will NOT be filed until relaunch");
    history::DictationHistoryWriter::Options importOptions;
    importOptions.makeContainer = sharedHistoryStore;
    importOptions.executor = &main;
    importWriter_ = std::make_shared<history::DictationHistoryWriter>(importOptions);
    if (!importWriter_->hasStore())
        deliveryLog("history: store container FAILED to open — dictations will NOT be filed until relaunch");

    // Delivery at the cursor on the application's clipboard.
    auto defaults = LiveDelivery::standardDefaults();
    LiveDeliveryOptions deliveryOptions;
    deliveryOptions.sourceID = std::string(kShellBundleIdentifier);
    DeliveryContext context = LiveDelivery::context(main, defaults, deliveryOptions);
    context.log = deliveryLog;
    auto hold = LiveDelivery::hold(main, platform_.pasteboard, defaults, deliveryOptions);
    hold.log = deliveryLog;
    auto paster = std::make_shared<CursorTextPaster>(context, hold);
    // Learning from the user's corrections: the field watch starts after each paste.
    learning_ = LearningWiring::make(main, context,
                                     {dictionaryStoreURL, AppSupportLocation::containerURL() / "default.store",
                                      AppSupportLocation::containerURL() / learning::KeptCorrectionsFile::kFileName},
                                     Settings::standard(), deliveryLog);
    const auto recordInLearning = [weak = std::weak_ptr(learning_)](const std::string& text) {
        if (auto learning = weak.lock()) learning->recordDelivery(text);
    };
    paster->recordDelivery = recordInLearning;
    tailEditing_ = TailEditorWiring::make(main, context, hold.paster, Settings::standard());

    auto engine = ThreadedTranscriptionEngine::make(supervision_.selfHealing, main, workers_);

    // Polish: cleanup and number passes, then the engine's polish route when it has a backend.
    auto polishing = PolishWiring::make(main, supervision_.client, supervision_.selfHealing,
                                        [desktop = context.desktop]() -> std::optional<std::string> {
                                            auto app = desktop->frontmostApplication();
                                            if (!app || app->processIdentifier == desktop->ownProcessIdentifier())
                                                return std::nullopt;
                                            return app->bundleIdentifier;
                                        },
                                        deliveryLog, background);

    DictationController::Collaborators c;
    c.hotkey = hotkey_;
    c.recorder = recorder_;
    c.engine = engine;
    c.bias = biasSource;
    c.paster = paster;
    c.polisher = polishing.polisher;
    c.isPolishExpected = polishing.isPolishEnabled;
    // Cursor dictations stream unless the input mode is "wholeDictation".
    StreamingPolishWiring::Inputs streamedPolish;
    streamedPolish.context = context;
    streamedPolish.polish = [threaded = polishing.threaded](const std::string& sentence,
                                                            const std::optional<std::string>& priorContext,
                                                            std::function<void(polish::PolishOutcome)> done) {
        threaded->polishSentence(sentence, priorContext, std::move(done));
    };
    streamedPolish.tailEditor = tailEditing_.editor;
    streamedPolish.isTooShortToPolish = [](const std::string& text) {
        return polish::ShortPolishGate::isTooShort(
            polish::ShortPolishGate::current(Settings::standard(), Settings::shared()), text);
    };
    StreamingWiring::Learning streamedLearning;
    streamedLearning.recordDelivery = recordInLearning;
    streamedLearning.restartWatch = [weak = std::weak_ptr(learning_)](const std::string& text) {
        if (auto learning = weak.lock()) learning->observer()->restartWatch(text);
    };
    c.liveDelivery = StreamingWiring::make(main, context, hold, platform_.pasteboard, defaults, supervision_,
                                           polishing.built.preparer, workers_, paster, streamedPolish,
                                           std::move(streamedLearning));
    c.mediaQuiet = mediaQuiet_;
    c.history = historyWriter_;
    c.deleteRecording = [writer = std::weak_ptr(historyWriter_)](const std::filesystem::path& url) {
        auto strong = writer.lock();
        return strong && strong->audio().deleteRecording(url);
    };
    updates_ = UpdatesWiring::make(main, platform_.updates, platform_.terminate, background);
    c.feedbackInbox = UpdatesWiring::feedbackInbox();
    // The feedback-note key: a spoken note goes to the inbox instead of the cursor.
    auto feedbackHotkey = RightShiftHotkey::make(RightShiftHotkey::Role::feedbackNote, keyboard_, Settings::standard(), main);
    feedbackHotkey->logEvent = deliveryLog;
    c.feedbackHotkey = feedbackHotkey;
    c.clipboard = std::make_shared<ShellClipboard>(platform_.pasteboard);
    c.feedbackReport = std::make_shared<ShellFeedbackReporter>(
        c.clipboard, ShellFeedbackReporter::Hooks{platform_.askToAttachDictation, updates::UpdateBuildSettings::appVersion()});
    c.timings = std::make_shared<ProcessingTimingStore>(AppSupportLocation::containerURL());
    c.warmUpEngine = EngineWiring::keyPressWarmUp(supervision_.client, polishing.built.router, polishing.built.prompt,
                                                  main, Settings::standard());
    c.localCompute = EngineWiring::localCompute(AppSupportLocation::containerURL(), supervision_.lifecycle);
    auto environment = DictationController::Environment::live();
    environment.prepareForPaste = DeliveryWiring::prepareForPaste(context);
    environment.frontmostAppName = DeliveryWiring::frontmostAppName(context);
    if (platform_.reduceMotion) environment.reduceMotion = platform_.reduceMotion();
    controller_ = DictationController::make(std::move(c), std::move(environment), main);
    controller_->logEvent = deliveryLog;
    controller_->inputDeviceLossNames = {notifications::kAudioDeviceSwitchRequired, notifications::kToggleRecorderPanel};
    controller_->inputDeviceNameProvider = [](AudioDeviceID device) -> std::optional<std::string> {
        for (const auto& entry : ShellAudioInput::manager()->availableDevices())
            if (entry.id == device) return entry.name;
        return std::nullopt;
    };
    // The indicator follows the controller from its first stage on, the launch check's included.
    if (platform_.makeRecordingPill)
        pill_ = std::make_unique<RecordingPillCoordinator>(controller_, platform_.makeRecordingPill, deliveryLog);
    // The learned-term banner waits for an idle dictation and floats above the recording indicator.
    learning_->attach(controller_, platform_.makeLearnedTermBanner, [this]() -> double {
        const auto* panel = pill_ ? pill_->panel() : nullptr;
        return panel && panel->isVisible() ? panel->frameHeight() : LearningWiring::kDefaultPillHeight;
    });

    updates_.attach(controller_, [this] { return pill_.get(); },
                    [weak = std::weak_ptr(learning_)]() -> std::optional<updates::ScreenRect> {
                        auto learning = weak.lock();
                        const auto frame = learning ? learning->observer()->lastEditedFieldFrame() : std::nullopt;
                        if (!frame) return std::nullopt;
                        return updates::ScreenRect{frame->x, frame->y, frame->width, frame->height};
                    });
    // A found update waits while a delivery is still watched or a learned-term banner shows, and
    // hears when a watch ends by itself.
    updates_.center->gate.isWatchingDelivery = [weak = std::weak_ptr(learning_)] {
        auto learning = weak.lock();
        return learning && learning->observer()->isWatching();
    };
    updates_.center->gate.isBannerShowing = [weak = std::weak_ptr(learning_)] {
        auto learning = weak.lock();
        return learning && learning->banner()->current().has_value();
    };
    learning_->observer()->onDeliveryUsedUp = [weak = std::weak_ptr(updates_.center)] {
        if (auto center = weak.lock()) center->deliveryUsedUp();
    };

    audioImporter_ = AudioImportFlow::make(&AudioFileDecoder::engineWAV, engine, polishing.polisher, importWriter_,
                                           SystemClock::shared());
    audioImporter_->decodeRunner = background;
    audioImporter_->toMain = [main = main_](std::function<void()> work) { main->post(std::move(work)); };
    // Any stage but idle counts as dictating: an import waits for the dictation to end.
    audioImporter_->isDictating = [weak = std::weak_ptr(controller_)] {
        auto controller = weak.lock();
        return controller && !controller->stage().is(DictationController::Stage::Kind::idle);
    };

    userInputMonitor_ = std::make_unique<UserInputMonitor>(&GlobalInputEvents::makeLive, [] {
        UserInputWatch::shared().noteInput(SystemClock::shared()->now());
    });
}

void ShellAppDelegate::applicationDidFinishLaunching() {
    LaunchSequence::run(*this);
    tailEditing_.start();
}

bool ShellAppDelegate::applicationWillTerminate() {
    if (terminated_) return true;
    terminated_ = true;
    if (platform_.releaseOwnKeys) platform_.releaseOwnKeys();
    tailEditing_.stop();
    updates_.applicationWillTerminate();
    handBackClipboardBeforeQuit(platform_.pasteboard);
    supervision_.lifecycle->shutdown();
    // With the engine gone a transcription in flight returns at once. The event loop has ended, so
    // the main loop's due work runs while the drain waits (a worker may wait for it); a worker that
    // still does not return is left to the end of the process rather than holding the quit.
    if (workers_->drain(kQuitDrainLimit, [main = main_] { main->runDueTasks(); })) return true;
    Logger(kShellSubsystem, "Quit").error("a worker thread did not return within " +
                                          std::to_string(kQuitDrainLimit.count()) + " s of quit; leaving it");
    return false;
}

void ShellAppDelegate::registerDefaults() { ShellDefaults::registerDefaults(Settings::standard()); }

void ShellAppDelegate::runUpdateConsentAtLaunch() { updates_.runAtLaunch(*main_); }

void ShellAppDelegate::applyInterfaceLanguage() {
    const auto locale = settings::ShellLanguagePreferences::applyAtLaunch(Settings::standard());
    if (locale && platform_.applyInterfaceLocale) platform_.applyInterfaceLocale(*locale);
}

void ShellAppDelegate::applyPresentationPolicy() {
    if (!platform_.presentation) return;
    platform_.presentation->setActivationPolicy(DockIconSettings::isMenuBarOnly(Settings::standard())
                                                    ? ActivationPolicy::accessory
                                                    : ActivationPolicy::regular);
}

void ShellAppDelegate::watchStage() {
    controller_->addStageObserver([](const DictationController::Stage& before, const DictationController::Stage& now) {
        if (before == now) return;
        static const Logger logger("com.orvelapp.orvel.shell", "Dictation");
        logger.debug("stage " + now.description());
    });
}

void ShellAppDelegate::trapTerminationSignals() {
    std::weak_ptr<ShellAppDelegate> weak = weak_from_this();
    terminationSignalHandler_->installShutdownHandler(
        [weak] {
            if (auto self = weak.lock()) {
                self->terminated_ = true;
                if (self->platform_.releaseOwnKeys) self->platform_.releaseOwnKeys();
                self->tailEditing_.stop();
                handBackClipboardBeforeQuit(self->platform_.pasteboard);
                self->supervision_.lifecycle->shutdown();
            }
        },
        platform_.exitProcess);
}

void ShellAppDelegate::startController() { controller_->start(); }

void ShellAppDelegate::startDoubleTaps() {
    std::weak_ptr<DictationController> weak = controller_;
    shortcuts_.startTaps({[weak] {
                              if (auto controller = weak.lock()) controller->pasteLastDictation();
                          },
                          [weak] {
                              if (auto controller = weak.lock()) controller->retryLastDictation();
                          }});
}

void ShellAppDelegate::startEscapeMonitor() {
    std::weak_ptr<DictationController> weak = controller_;
    shortcuts_.startEscapeMonitor([weak] {
        if (auto controller = weak.lock()) controller->escapePressed();
    });
}

void ShellAppDelegate::restartUserInputMonitor() {
    userInputMonitor_->stop();
    userInputMonitor_->start();
}

void ShellAppDelegate::runInstallLocationCheckIfDue() {
    if (AppSupportLocation::isRunningTests()) return;
    if (!Settings::standard().boolValue("shell.hasCompletedOnboarding").value_or(false)) return;
    if (platform_.runInstallLocationCheck) platform_.runInstallLocationCheck();
}

void ShellAppDelegate::askAboutTheBacklogIfThereIsOne() {
    if (!platform_.askAboutBacklog) return;
    history::AudioRecordingStore store(history::AudioRecordingStore::applicationSupportDirectory());
    // The question's writer works over the application's one connection to the store.
    AudioBacklogQuestion::run(
        store, Settings::standard(),
        [historyStore = historyStore_] {
            history::DictationHistoryWriter::Options options;
            options.makeContainer = [historyStore] { return historyStore; };
            return std::make_shared<history::DictationHistoryWriter>(options);
        },
        platform_.askAboutBacklog);
}

void ShellAppDelegate::recoverUnfinishedDictations() {
    if (AppSupportLocation::isRunningTests()) return;
    std::weak_ptr<ShellAppDelegate> weak = weak_from_this();
    UnfinishedDictationRecovery::Dependencies d;
    d.main = main_.get();
    d.defaults = &Settings::standard();
    d.recordingsFolder = history::AudioRecordingStore::applicationSupportDirectory();
    d.retention = [] { return history::AudioRetention::current(Settings::standard()); };
    d.whenStartupChecked = [weak](std::function<void()> then) {
        if (auto self = weak.lock()) self->controller_->whenStartupChecked(std::move(then));
    };
    d.runImport = [weak](const std::filesystem::path& file, std::function<void(AudioImportFlow::Outcome)> done) {
        if (auto self = weak.lock()) self->audioImporter_->run(file, std::move(done));
    };
    d.announce = [weak](const std::string& message) {
        if (auto self = weak.lock()) self->controller_->announceWhenFree(message);
    };
    UnfinishedDictationRecovery::start(std::move(d));
}

void ShellAppDelegate::copyLastTranscription() {
    const std::string& text = controller_->lastDeliveredText();
    if (text.empty() || !platform_.pasteboard) return;
    ClipboardManager::copyDeliberately(text, *platform_.pasteboard, std::string(kShellBundleIdentifier));
}

}  // namespace orvel
