// The composition root of the application: creates every long-lived service in a fixed order,
// hands each its collaborators, and runs the launch sequence and the terminate path. The UI
// toolkit stays outside: what the root needs of it (the clipboard, the window presentation, the
// questions asked at launch, ending the event loop) arrives as a ShellPlatform.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/audio/linux/system_audio.h"
#include "app/audio/user_input_monitor.h"
#include "app/delivery/linux/system_desktop.h"
#include "app/delivery/pasteboard.h"
#include "app/dictation/audio_import_flow.h"
#include "app/dictation/dictation_controller.h"
#include "app/dictation/interrupted_import.h"
#include "app/dictation/recording_pill_coordinator.h"
#include "app/engineclient/engine_supervision.h"
#include "app/history/audio_backlog_decision.h"
#include "app/lexicon/system_lexicon.h"
#include "app/runtime/executor.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"
#include "app/shell/wiring/wire_stores.h"
#include "app/launch/app_presentation_policy.h"
#include "app/shell/launch_sequence.h"
#include "app/launch/quit_coordinator.h"
#include "app/shell/wiring/wire_tail_editor.h"
#include "app/launch/termination_signal_handler.h"
#include "app/shell/wiring/wire_audio.h"
#include "app/shell/wiring/wire_history.h"
#include "app/shell/wiring/wire_keys.h"
#include "app/shell/wiring/wire_learning.h"
#include "app/shell/wiring/wire_updates.h"

namespace orvel::delivery {
class ClipboardHandBackLedger;
}

namespace orvel::shell {

struct ShellPlatform {
    std::shared_ptr<delivery::Pasteboard> pasteboard;
    std::shared_ptr<launch::PresentationApplication> presentation;
    // Ends the event loop; the entry then calls applicationWillTerminate().
    std::function<void()> terminate;
    // The backlog question: the survey and the seven-day preview in, the answer (none: dismissed) out.
    std::function<std::optional<history::AudioBacklogDecision::Answer>(const history::AudioBacklogDecision::Survey&,
                                                                       const history::RecordingTally&)>
        askAboutBacklog;
    // The offer of an audio import a quit cut short: the file in, true to import it again out; none:
    // nothing is offered and the record waits.
    std::function<bool(const std::filesystem::path&)> askToResumeImport;
    // The install-location question; see InstallLocationCheck.
    std::function<void()> runInstallLocationCheck;
    // The offer to add the application to the desktop's applications menu (ApplicationsMenuEntry):
    // at launch past the setup guide, and when the guide is finished.
    std::function<void()> offerApplicationsMenuEntry;
    std::function<void(int)> exitProcess = launch::TerminationSignalHandler::systemExitProcess();
    // The toolkit's default locale: the interface language's (an ICU locale name, "zh_Hant", "en_US"),
    // also under "Follow System", whose environment may name another locale for formats.
    std::function<void(const std::string&)> applyInterfaceLocale;
    // The recording indicator's window, made at its first showing; none: no indicator (no display).
    dictation::RecordingPillCoordinator::PanelFactory makeRecordingPill;
    // After a spoken feedback note: whether the last dictation goes with the report; none: left out.
    std::function<void(std::function<void(bool include)>)> askToAttachDictation;
    // The desktop's Reduce Motion (no finishing pause, still phase bars); none: off.
    std::function<bool()> reduceMotion;
    // The update card, its alert and the two consent questions.
    UpdatesPlatform updates;
    // The floating learned-term banner's window; none: banners are queued and logged only.
    LearningWiring::MakeBannerWindow makeLearnedTermBanner;
    // At quit, lets go of the keys of a paste chord under way (see HeldModifierLift); none: nothing.
    std::function<void()> releaseOwnKeys;
    // Tells the user what the desktop could not do for them (no sound settings to start); none: nowhere.
    std::function<void(const std::string&)> tell;
};

// The outside systems the root starts, each with its system default; a test of the root hands in
// recording stand-ins to watch a launch as it happens.
struct ShellSystems {
    // The desktop the root reads and types into (the X connection, the accessibility bus, the record
    // of its own keys); none: opened by the root.
    delivery::SystemDesktop desktop;
    // The application's settings ("com.orvelapp.orvel.shell") and the shared suite
    // ("com.orvelapp.orvel"): the application passes its settings files, a test stores of its own.
    std::shared_ptr<runtime::SettingsStore> defaults;
    std::shared_ptr<runtime::SettingsStore> sharedSuite;
    // The application's one notification center, through which the history, the dictionary, the
    // microphones and the controller tell each other of changes; none: made by the root.
    std::shared_ptr<runtime::NotificationCenter> notifications;
    // The audio objects over the sound server, opened over `defaults` and `notifications`; none
    // (no manager): opened by the root.
    audio::SystemAudio audio;
    // The keyboard the recording keys and shortcuts listen to; none: the X display's.
    std::function<std::shared_ptr<dictation::KeyboardEventSource>(runtime::Executor&)> openKeyboard;
    // Starts the engine process; none: the bundle's engine.
    std::shared_ptr<engineclient::EngineProcessSpawning> engineSpawner;
    // Where the engine is looked for.
    std::vector<int> enginePorts = engineclient::enginePortCandidates();
    // Whether the root acts on the desktop in front: the controller counts as trusted, deliveries
    // read fields and post keys. A test of the root, beside the user's session, says false.
    bool actsOnDesktop = true;
    // Whether the root takes on the user's session: the dictionary's instance lock, the screen
    // recogniser's prewarm, the install-location check and the recovery of unfinished dictations.
    // A test of the root says false.
    bool ownsSession = true;
    // The folder in which the setup guide looks for PocketSphinx's English model; none: where the
    // package installs it.
    std::optional<std::filesystem::path> recogniserFolder;
    // The folder of the application's stores; none: the folder this process works in.
    std::optional<std::filesystem::path> dataFolder;
};

class ShellAppDelegate final : public LaunchActions, public std::enable_shared_from_this<ShellAppDelegate> {
public:
    static std::shared_ptr<ShellAppDelegate> make(std::shared_ptr<runtime::MainLoop> main, ShellPlatform platform,
                                                  ShellSystems systems = {});

    void applicationDidFinishLaunching();
    // Every ordinary quit ends here: the engine goes with the application. False when a worker
    // thread did not return in time and was left running: the process must then end without
    // destroying what that thread may still reach.
    bool applicationWillTerminate();
    // The desktop session ended under the application (its X connection is gone, and the process
    // ends right after): the engine is stopped as on quit, not left running without its application.
    void sessionEnded();
    // How long the quit path waits for the worker threads.
    static constexpr std::chrono::seconds kQuitDrainLimit{2};
    const std::optional<std::filesystem::path>& recogniserFolder() const { return systems_.recogniserFolder; }
    // The desktop's shortcuts session the keyboard hears the recording chord from; none where the
    // desktop's portal offers none.
    std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal() const { return keys_.shortcutsPortal; }
    runtime::SettingsStore& defaults() const { return *systems_.defaults; }
    runtime::SettingsStore& sharedSuite() const { return *systems_.sharedSuite; }
    // The application's notification center and its audio objects, for the windows.
    runtime::NotificationCenter& notifications() const { return *systems_.notifications; }
    const audio::SystemAudio& audio() const { return systems_.audio; }
    // The data folder and its stores, found once when the root is built.
    const StoreWiring& stores() const { return stores_; }
    // The keyboard the recording keys listen to (Home follows its keymap changes).
    const std::shared_ptr<dictation::KeyboardEventSource>& keyboard() const { return keys_.keyboard; }

    // Launch steps.
    void registerDefaults() override;
    void runUpdateConsentAtLaunch() override;
    void applyInterfaceLanguage() override;
    void applyPresentationPolicy() override;
    void watchStage() override;
    void trapTerminationSignals() override;
    void startController() override;
    void startDoubleTaps() override;
    void startEscapeMonitor() override;
    void restartUserInputMonitor() override;
    void runInstallLocationCheckIfDue() override;
    void askAboutTheBacklogIfThereIsOne() override;
    void recoverUnfinishedDictations() override;
    void offerInterruptedImport() override;
    // The setup guide was finished in this run: what a launch offers past the guide is offered now,
    // not only at the next launch.
    void setupGuideFinished();

    // Services the scenes and menu reach.
    const std::shared_ptr<dictation::DictationController>& controller() const { return controller_; }
    const std::shared_ptr<dictation::AudioImportFlow>& audioImporter() const { return audioImporter_; }
    const std::shared_ptr<engineclient::EngineLifecycleManager>& engineLifecycleManager() const {
        return supervision_.lifecycle;
    }
    // The transport every request to the engine goes through.
    const std::shared_ptr<engineclient::HttpTransport>& engineTransport() const { return supervision_.transport; }
    const std::shared_ptr<launch::QuitCoordinator>& quitCoordinator() const { return quitCoordinator_; }
    // The one writer the dictations file through (the Audio settings' figures and retention use it too).
    const std::shared_ptr<history::DictationHistoryWriter>& historyWriter() const { return history_.dictations; }
    UpdatesWiring& updates() { return updates_; }
    // The learning road: the field watch, the learned-term writer and the banner.
    const std::shared_ptr<LearningWiring>& learning() const { return learning_; }
    // The in-place tail editor (the streamed delivery's replace-tail closure).
    const std::shared_ptr<taileditor::CursorTailEditor>& tailEditor() const { return tailEditing_.editor; }
    ShellPlatform& platform() { return platform_; }
    // The desktop every delivery, key watch and accessibility question of the root goes through.
    const delivery::SystemDesktop& desktop() const { return systems_.desktop; }
    // Threads for blocking work that the quit path drains.
    const std::shared_ptr<runtime::WorkerThreads>& workers() const { return workers_; }
    // The system lexicon every word question of the application asks (cleanup, learning, the pages).
    const std::shared_ptr<const lexicon::SystemLexicon>& lexicon() const { return lexicon_; }
    void copyLastTranscription();

private:
    ShellAppDelegate(std::shared_ptr<runtime::MainLoop> main, ShellPlatform platform, ShellSystems systems);
    void build();
    // A quit that ends the process at once (a signal, the session's end): the dictation heard so far
    // is staged and the picked import under way remembered, before the engine goes.
    void keepWorkUnderWayBeforeQuit();
    // The private folder of the desktop's consents, where the interrupted import is kept too: the
    // data folder the stores' wiring found.
    std::filesystem::path stateFolder() const;

    std::shared_ptr<runtime::MainLoop> main_;
    ShellPlatform platform_;
    ShellSystems systems_;
    StoreWiring stores_;
    std::shared_ptr<launch::TerminationSignalHandler> terminationSignalHandler_;
    std::shared_ptr<launch::QuitCoordinator> quitCoordinator_;
    engineclient::EngineSupervision supervision_;
    AudioWiring audio_;
    KeyWiring keys_;
    HistoryWiring history_;
    std::shared_ptr<dictation::DictationController> controller_;
    std::shared_ptr<dictation::AudioImportFlow> audioImporter_;
    // The interrupted import accepted at launch, until its import has ended.
    std::shared_ptr<dictation::InterruptedImportOffer> importOffer_;
    std::unique_ptr<dictation::RecordingPillCoordinator> pill_;
    UpdatesWiring updates_;
    std::shared_ptr<LearningWiring> learning_;
    // The application's one memory of an unreadable field and one watch of the user's input; the
    // tail editor holds them by address, so they outlive it.
    std::shared_ptr<delivery::BlindFieldMemo> blindFields_;
    std::shared_ptr<delivery::UserInputWatch> userInput_;
    std::unique_ptr<audio::UserInputMonitor> userInputMonitor_;
    TailEditorWiring tailEditing_;
    // The clipboard hand-backs not yet confirmed, shared by every delivery's clipboard hold; the
    // quit path writes a pending one back.
    std::shared_ptr<delivery::ClipboardHandBackLedger> handBacks_;
    // Every thread the root's services start for blocking work (engine client and process, polish,
    // streaming, screen and bias reads, capture starts, updates); drained on the quit path.
    std::shared_ptr<runtime::WorkerThreads> workers_ = std::make_shared<runtime::WorkerThreads>();
    std::shared_ptr<const lexicon::SystemLexicon> lexicon_ = lexicon::SystemLexicon::system();
    bool terminated_ = false;
};

}  // namespace orvel::shell
