// OrvelShell: the tray application. Blocks the termination signals before any thread exists, runs
// the one-time preparation, builds the composition root, shows the tray and runs the launch
// sequence; an ordinary quit ends the event loop and shuts the engine down.
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/linux/system_audio.h"
#include "app/delivery/linux/atspi_accessibility.h"
#include "app/delivery/linux/system_desktop.h"
#include "app/delivery/linux/qt_clipboard_pasteboard.h"
#include "app/delivery/linux/x11_window_system.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"
#include "app/dictation/qt/recording_pill_window.h"
#include "app/onboarding/permission_environment.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/executor.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/process_identity.h"
#include "app/engineclient/engine_bundle_layout.h"
#include "app/mainwindow/qt/scroll_area_accessibility.h"
#include "app/preferences/shell_language_preference.h"
#include "app/runtime/settings_store.h"
#include "app/launch/app_relaunch.h"
#include "app/launch/applications_menu_entry.h"
#include "app/launch/install_location_check.h"
#include "app/launch/launch_at_login.h"
#include "app/shell/program_entry.h"
#include "app/launch/qt/desktop_entry_questions.h"
#include "app/runtime/qt/qt_main_loop_bridge.h"
#include "app/shell/qt/qt_translations.h"
#include "app/launch/qt/session_end_watch.h"
#include "app/shell/qt/shell_scenes.h"
#include "app/termbanner/qt/learned_term_banner_window.h"
#include "app/launch/qt/single_instance_gate.h"
#include "app/launch/qt/startup_activation.h"
#include "app/runtime/desktop_session.h"
#include "app/shell/qt/update_questions.h"
#include "app/windowkit/qt/prompt_box.h"
#include "app/text/interface_format.h"
#include "app/updates/qt/update_card_view.h"
#include "app/shell/shell_app_delegate.h"
#include "app/launch/termination_signal_handler.h"
#include "app/shell/wiring/wire_onboarding.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/interface_font.h"
#include "app/windowkit/qt/card_return_keys.h"

using namespace orvel;

namespace {

QString sizeText(std::int64_t bytes) { return QString::fromStdString(text::InterfaceFormat::byteCount(bytes)); }

std::optional<history::AudioBacklogDecision::Answer> askAboutBacklog(
    const history::AudioBacklogDecision::Survey& survey, const history::RecordingTally& preview) {
    using Answer = history::AudioBacklogDecision::Answer;
    const std::unique_ptr<QMessageBox> prompt(windowkit::makePromptBox());
    QMessageBox& box = *prompt;
    box.setWindowTitle("Orvel");
    box.setText(text::qtx("Keep your recordings?"));
    box.setInformativeText(
        survey.oldest ? QString::fromStdString(text::fill(
                            text::txn("There is {0} recording on this computer, {1} in total. Keeping it lets you "
                                      "re-run a transcription if it came out wrong. Recordings never leave this "
                                      "computer.",
                                      "There are {0} recordings on this computer, {1} in total. Keeping them lets "
                                      "you re-run a transcription if it came out wrong. Recordings never leave "
                                      "this computer.",
                                      survey.count),
                            {text::InterfaceFormat::integer(survey.count), sizeText(survey.bytes).toStdString()}))
                      : text::qtx("There is nothing to decide about."));
    // TRANSLATORS: {0} is the number of days kept (7), {1} how many recordings go, {2} their size.
    auto* recent = box.addButton(
        text::qtxf("Keep the last {0} days (deletes {1}, {2})",
                   {QString::fromStdString(text::InterfaceFormat::integer(7)),
                    QString::fromStdString(text::InterfaceFormat::integer(preview.count)), sizeText(preview.bytes)}),
        QMessageBox::AcceptRole);
    auto* all = box.addButton(text::qtx("Keep all of them"), QMessageBox::AcceptRole);
    auto* none = box.addButton(text::qtx("Delete all of them"), QMessageBox::DestructiveRole);
    box.exec();
    if (box.clickedButton() == recent) return Answer::keepSevenDays;
    if (box.clickedButton() == all) return Answer::keepAll;
    if (box.clickedButton() == none) return Answer::deleteAll;
    return std::nullopt;
}

// The audio import a quit cut short, offered again at launch. The file's name is shown as it stands,
// never as markup.
bool askToResumeImport(const std::filesystem::path& file) {
    const std::unique_ptr<QMessageBox> prompt(windowkit::makePromptBox());
    QMessageBox& box = *prompt;
    box.setObjectName("interruptedImportQuestion");
    box.setWindowTitle("Orvel");
    box.setText(text::qtx("Finish importing your audio file?"));
    // TRANSLATORS: {0} is the audio file's name, {1} the folder it is in.
    box.setInformativeText(text::qtxf(
        "Orvel quit while it was transcribing {0} (in {1}). Transcribe it again now? Its text goes to History.",
        {QString::fromStdString(file.filename().string()), QString::fromStdString(file.parent_path().string())}));
    box.setTextFormat(Qt::PlainText);
    for (QLabel* label : box.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    auto* again = box.addButton(text::qtx("Transcribe It"), QMessageBox::AcceptRole);
    box.addButton(text::qtx("Forget It"), QMessageBox::RejectRole);
    box.setDefaultButton(again);
    box.exec();
    return box.clickedButton() == again;
}

// The indicator's reach into this desktop: the AT-SPI switch stands for the Accessibility grant, and
// the microphone is there when the sound server lists an input source, as on the Home page.
// What the desktop could not do for the user (no sound settings to start) is said in a dialog.
void tellInADialog(const std::string& message) {
    auto* box = new QMessageBox(QMessageBox::Information, "Orvel", QString::fromStdString(message), QMessageBox::Ok);
    box->setObjectName("desktopMessage");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    box->raise();
    box->activateWindow();
}

dictation::RecordingPillWindow::Platform recordingPillPlatform(const delivery::SystemDesktop& desktop,
                                                               const audio::SystemAudio& audio,
                                                               runtime::SettingsStore& defaults) {
    dictation::RecordingPillWindow::Platform pill;
    pill.accessibilityEnabled = [accessibility = desktop.accessibility] {
        return accessibility->toolkitAccessibilityEnabled().value_or(false);
    };
    pill.enableAccessibility = [accessibility = desktop.accessibility] { accessibility->enableToolkitAccessibility(); };
    std::shared_ptr<onboarding::PermissionEnvironment> permissions = onboarding::SystemPermissionEnvironment::make(
        defaults, shell::OnboardingWiring::systemDesktopAccess(desktop, audio, &tellInADialog));
    pill.microphoneStatus = [permissions] { return permissions->microphoneStatus(); };
    pill.requestMicrophone = [permissions] { permissions->requestMicrophone(); };
    pill.openMicrophoneSettings = [permissions] { permissions->openMicrophoneSettings(); };
    pill.reduceMotion = &dictation::systemReducesMotion;
    return pill;
}

// After a spoken feedback note: the user decides whether the last dictation goes with the report.
// Asked without a loop of its own, so a dictation started meanwhile runs as usual.
void askToAttachDictation(std::function<void(bool include)> answer) {
    auto* box = windowkit::makePromptBox();
    box->setObjectName("feedbackAttachQuestion");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Orvel");
    box->setText(text::qtx("Include what you just dictated?"));
    box->setInformativeText(
        text::qtx("The report will carry your last dictation — the transcribed text and the polished text. "
                  "Most transcription bugs cannot be traced without it."));
    auto* include = box->addButton(text::qtx("Include it"), QMessageBox::AcceptRole);
    box->addButton(text::qtx("Leave it out"), QMessageBox::RejectRole);
    box->setDefaultButton(include);
    // In front of whatever the user dictated into: the question follows their own key press.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    QObject::connect(box, &QMessageBox::finished, box, [box, include, answer = std::move(answer)] {
        if (answer) answer(box->clickedButton() == include);
    });
    box->show();
    box->raise();
    box->activateWindow();
}

}  // namespace

int main(int argc, char** argv) {
    const shell::ProgramEntry::Arguments arguments = shell::ProgramEntry::readArguments(argc, argv);
    if (arguments.help || arguments.problem) {
        if (arguments.problem) std::fprintf(stderr, "%s\n\n", arguments.problem->c_str());
        std::fputs(shell::ProgramEntry::help().c_str(), arguments.problem ? stderr : stdout);
        return arguments.problem ? 2 : 0;
    }
    // A command for the copy that runs goes to it before the restart and the toolkit below, which
    // cost a desktop's hold-to-talk key a tenth of a second at the press and at the release.
    if (arguments.dictationCommand) {
        runtime::AppSupportLocation::chooseUserDataFolder(shell::ProgramEntry::Options::application().usersDataFolder);
        const auto address = launch::SingleInstanceGate::systemAddress(runtime::AppSupportLocation::containerURL());
        if (address && launch::SingleInstanceGate::sendCommandToRunningCopy(*address, *arguments.dictationCommand))
            return 0;
    }
    // Without an X display the toolkit would fail with a plugin error that tells the user to reinstall.
    if (const auto problem = shell::ProgramEntry::displayProblem([](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        })) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        return 1;
    }
    // The screen recogniser's thread limit is read at process start: set it, restarting if need be.
    screenreading::X11ScreenContextEnvironment::restartWithSingleThreadedRecognitionIfNeeded();
    // From the first X connection on, the server may go at any moment (a login launch meeting a
    // logout): the launch then ends at once, with nothing to stop yet.
    if (!launch::SessionEndWatch::openFirstConnection()) {
        std::fprintf(stderr, "cannot connect to the X display %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    shell::ProgramEntry::blockTerminationSignals();
    launch::AppRelaunch::waitForPredecessor();
    // The application: the user's data folder and logs, acting on this desktop. The setup guide
    // looks for the recogniser's model where ORVEL_RECOGNISER_FOLDER says, when it is set.
    shell::ProgramEntry::Options entry = shell::ProgramEntry::Options::application();
    if (const char* folder = std::getenv("ORVEL_RECOGNISER_FOLDER"); folder != nullptr && *folder != '\0')
        entry.recogniserFolder = std::filesystem::path(folder);
    // The settings files of this process, passed to everything the root builds.
    runtime::SettingsStore& defaults = runtime::Settings::standard();
    runtime::SettingsStore& sharedSuite = runtime::Settings::shared();
    launch::SystemFileManager fileManager;
    shell::ProgramEntry::prepare(entry, defaults, sharedSuite, fileManager);

    // Taken before the toolkit starts, which keeps the startup id for its own first window.
    const std::string launchStartupId = launch::SingleInstanceGate::launchStartupId();
    // Chosen before the toolkit exists: in a Wayland session Qt would otherwise become a Wayland client.
    {
        const char* requested = std::getenv("QT_QPA_PLATFORM");
        const std::string platform =
            shell::ProgramEntry::toolkitPlatform(requested ? std::optional<std::string>(requested) : std::nullopt);
        if (requested && *requested != '\0' && platform != requested)
            std::fprintf(stderr, "QT_QPA_PLATFORM=%s is not used: Orvel runs as an X11 client (%s)\n", requested,
                         platform.c_str());
        ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    }
    QApplication app(argc, argv);
    // A second launch brings the running application's main window forward instead of a second copy.
    // The data folder, looked up once: the instance socket, the login link and the root's stores are in it.
    const std::filesystem::path dataFolder = runtime::AppSupportLocation::containerURL();
    const auto instanceSocket = launch::SingleInstanceGate::systemAddress(dataFolder);
    std::function<void(const std::string&)> showMainWindow;  // set once the launch questions are answered
    // A later launch while a launch-time question is open is kept, and its window shown after.
    std::optional<std::string> showAskedMeanwhile;
    launch::SingleInstanceGate instanceGate;
    // Dictation commands of later launches, and this launch's own: run by the controller once it
    // is up (kept until then).
    std::function<void(const std::string&)> runDictationCommand;
    std::vector<std::string> commandsMeanwhile;
    instanceGate.onDictationCommand([&runDictationCommand, &commandsMeanwhile](const std::string& word) {
        if (runDictationCommand)
            runDictationCommand(word);
        else
            commandsMeanwhile.push_back(word);
    });
    if (!instanceSocket) {
        std::fprintf(stderr, "no private runtime folder: later launches are not sent here\n");
    } else {
        const auto onShow = [&showMainWindow, &showAskedMeanwhile](const std::string& startupId) {
            if (showMainWindow)
                showMainWindow(startupId);
            else
                showAskedMeanwhile = startupId;
        };
        // With a command, the copy that runs is asked to run it; with none, this launch starts
        // the application and runs the command itself below.
        const auto claimed = arguments.dictationCommand
                                 ? instanceGate.claimWithCommand(*instanceSocket, onShow, *arguments.dictationCommand)
                                 : instanceGate.claim(*instanceSocket, onShow, launchStartupId);
        switch (claimed) {
            case launch::SingleInstanceGate::Claim::shownRunning: return 0;
            case launch::SingleInstanceGate::Claim::runningUnreachable:
                std::fprintf(stderr,
                             "Orvel already runs for this data folder but did not answer; not starting a "
                             "second copy\n");
                return 1;
            case launch::SingleInstanceGate::Claim::listening: break;
            case launch::SingleInstanceGate::Claim::failed:
                std::fprintf(stderr, "could not listen for later launches at %s%s\n",
                             instanceSocket->abstract ? "@" : "", instanceSocket->name.toUtf8().constData());
                break;
        }
    }
    QApplication::setApplicationName("Orvel");
    QApplication::setDesktopFileName(orvel::runtime::kDesktopEntryName);
    // The application lives in the tray: closing its window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    mainwindow::ScrollAreaAccessibility::install();
    windowkit::pressFocusedButtonsOnReturn();

    auto loop = std::make_shared<runtime::MainLoop>();
    runtime::QtMainLoopBridge bridge(loop);

    // The one desktop this application reads and types into, opened once the toolkit has its display.
    const delivery::SystemDesktop desktop = delivery::SystemDesktop::open();
    // The process keeps both stores to its end: non-owning handles.
    const auto defaultsHandle = std::shared_ptr<runtime::SettingsStore>(std::shared_ptr<void>(), &defaults);
    const auto sharedSuiteHandle = std::shared_ptr<runtime::SettingsStore>(std::shared_ptr<void>(), &sharedSuite);
    // The application's one notification center, and its microphones, mute and cues over the sound server.
    const auto notifications = std::make_shared<runtime::NotificationCenter>();
    const audio::SystemAudio audio = audio::SystemAudio::open(*loop, defaultsHandle, notifications);
    auto presentation = std::make_shared<shell::QtPresentationApplication>();
    shell::ShellPlatform platform;
    platform.pasteboard = std::make_shared<delivery::QtClipboardPasteboard>();
    platform.presentation = presentation;
    platform.terminate = [] { QCoreApplication::quit(); };
    // A termination signal's quit ends the process without unwinding: the single-copy files go first.
    platform.exitProcess = [&instanceGate](int status) {
        instanceGate.release();
        launch::TerminationSignalHandler::systemExitProcess()(status);
    };
    platform.askAboutBacklog = &askAboutBacklog;
    platform.askToResumeImport = &askToResumeImport;
    platform.runInstallLocationCheck = [&defaults, dataFolder] {
        const auto bundle = engineclient::MainBundle::url();
        launch::InstallLocationCheck::runIfDue(defaults, bundle, [](const std::string& message) {
            QMessageBox::warning(nullptr, "Orvel", QString::fromStdString(message));
        });
        // Entries written for this application before its folder moved start it from here.
        launch::ApplicationsMenuEntry::mendIfMoved(bundle);
        launch::LaunchAtLoginSetting::mendIfMoved(launch::LaunchAtLoginSetting::runningExecutable(),
                                                  launch::LaunchAtLoginSetting::autostartFolder(),
                                                  launch::LaunchAtLoginSetting::loginLinkIn(dataFolder));
    };
    platform.offerApplicationsMenuEntry = [&defaults] {
        const auto bundle = engineclient::MainBundle::url();
        launch::ApplicationsMenuEntry::offerIfDue(
            defaults, bundle, [&bundle] { return launch::askToAddToApplicationsMenu(bundle); },
            [](const std::string& message, const std::string& details) {
                launch::showDesktopEntryNotice(message, details);
            });
    };
    platform.applyInterfaceLocale = [](const std::string& name) {
        QLocale::setDefault(QLocale(QString::fromStdString(name)));
    };
    const auto pillPlatform = recordingPillPlatform(desktop, audio, defaults);
    platform.askToAttachDictation = &askToAttachDictation;
    platform.makeRecordingPill = dictation::recordingPillWindowFactory(pillPlatform);
    platform.reduceMotion = &dictation::systemReducesMotion;
    auto updateCard = std::make_shared<updates::QtUpdateCardPresenter>();
    platform.updates = shell::qtUpdatesPlatform(updateCard);
    platform.makeLearnedTermBanner = termbanner::learnedTermBannerWindowFactory();
    platform.releaseOwnKeys = [windows = desktop.windows] { windows->releaseOwnKeys(); };
    platform.tell = &tellInADialog;
    // The windows and the tray menu are built below, before the launch sequence applies the choice.
    platform.applyInterfaceLocale(preferences::InterfaceLanguageChoice::useStoredCatalog(
        defaults, preferences::SystemPreferredLanguages::current()));
    windowkit::useInterfaceLanguageFont(text::InterfaceText::language());
    if (const auto language = preferences::InterfaceLanguageChoice::catalogLanguage(
            preferences::InterfaceLanguageChoice::stored(defaults), preferences::SystemPreferredLanguages::current()))
        shell::installQtTranslations(*language, engineclient::MainBundle::url());
    // The entry's choices passed down: a process that declines the desktop neither acts on it nor
    // takes on the user's session.
    shell::ShellSystems systems;
    systems.desktop = desktop;
    systems.notifications = notifications;
    systems.audio = audio;
    systems.actsOnDesktop = systems.ownsSession = entry.actsOnDesktop;
    systems.recogniserFolder = entry.recogniserFolder;
    systems.dataFolder = dataFolder;
    systems.defaults = defaultsHandle;
    systems.sharedSuite = sharedSuiteHandle;
    auto delegate = shell::ShellAppDelegate::make(loop, platform, std::move(systems));
    // At logout the X server goes away under the application, which then exits at once: the engine
    // is stopped first, as on quit.
    launch::SessionEndWatch::install([weak = std::weak_ptr<shell::ShellAppDelegate>(delegate), &instanceGate] {
        if (auto alive = weak.lock()) alive->sessionEnded();
        instanceGate.release();
    });

    shell::ShellScenes scenes(delegate, presentation, loop);
    updateCard->setMainWindow(&scenes.mainWindow());
    // Set before the launch sequence, whose questions run modal loops in which later launches'
    // commands arrive: one asked for while a question is open is refused at once, never kept.
    runDictationCommand =
        [controller = std::weak_ptr<dictation::DictationController>(delegate->controller())](const std::string& word) {
            const auto command = dictation::DictationController::commandNamed(word);
            const auto running = controller.lock();
            if (!command || !running) {
                std::fprintf(stderr, "dictation command \"%s\" not run\n", word.c_str());
                return;
            }
            if (running->isLaunchQuestionOpen()) return running->runCommand(*command);
            running->whenStartupChecked([controller, command] {
                if (const auto alive = controller.lock()) alive->runCommand(*command);
            });
        };
    if (arguments.dictationCommand) runDictationCommand(*arguments.dictationCommand);
    for (const auto& word : commandsMeanwhile) runDictationCommand(word);
    commandsMeanwhile.clear();
    delegate->applicationDidFinishLaunching();
    // A launch that dictates leaves the focus in the field in front. In a Wayland session only a launch
    // the desktop started for the user (its startup id or activation token) takes the focus, as the
    // compositor allows its own windows: Orvel, an X11 client there, is not held to that rule by it,
    // and a relaunch's window, mapped late, took the keyboard from the window the user had gone to.
    scenes.openMainWindowAtLaunchIfNeeded(arguments.dictationCommand.has_value(),
                                          !launchStartupId.empty() || !runtime::DesktopSession::current().wayland());
    showMainWindow = [&scenes](const std::string& startupId) {
        scenes.openMainWindow("SecondLaunch");
        launch::activateWithStartupId(scenes.mainWindow(), startupId);
    };
    if (showAskedMeanwhile) showMainWindow(*showAskedMeanwhile);

    const int status = app.exec();
    // A worker left running could still reach what the destructors below free.
    if (!delegate->applicationWillTerminate()) {
        instanceGate.release();
        launch::TerminationSignalHandler::systemExitProcess()(status);
    }
    return status;
}
