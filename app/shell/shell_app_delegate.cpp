#include "app/shell/shell_app_delegate.h"

#include "app/audio/linux/system_audio.h"
#include "app/delivery/blind_field_memo.h"
#include "app/delivery/clipboard_hand_back_ledger.h"
#include "app/delivery/cursor_paster.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/user_input_watch.h"
#include "app/engineclient/engine_bundle_layout.h"
#include "app/history/audio_recording_store.h"
#include "app/history/audio_retention_preference.h"
#include "app/preferences/settings_keys.h"
#include "app/preferences/shell_language_preference.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/process_identity.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"
#include "app/history/audio_backlog_question.h"
#include "app/shell/shell_defaults.h"
#include "app/dictation/unfinished_recovery.h"
#include "app/shell/wiring/wire_dictation.h"
#include "app/shell/wiring/wire_dictionary.h"
#include "app/text/interface_text.h"

namespace orvel::shell {

using namespace orvel::dictation;

namespace {

// A hand-back still waiting out its restore delay is written now, while this process owns the
// board: a running clipboard manager then keeps the user's clipboard past exit (without one, X11
// drops a selection together with its owner).
void handBackClipboardBeforeQuit(const std::shared_ptr<delivery::Pasteboard>& board,
                                 delivery::ClipboardHandBackLedger* handBacks) {
    if (!board) return;
    const auto line =
        handBacks ? handBacks->handBackBeforeQuit(*board, std::string(runtime::kShellBundleIdentifier)) : std::nullopt;
    if (line) runtime::systemDeliveryLogWriter()(*line);
    board->publishPendingWrites();
}

// A launch-time question is open for the life of this object: the controller refuses dictations
// meanwhile.
class OpenLaunchQuestion {
public:
    explicit OpenLaunchQuestion(DictationController& controller) : controller_(controller) {
        controller_.launchQuestionOpened();
    }
    ~OpenLaunchQuestion() { controller_.launchQuestionClosed(); }
    OpenLaunchQuestion(const OpenLaunchQuestion&) = delete;
    OpenLaunchQuestion& operator=(const OpenLaunchQuestion&) = delete;

private:
    DictationController& controller_;
};

}  // namespace

std::shared_ptr<ShellAppDelegate> ShellAppDelegate::make(std::shared_ptr<runtime::MainLoop> main,
                                                         ShellPlatform platform, ShellSystems systems) {
    std::shared_ptr<ShellAppDelegate> delegate(
        new ShellAppDelegate(std::move(main), std::move(platform), std::move(systems)));
    delegate->build();
    return delegate;
}

ShellAppDelegate::ShellAppDelegate(std::shared_ptr<runtime::MainLoop> main, ShellPlatform platform,
                                   ShellSystems systems)
    : main_(std::move(main)), platform_(std::move(platform)), systems_(std::move(systems)) {}

void ShellAppDelegate::build() {
    runtime::Executor& main = *main_;
    stores_ = StoreWiring::make(systems_.dataFolder);
    const runtime::DeliveryLogWriter deliveryLog = runtime::systemDeliveryLogWriter();
    const runtime::BackgroundRunner background = runtime::WorkerThreads::runner(workers_);
    delivery::SystemDeliveryOptions desktop;
    desktop.actsOnDesktop = systems_.actsOnDesktop;
    desktop.stateFolder = stateFolder();
    if (!systems_.desktop.windows) systems_.desktop = delivery::SystemDesktop::open();
    if (!systems_.notifications) systems_.notifications = std::make_shared<runtime::NotificationCenter>();
    if (!systems_.audio.manager)
        systems_.audio = audio::SystemAudio::open(main, systems_.defaults, systems_.notifications);
    runtime::NotificationCenter& notifications = *systems_.notifications;
    const delivery::SystemDesktop& systemDesktop = systems_.desktop;

    // Termination signals: the trap exists now, the handler is installed by the launch sequence.
    terminationSignalHandler_ =
        std::make_shared<launch::TerminationSignalHandler>(std::make_shared<launch::LinuxSignalTrap>(main));
    quitCoordinator_ = std::make_shared<launch::QuitCoordinator>(main, [terminate = platform_.terminate] {
        if (terminate) terminate();
    });
    // Engine supervision: the self-healing client that everything transcribes through.
    supervision_ = engineclient::EngineSupervision::make(
        main, engineclient::MainBundle::url(), systems_.defaults, systems_.sharedSuite,
        std::make_shared<engineclient::CurlHttpTransport>(), systems_.enginePorts, background, systems_.engineSpawner);
    audio_ = AudioWiring::make(main_, systems_.audio, workers_, deliveryLog);
    keys_ = KeyWiring::make(main, systems_.openKeyboard, systemDesktop.ownKeys, deliveryLog, defaults());
    // One delivery context for the whole root: its copies share the delivery's memory.
    auto cursor =
        DeliveryWiring::cursor(main, systemDesktop, platform_.pasteboard, systems_.defaults, desktop, deliveryLog);
    // The chord the shortcuts portal bound comes first; else the key the desktop's own settings bind.
    cursor.context.rePasteKey = [chord = keys_.pasteLastChord(), other = cursor.context.rePasteKey] {
        if (auto bound = chord ? chord() : std::nullopt) return bound;
        return other ? other() : std::nullopt;
    };
    const auto bias = DictionaryWiring::makeBias(main, cursor.context, background, deliveryLog, systems_.ownsSession,
                                                 defaults(), stores_);
    history_ = HistoryWiring::make(main, deliveryLog, systems_.defaults, notifications, stores_.applicationDataFolder);
    handBacks_ = cursor.hold.handBacks;
    // Learning from the user's corrections: the field watch starts after each paste.
    // The field watch tells the update gate when a delivery is used up; the gate, built later, reads the watch.
    const auto usedUp = std::make_shared<DeliveryUsedUpRelay>();
    learning_ =
        LearningWiring::make(main, cursor.context,
                             {bias.storeURL, stores_.historyFile, stores_.keptCorrections, stores_.learnerDiagnostics,
                              stores_.punctuationEdits, stores_.taughtSpellings},
                             defaults(), notifications, lexicon_, deliveryLog, [usedUp] { usedUp->deliveryUsedUp(); });
    const auto paster = DeliveryWiring::wholeDictationPaster(cursor, LearningWiring::deliveryRecorder(learning_));
    blindFields_ = cursor.blindFields;
    userInput_ = cursor.userInput;
    tailEditing_ = TailEditorWiring::make(main, cursor.context, cursor.hold.paster, defaults(), *userInput_,
                                          *blindFields_, cursor.hold.handBacks);
    auto engine = engineclient::ThreadedTranscriptionEngine::make(supervision_.selfHealing, main, workers_);
    // Polish: cleanup and number passes, then the engine's polish route when it has a backend.
    auto polishing =
        PolishWiring::make(main, supervision_.client, supervision_.selfHealing,
                           DeliveryWiring::frontmostBundleIdentifier(cursor.context), lexicon_, history_.polishRequests,
                           deliveryLog, background, defaults(), sharedSuite(), stores_.applicationDataFolder);
    polishing.threaded->setPasswordFieldSnapshot(
        [context = cursor.context] { return delivery::DeliveryTarget::focusIsPasswordField(context); });
    controller_ = DictationWiring::controller({&main,
                                               workers_,
                                               deliveryLog,
                                               audio_,
                                               keys_,
                                               engine,
                                               bias.source,
                                               cursor,
                                               paster,
                                               platform_.pasteboard,
                                               polishing,
                                               supervision_,
                                               tailEditing_.editor,
                                               learning_,
                                               history_.dictations,
                                               platform_.askToAttachDictation,
                                               platform_.reduceMotion,
                                               systems_.actsOnDesktop,
                                               &defaults(),
                                               &sharedSuite(),
                                               &notifications,
                                               stores_.dataFolder});
    // The indicator follows the controller from its first stage on, the launch check's included.
    if (platform_.makeRecordingPill)
        pill_ = std::make_unique<RecordingPillCoordinator>(controller_, platform_.makeRecordingPill, deliveryLog);
    // The learned-term banner waits for an idle dictation and floats above the recording indicator.
    learning_->attach(controller_, platform_.makeLearnedTermBanner, [this]() -> double {
        const auto* panel = pill_ ? pill_->panel() : nullptr;
        return panel && panel->isVisible() ? panel->frameHeight() : LearningWiring::kDefaultPillHeight;
    });
    updates_ = UpdatesWiring::make(main, platform_.updates, platform_.terminate, background, defaults(),
                                   {controller_, [this] { return pill_.get(); }, learning_, usedUp});
    audioImporter_ =
        DictationWiring::importer(main_, engine, polishing.polisher, history_.imports, background, controller_);
    const auto inputEvents = [ownKeys = systemDesktop.ownKeys] {
        return audio::SystemAudio::globalInputEvents(ownKeys);
    };
    userInputMonitor_ =
        std::make_unique<audio::UserInputMonitor>(inputEvents, [watch = userInput_] { watch->noteInput(); });
}

std::filesystem::path ShellAppDelegate::stateFolder() const { return stores_.dataFolder; }

void ShellAppDelegate::keepWorkUnderWayBeforeQuit() {
    controller_->stageHeardSoFarBeforeQuit();
    if (!systems_.ownsSession) return;
    std::optional<std::filesystem::path> file = audioImporter_->pickedFileUnderWay();
    if (!file && importOffer_) file = importOffer_->waiting();
    if (!file) return;
    if (dictation::InterruptedImportRecord::remember(stateFolder(), *file))
        runtime::systemDeliveryLogWriter()("import: the import under way is kept for the next launch");
    else
        runtime::systemDeliveryLogWriter()("import: the import under way could not be kept for the next launch");
}

void ShellAppDelegate::applicationDidFinishLaunching() {
    LaunchSequence::run(*this);
    tailEditing_.start();
}

bool ShellAppDelegate::applicationWillTerminate() {
    if (terminated_) return true;
    terminated_ = true;
    // A quit that takes long is told apart from one never asked for.
    runtime::Logger(runtime::kShellSubsystem, "Quit").notice("quitting: the engine and the workers stop");
    if (platform_.releaseOwnKeys) platform_.releaseOwnKeys();
    tailEditing_.stop();
    updates_.applicationWillTerminate();
    handBackClipboardBeforeQuit(platform_.pasteboard, handBacks_.get());
    supervision_.lifecycle->shutdown();
    // With the engine gone a transcription in flight returns at once. The event loop has ended, so
    // the main loop's due work runs while the drain waits (a worker may wait for it); a worker that
    // still does not return is left to the end of the process rather than holding the quit.
    if (workers_->drain(kQuitDrainLimit, [main = main_] { main->runDueTasks(); })) return true;
    runtime::Logger(runtime::kShellSubsystem, "Quit")
        .error("a worker thread did not return within " + std::to_string(kQuitDrainLimit.count()) +
               " s of quit; leaving it");
    return false;
}

void ShellAppDelegate::sessionEnded() {
    if (terminated_) return;
    terminated_ = true;
    runtime::Logger(runtime::kShellSubsystem, "Quit")
        .notice("the desktop session ended under the application; stopping the engine");
    // Before the engine goes: the dictation and the import under way are kept for the next launch.
    keepWorkUnderWayBeforeQuit();
    tailEditing_.stop();
    supervision_.lifecycle->shutdown();
}

void ShellAppDelegate::registerDefaults() { ShellDefaults::registerDefaults(defaults()); }

void ShellAppDelegate::runUpdateConsentAtLaunch() {
    const OpenLaunchQuestion open(*controller_);
    updates_.runAtLaunch(*main_);
}

void ShellAppDelegate::applyInterfaceLanguage() {
    const std::string locale = preferences::InterfaceLanguageChoice::applyAtLaunch(defaults());
    if (platform_.applyInterfaceLocale) platform_.applyInterfaceLocale(locale);
}

void ShellAppDelegate::applyPresentationPolicy() {
    if (!platform_.presentation) return;
    platform_.presentation->setActivationPolicy(launch::DockIconSettings::isMenuBarOnly(defaults())
                                                    ? launch::ActivationPolicy::accessory
                                                    : launch::ActivationPolicy::regular);
}

void ShellAppDelegate::watchStage() {
    controller_->addStageObserver([](const DictationController::Stage& before, const DictationController::Stage& now) {
        if (before == now) return;
        static const runtime::Logger logger("com.orvelapp.orvel.shell", "Dictation");
        logger.debug("stage " + now.description());
    });
}

void ShellAppDelegate::trapTerminationSignals() {
    std::weak_ptr<ShellAppDelegate> weak = weak_from_this();
    terminationSignalHandler_->installShutdownHandler(
        [weak] {
            if (auto self = weak.lock()) {
                self->terminated_ = true;
                // Before the engine goes: the dictation and the import under way are kept for the next launch.
                self->keepWorkUnderWayBeforeQuit();
                if (self->platform_.releaseOwnKeys) self->platform_.releaseOwnKeys();
                self->tailEditing_.stop();
                handBackClipboardBeforeQuit(self->platform_.pasteboard, self->handBacks_.get());
                self->supervision_.lifecycle->shutdown();
            }
        },
        platform_.exitProcess);
}

void ShellAppDelegate::startController() { controller_->start(); }

void ShellAppDelegate::startDoubleTaps() {
    std::weak_ptr<DictationController> weak = controller_;
    keys_.shortcuts.startTaps({[weak] {
                                   if (auto controller = weak.lock()) controller->pasteLastDictation();
                               },
                               [weak] {
                                   if (auto controller = weak.lock()) controller->retryLastDictation();
                               }});
    // The desktop's re-paste chord is the command a key bound in the desktop's settings runs.
    keys_.onPasteLastChord(*main_, [weak] {
        if (auto controller = weak.lock()) controller->runCommand(DictationController::Command::pasteLast);
    });
}

void ShellAppDelegate::startEscapeMonitor() {
    std::weak_ptr<DictationController> weak = controller_;
    keys_.shortcuts.startEscapeMonitor([weak] {
        if (auto controller = weak.lock()) controller->escapePressed();
    });
}

void ShellAppDelegate::restartUserInputMonitor() {
    userInputMonitor_->stop();
    userInputMonitor_->start();
}

void ShellAppDelegate::runInstallLocationCheckIfDue() {
    if (!systems_.ownsSession) return;
    if (!preferences::SettingsKeys::kHasCompletedOnboarding.read(defaults())) return;
    const OpenLaunchQuestion open(*controller_);
    if (platform_.runInstallLocationCheck) platform_.runInstallLocationCheck();
    if (platform_.offerApplicationsMenuEntry) platform_.offerApplicationsMenuEntry();
}

void ShellAppDelegate::setupGuideFinished() {
    if (!systems_.ownsSession) return;
    if (!preferences::SettingsKeys::kHasCompletedOnboarding.read(defaults())) return;
    const OpenLaunchQuestion open(*controller_);
    if (platform_.offerApplicationsMenuEntry) platform_.offerApplicationsMenuEntry();
}

void ShellAppDelegate::askAboutTheBacklogIfThereIsOne() {
    if (!platform_.askAboutBacklog) return;
    history::AudioRecordingStore store(history::AudioRecordingStore::applicationSupportDirectory());
    const OpenLaunchQuestion open(*controller_);
    // The question's writer works over the application's one connection to the store.
    history::AudioBacklogQuestion::run(
        store, defaults(),
        [store = history_.store, requests = history_.polishRequests, retention = history_.retention,
         notifications = systems_.notifications] {
            return HistoryWiring::writerOver(store, requests, retention, *notifications);
        },
        platform_.askAboutBacklog);
}

void ShellAppDelegate::recoverUnfinishedDictations() {
    if (!systems_.ownsSession) return;
    // The recording key an older build gave this keyboard is another now: said once.
    if (auto notice = dictation::RecordingKeyNotes::takeDefaultKeyChangeNotice(defaults()))
        controller_->announceWhenFree(*notice);
    // A damaged store found at launch was set aside and replaced: the user hears once where it is.
    if (auto notice = history_.dictations ? history_.dictations->takeStoreRepairNotice() : std::nullopt)
        controller_->announceWhenFree(*notice);
    // A store damaged while the application runs is replaced by the save that met the damage: told
    // as the launch's repair is, as soon as it happened.
    std::weak_ptr<ShellAppDelegate> self = weak_from_this();
    systems_.notifications->addObserver(runtime::notifications::kHistoryStoreReplaced,
                                        [self](const std::string&, const runtime::UserInfo&) {
                                            auto delegate = self.lock();
                                            if (!delegate) return;
                                            delegate->main_->post([self] {
                                                auto later = self.lock();
                                                if (!later || !later->history_.dictations) return;
                                                if (auto notice = later->history_.dictations->takeStoreRepairNotice())
                                                    later->controller_->announceWhenFree(*notice);
                                            });
                                        });
    // A settings file that cannot be read (a folder in its place) leaves the whole run on the
    // defaults: said once at launch, not only when the settings window opens.
    if (const auto file = defaults().unreadableFile())
        controller_->announceWhenFree(
            text::fill(text::tx("Orvel can't read your settings file {0}, so it runs on its defaults and no "
                                "change is kept after it quits"),
                       {file->string()}));
    std::weak_ptr<ShellAppDelegate> weak = weak_from_this();
    dictation::UnfinishedDictationRecovery::Dependencies d;
    d.main = main_.get();
    d.defaults = &defaults();
    d.recordingsFolder = history::AudioRecordingStore::applicationSupportDirectory();
    d.spareRecordingsFolder = history::AudioRecordingStore::spareDirectory();
    d.retention = [store = systems_.defaults] { return history::AudioRetention::current(*store); };
    d.whenStartupChecked = [weak](std::function<void()> then) {
        if (auto self = weak.lock()) self->controller_->whenStartupChecked(std::move(then));
    };
    d.runImport = [weak](const std::filesystem::path& file, std::function<void(AudioImportFlow::Outcome)> done) {
        // A recovered row is dated by its recording, not by the launch that recovered it.
        if (auto self = weak.lock())
            self->audioImporter_->run(file, std::move(done), history::AudioRecordingStore::creationDate(file));
    };
    d.announce = [weak](const std::string& message) {
        if (auto self = weak.lock()) self->controller_->announceWhenFree(message);
    };
    d.announceOffering = [weak](const std::string& message, const std::string& offered) {
        if (auto self = weak.lock()) self->controller_->announceWhenFree(message, offered);
    };
    dictation::UnfinishedDictationRecovery::start(std::move(d));
}

void ShellAppDelegate::offerInterruptedImport() {
    if (!systems_.ownsSession) return;
    std::weak_ptr<ShellAppDelegate> weak = weak_from_this();
    dictation::InterruptedImportOffer::Dependencies d;
    d.main = main_.get();
    d.stateFolder = stateFolder();
    if (platform_.askToResumeImport) {
        d.ask = [weak](const std::filesystem::path& file) {
            auto self = weak.lock();
            if (!self) return false;
            const OpenLaunchQuestion open(*self->controller_);
            return self->platform_.askToResumeImport(file);
        };
    }
    d.whenStartupChecked = [weak](std::function<void()> then) {
        if (auto self = weak.lock()) self->controller_->whenStartupChecked(std::move(then));
    };
    d.runImport = [weak](const std::filesystem::path& file, std::function<void(AudioImportFlow::Outcome)> done) {
        if (auto self = weak.lock()) self->audioImporter_->runPicked(file, std::move(done));
    };
    d.announce = [weak](const std::string& message) {
        if (auto self = weak.lock()) self->controller_->announceWhenFree(message);
    };
    importOffer_ = dictation::InterruptedImportOffer::start(std::move(d));
}

void ShellAppDelegate::copyLastTranscription() {
    const std::string& text = controller_->lastDeliveredText();
    if (text.empty() || !platform_.pasteboard) return;
    delivery::ClipboardManager::copyDeliberately(text, *platform_.pasteboard,
                                                 std::string(runtime::kShellBundleIdentifier));
}

}  // namespace orvel::shell
