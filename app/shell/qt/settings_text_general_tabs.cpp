/*
 * Builds two settings pages by handing callbacks to their models, so the models reach the rest of
 * the application only through what is wired here. Each maker captures the shared delegate and
 * executor and returns a function; calling that function fills a services struct and a hooks
 * struct, moves both into a new widget and returns it. Slow work such as the engine question, the
 * file manager call and the feedback mail goes through one background helper. The polish answer
 * comes back by a post to the main executor. Several services are plain pointers into the
 * delegate, which therefore has to outlive the widgets.
 */
#include "app/shell/qt/settings_text_general_tabs.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>
#include <QPointer>
#include <QUrl>

#include "app/audio/linux/system_audio.h"
#include "app/delivery/linux/system_delivery.h"
#include "app/engineclient/engine_bundle_layout.h"
#include "app/engineclient/engine_client.h"
#include "app/settings/tabs/third_party_notices.h"
#include "app/settings/qt/settings_general_tab_view.h"
#include "app/settings/qt/settings_text_tab_view.h"
#include "app/preferences/settings_keys.h"
#include "app/preferences/shell_language_preference.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"
#include "app/launch/app_presentation_policy.h"
#include "app/desktopentry/desktop_entry.h"
#include "app/launch/launch_at_login.h"
#include "app/launch/qt/desktop_entry_questions.h"
#include "app/shell/shell_app_delegate.h"
#include "app/feedback/diagnostic_export.h"
#include "app/feedback/diagnostics_report_file.h"
#include "app/feedback/feedback_report.h"
#include "app/updates/linux_updater.h"
#include "app/text/interface_text.h"
#include "app/updates/update_archive.h"

namespace orvel::shell {

namespace fs = std::filesystem;
using settings::SettingsTabContext;

namespace {

// Runs blocking work on a thread the quit path drains; work refused while quitting is dropped.
std::function<void(std::function<void()>)> inBackground(const std::shared_ptr<ShellAppDelegate>& delegate) {
    // Holds what workers() returned rather than the delegate, so a stored copy of this function
    // does not itself extend the delegate's life.
    return [workers = delegate->workers()](std::function<void()> work) { workers->start(std::move(work)); };
}

// Nothing is filtered here: background applications are listed too, told apart by the isRegular
// flag.
std::vector<polish::RunningAppFacts> runningApplications(const delivery::SystemDeliveryDesktop& desktop) {
    std::vector<polish::RunningAppFacts> facts;
    for (const auto& running : desktop.runningApplications()) {
        const auto& app = running.application;
        // An empty display name becomes nullopt, so the model sees "no name" instead of a blank
        // one; a name such as "Editor" is passed through unchanged.
        facts.push_back({app.processIdentifier, app.bundleIdentifier,
                         app.localizedName.empty() ? std::nullopt : std::optional<std::string>(app.localizedName),
                         running.isRegular});
    }
    return facts;
}

}  // namespace

settings::SettingsTabMaker makeSettingsTextTab(std::shared_ptr<ShellAppDelegate> delegate,
                                               std::shared_ptr<runtime::Executor> main) {
    // One for the settings window, so the desktop entries are read once.
    auto desktop = std::make_shared<delivery::SystemDeliveryDesktop>(delegate->desktop());
    // The one desktop object is captured by shared pointer, so building the tab a second time
    // gives a new view over the same desktop.
    return [delegate, main, desktop](const SettingsTabContext&) -> QWidget* {
        settings::SettingsTextTabModel::Services services;
        // Both stores are passed as addresses and stay owned by the delegate.
        services.defaults = &delegate->defaults();
        services.legacy = &delegate->sharedSuite();
        services.runningApplications = [desktop] { return runningApplications(*desktop); };
        services.ownProcessIdentifier = static_cast<std::int32_t>(::getpid());
        settings::SettingsTextTabHooks hooks;
        hooks.main = main.get();
        // The answer arrives later, through the main executor, and not before this call returns to
        // its caller's own work by any promise made here. If the quit path refuses the work, the
        // answer is never called, so a caller must not wait on it.
        hooks.askPolishBackend = [delegate, main](std::function<void(bool)> answer) {
            const auto interpreter =
                engineclient::EngineBundleLayout::resourcesFolder(engineclient::MainBundle::url()) /
                engineclient::EngineBundleLayout::kInterpreter;
            // A client of its own: the question neither starts an engine nor moves the remembered port.
            auto client = engineclient::EngineClient::make(
                delegate->engineTransport(), std::make_shared<engineclient::ProcEnginePeerVerifier>(interpreter));
            // The closure owns its copy of the client, which keeps it alive until the question has
            // been answered, even if the tab is gone by then.
            inBackground(delegate)([client, main, answer = std::move(answer)] {
                const bool configured = client->polishBackendConfigured();
                main->post([answer, configured] { answer(configured); });
            });
        };
        return new settings::SettingsTextTabView(std::make_unique<settings::SettingsTextTabModel>(std::move(services)),
                                                 std::move(hooks));
    };
}

settings::SettingsTabMaker makeSettingsGeneralTab(std::shared_ptr<ShellAppDelegate> delegate,
                                                  std::shared_ptr<runtime::Executor> main,
                                                  std::function<void()> replaySetupGuide) {
    return [delegate, main, replaySetupGuide](const SettingsTabContext& context) -> QWidget* {
        // The file choosers need the view, yet they are handed over before it exists. This shared
        // slot starts null and is filled once the view is built. QPointer turns null again when
        // the widget is destroyed, so a late call sees null and not a dangling pointer, and the
        // callbacks do not own the view.
        auto holder = std::make_shared<QPointer<QWidget>>();
        settings::SettingsGeneralTabModel::Services s;
        s.defaults = &delegate->defaults();
        s.main = main.get();
        s.loginItemEnabled = [] { return launch::LaunchAtLoginSetting::isEnabled(); };
        // The refusal check only explains the problem to the user, and only when switching on.
        // setEnabled runs in either case, and its result is what the caller gets.
        s.setLoginItemEnabled = [dataFolder = delegate->stores().dataFolder](bool on) {
            const fs::path executable = launch::LaunchAtLoginSetting::runningExecutable();
            const fs::path link = launch::LaunchAtLoginSetting::loginLinkIn(dataFolder);
            if (on)
                if (const auto refused = desktopentry::DesktopEntry::loginRefusal(executable, link))
                    launch::showDesktopEntryNotice(text::tx("Orvel can't start at login from this folder."),
                                                   desktopentry::DesktopEntry::explanation(*refused, executable));
            return launch::LaunchAtLoginSetting::setEnabled(on, executable,
                                                            launch::LaunchAtLoginSetting::autostartFolder(), link);
        };
        s.showsInTaskbar = !launch::DockIconSettings::isMenuBarOnly(delegate->defaults());
        s.setShowInTaskbar = [delegate](bool on) {
            // The stored flag has the opposite sense of the switch: showing in the taskbar (on =
            // true) writes false. The same inversion applies where showsInTaskbar is read above.
            delegate->defaults().set(preferences::SettingsKeys::kShellIsMenuBarOnly.name, !on);
            // Off takes effect when the last window closes; on brings the entry back at once.
            if (on && delegate->platform().presentation)
                delegate->platform().presentation->setActivationPolicy(launch::ActivationPolicy::regular);
        };
        s.checker = delegate->updates().checker.get();
        s.confirmCheckNow = delegate->updates().platform.confirmCheck;
        // Without a center these three callbacks stay unset. With one, the checking state is
        // shared with the tray menu, which disables its own update entry while a check runs.
        if (auto center = delegate->updates().center) {
            s.isChecking = [center] { return center->isChecking(); };
            s.setChecking = [center](bool value) { center->setChecking(value); };
            s.observeChecking = [center](std::function<void()> observer) { center->addObserver(std::move(observer)); };
        }
        s.runInBackground = inBackground(delegate);
        s.gatherReport = [](runtime::WallTime now) {
            return feedback::DiagnosticExport::gather(now, std::nullopt,
                                                      feedback::DiagnosticExport::kSettingsExportEngineLogBytes);
        };
        s.downloadFolder = [] { return feedback::DiagnosticsReportFile::downloadFolder(); };
        // The path is copied into the background closure, because the reference is only good for
        // the duration of this call.
        s.revealFile = [delegate](const fs::path& file) {
            inBackground(delegate)([file] {
                const auto run = feedback::FeedbackEmailComposer::systemRunner();
                // The first callback borrows the runner from this worker's stack, so it must not
                // be kept or called after reveal returns.
                settings::FileReveal::reveal(
                    file,
                    [&run](const std::string& uri) {
                        // Asking for the reply makes dbus-send wait for the file manager, for 2000
                        // ms at most, so its result tells whether the call was answered.
                        return run({"dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                                    "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"});
                    },
                    run);
            });
        };
        s.sendFeedback = [delegate] {
            // Reading the bundle's information happens on the worker as well; when it can't be
            // read, the version is given as "?".
            inBackground(delegate)([defaults = &delegate->defaults()] {
                const auto info = updates::UpdateArchive::readBundleInfo(engineclient::MainBundle::url());
                feedback::FeedbackEmailComposer::open(
                    preferences::SettingsKeys::stringValue(*defaults, feedback::FeedbackEmailComposer::kAddressKey),
                    info ? info->shortVersion : "?", feedback::DiagnosticExport::systemVersionString(),
                    preferences::SettingsKeys::stringValue(*defaults, preferences::InterfaceLanguageChoice::kKey));
            });
        };
        // The context is made anew on each call, so it is not a snapshot from when the tab was
        // built.
        s.backupContext = [defaults = &delegate->defaults(), mute = delegate->audio().outputMute,
                           dataFolder = delegate->stores().dataFolder] {
            return settings::SettingsBackupTransfer::forApplication(*defaults, dataFolder, mute);
        };
        s.chooseExportFile = [holder](const std::string& proposed) {
            return settings::SettingsGeneralTabView::chooseExportFile(*holder, proposed);
        };
        s.chooseImportFile = [holder] { return settings::SettingsGeneralTabView::chooseImportFile(*holder); };
        // Both deferred, in this order: the sheet the click came from goes away with the closing.
        s.closeSheet = [onClose = context.onClose] { QTimer::singleShot(0, qApp, onClose); };
        // The timers belong to qApp and not to the view: a timer tied to the view would be
        // cancelled when closing the sheet destroys it, and the guide would not start. The order
        // holds only if closeSheet is called before this.
        s.replaySetupGuide = [replaySetupGuide] { QTimer::singleShot(0, qApp, replaySetupGuide); };
        settings::SettingsGeneralTabHooks hooks;
        hooks.main = main.get();
        hooks.privacyURL = QString::fromStdString(settings::PrivacyPolicyLink::current());
        // Only the host of the feed address is kept, without scheme or path; a value with no host
        // part gives an empty string. It is read once, when the tab is built.
        hooks.updateDomain = QUrl(QString::fromStdString(preferences::SettingsKeys::stringValue(
                                      delegate->defaults(), updates::LinuxUpdaterConfig::kFeedURLKey)))
                                 .host();
        hooks.openURL = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
        // With no notices available the hook stays empty.
        if (settings::ThirdPartyNotices::url()) hooks.showNotices = context.onShowNotices;
        // Both structs are moved from here, so any further service or hook has to be assigned
        // above this line. The slot is filled just after, which means the choosers can't find
        // their parent widget during construction.
        auto* view = new settings::SettingsGeneralTabView(settings::SettingsGeneralTabModel::make(std::move(s)),
                                                          std::move(hooks));
        *holder = view;
        return view;
    };
}

}  // namespace orvel::shell
