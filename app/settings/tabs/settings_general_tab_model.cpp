/*
 * Turns a settings tab's controls into calls on injected services and keeps the small state the
 * tab draws from. Quick changes go straight to a service or the store and end in a change
 * callback. Report export, backup opening and the dictionary part of an import go through one
 * background helper, then post their results to the main executor, where weak references let them
 * find the model gone. Running flags are raised before that work starts and lowered by the posted
 * result.
 */
#include "app/settings/tabs/settings_general_tab_model.h"
#include "app/feedback/diagnostics_report_file.h"
#include "app/preferences/settings_keys.h"
#include "app/store/file_url.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

using namespace preferences;

namespace fs = std::filesystem;

// The checking observer is registered here and not in the constructor, because a weak_ptr needs
// the shared_ptr owner to exist first. It holds the model weakly, so the registration does not
// keep a closed tab alive.
std::shared_ptr<SettingsGeneralTabModel> SettingsGeneralTabModel::make(Services services) {
    auto model = std::shared_ptr<SettingsGeneralTabModel>(new SettingsGeneralTabModel(std::move(services)));
    if (model->services_.observeChecking) {
        model->services_.observeChecking([weak = std::weak_ptr(model)] {
            if (auto self = weak.lock()) self->changed();
        });
    }
    return model;
}

SettingsGeneralTabModel::SettingsGeneralTabModel(Services services)
    : services_(std::move(services)), showsInTaskbar_(services_.showsInTaskbar) {}

void SettingsGeneralTabModel::changed() {
    if (onChange_) onChange_();
}

// With a live query the cached value is ignored; without one the switch shows the last answer of
// setLoginItemEnabled, or off before there was one.
bool SettingsGeneralTabModel::launchAtLogin() const {
    return services_.loginItemEnabled ? services_.loginItemEnabled() : launchAtLogin_;
}

void SettingsGeneralTabModel::setLaunchAtLogin(bool on) {
    // The switch then shows what is in place, so a refused change springs back.
    if (services_.setLoginItemEnabled) launchAtLogin_ = services_.setLoginItemEnabled(on);
    changed();
}

void SettingsGeneralTabModel::setShowsInTaskbar(bool on) {
    showsInTaskbar_ = on;
    if (services_.setShowInTaskbar) services_.setShowInTaskbar(on);
    changed();
}

// A missing checker still counts as offering updates, so the consent can be recorded; only a
// checker that cannot install turns the offer off.
bool SettingsGeneralTabModel::offersAutomaticUpdates() const {
    return !services_.checker || services_.checker->canInstallUpdates();
}

// The offer is tested first, so a stored "on" reads as off where updates cannot be installed.
bool SettingsGeneralTabModel::automaticUpdateChecks() const {
    return offersAutomaticUpdates() &&
           preferences::SettingsKeys::boolValue(*services_.defaults, updates::UpdateCheckPolicy::kChecksAllowedKey);
}

// Where updates are not offered nothing is stored, and the change callback only lets the switch be
// drawn off again. Otherwise the answer is recorded before the checker hears of it. Turning it on
// also checks at once, but only with a checker that has already started.
void SettingsGeneralTabModel::setAutomaticUpdateChecks(bool on) {
    if (!offersAutomaticUpdates()) {
        changed();
        return;
    }
    updates::UpdateCheckPolicy::recordAnswer(on, *services_.defaults);
    if (auto* checker = services_.checker) {
        checker->setAutomaticallyChecks(on);
        if (on && checker->isStarted()) checker->checkForUpdates();
    }
    refreshStatusAfterCheckWindow();
}

// The order of the tests matters: the inability to install outranks the switch, and the switch
// outranks the date, so an old check's date does not show while checks are off.
std::string SettingsGeneralTabModel::updateStatusLine() const {
    if (!offersAutomaticUpdates())
        return text::tx("This copy of Orvel has no key to check updates with, so it installs none.");
    const auto status = updates::UpdateCheckPolicy::automaticCheckStatus(*services_.defaults, services_.checker);
    if (!status.on) return text::tx("Off.");
    if (!status.lastCheck) return text::tx("On — a check only reads a version number from the update feed.");
    return text::fill(text::tx("Last check: {0}"), {text::InterfaceFormat::dateTime(*status.lastCheck)});
}

// With the shared flag, this method raises it and lowers it only when no check will do so. Without
// that service, the model's own flag is held for kCheckNowHold, 3 seconds, whatever the answer
// was. The status line is read again after 5 seconds, by which time that hold is over.
void SettingsGeneralTabModel::checkNow() {
    if (services_.setChecking) {
        services_.setChecking(true);
        const bool started = updates::UpdateCheckPolicy::handleCheckUpdatesNow(*services_.defaults, services_.checker,
                                                                               services_.confirmCheckNow);
        // Declined, or no updater to end the check: nothing else would lower the flag.
        if (!started || !services_.checker) services_.setChecking(false);
        refreshStatusAfterCheckWindow();
        return;
    }
    isCheckingNow_ = true;
    changed();
    updates::UpdateCheckPolicy::handleCheckUpdatesNow(*services_.defaults, services_.checker,
                                                      services_.confirmCheckNow);
    std::weak_ptr<SettingsGeneralTabModel> weak = weak_from_this();
    services_.main->postAfter(kCheckNowHold, [weak] {
        if (auto self = weak.lock()) {
            self->isCheckingNow_ = false;
            self->changed();
        }
    });
    refreshStatusAfterCheckWindow();
}

// Raises the epoch twice, now and after kStatusRefreshDelay, so a view keyed on it rereads the
// line both times: an epoch of 4 becomes 5 at once and 6 later.
void SettingsGeneralTabModel::refreshStatusAfterCheckWindow() {
    ++statusEpoch_;
    changed();
    // The update side records the check's date while the check runs: read the line once more later.
    std::weak_ptr<SettingsGeneralTabModel> weak = weak_from_this();
    services_.main->postAfter(kStatusRefreshDelay, [weak] {
        if (auto self = weak.lock()) {
            ++self->statusEpoch_;
            self->changed();
        }
    });
}

// One export runs at a time; a second call returns until the posted result lowers the flag. The
// previous file is forgotten at the start, so it cannot be shown as the new one's result.
void SettingsGeneralTabModel::exportDiagnostics() {
    if (isExportingDiagnostics_) return;
    isExportingDiagnostics_ = true;
    exportedDiagnostics_.reset();
    changed();
    // The file is written even when the tab has gone meanwhile; only the tab's state needs it alive.
    std::weak_ptr<SettingsGeneralTabModel> weak = weak_from_this();
    // The services are copied out because the work may outlive the model. The executor stays a raw
    // pointer and has to outlive the work.
    runtime::Executor* main = services_.main;
    auto gather = services_.gatherReport;
    auto folder = services_.downloadFolder;
    // One timestamp is taken up front and given to both the gathering and the saving, so the two
    // agree however long the gathering takes.
    const runtime::WallTime now = main->clock().now();
    // Gathered and written off the interface thread: a day of logs is megabytes.
    auto work = [weak, main, gather, folder, now] {
        const std::string report = gather ? gather(now) : std::string();
        auto saved = feedback::DiagnosticsReportFile::save(report, folder ? folder() : std::nullopt, now);
        main->post([weak, saved = std::move(saved)] {
            auto self = weak.lock();
            if (!self) return;
            // Both results are cleared before one is set, so a saved file and a failure are never
            // shown together.
            self->isExportingDiagnostics_ = false;
            self->exportedDiagnostics_.reset();
            self->diagnosticsFailure_.reset();
            if (saved)
                self->exportedDiagnostics_ = saved.file;
            else
                self->diagnosticsFailure_ = saved.failure;
            self->changed();
        });
    };
    inBackground(std::move(work));
}

// Without a runner the work finishes before this returns, on the caller's thread. Callers
// therefore set their flags first; setting them afterwards would be wrong in one of the two cases.
void SettingsGeneralTabModel::inBackground(std::function<void()> work) {
    if (services_.runInBackground)
        services_.runInBackground(std::move(work));
    else
        work();
}

// Does nothing until an export has succeeded, because only that sets the path.
void SettingsGeneralTabModel::showExportedDiagnostics() {
    if (exportedDiagnostics_ && services_.revealFile) services_.revealFile(*exportedDiagnostics_);
}

void SettingsGeneralTabModel::dismissDiagnosticsFailure() {
    diagnosticsFailure_.reset();
    changed();
}

void SettingsGeneralTabModel::showSetupGuideAgain() {
    if (services_.closeSheet) services_.closeSheet();
    if (services_.replaySetupGuide) services_.replaySetupGuide();
}

void SettingsGeneralTabModel::sendFeedback() {
    if (services_.sendFeedback) services_.sendFeedback();
}

// Read from the store on each call, with no copy in the model, so it cannot drift from what
// setScreenContextConsent wrote.
bool SettingsGeneralTabModel::screenContextConsent() const {
    return SettingsKeys::kScreenContextConsentGranted.read(*services_.defaults);
}

void SettingsGeneralTabModel::setScreenContextConsent(bool on) {
    services_.defaults->set(SettingsKeys::kScreenContextConsentGranted.name, on);
    changed();
}

// Needs both the file chooser and the backup context. A cancelled panel changes nothing, and only
// a failed write touches the tab's state. The write runs on the calling thread.
void SettingsGeneralTabModel::exportBackup() {
    if (!services_.chooseExportFile || !services_.backupContext) return;
    const auto target =
        services_.chooseExportFile(SettingsBackupTransfer::proposedExportName(services_.main->clock().now()));
    if (!target) return;
    const auto written = SettingsBackupTransfer::exportTo(services_.backupContext(), *target);
    if (!written) {
        backupFailure_ = written.error().description();
        changed();
    }
}

void SettingsGeneralTabModel::pickBackupToImport() {
    if (!services_.chooseImportFile) return;
    const auto file = services_.chooseImportFile();
    if (!file) return;
    // Reading and decoding a file of up to 16 MiB takes a while: never on the interface thread.
    std::weak_ptr<SettingsGeneralTabModel> weak = weak_from_this();
    runtime::Executor* main = services_.main;
    inBackground([weak, main, file = *file] {
        // Shared ownership lets the posted task be copied without copying the decoded document,
        // which is then moved into the model.
        auto opened =
            std::make_shared<SettingsBackup::Result<SettingsBackup::Document>>(SettingsBackupTransfer::open(file));
        main->post([weak, opened] {
            auto self = weak.lock();
            if (!self) return;
            // A readable file replaces any import waiting for confirmation and removes the notice
            // of an earlier one. An unreadable file drops the waiting import too, so the
            // confirmation cannot refer to a file picked before.
            if (*opened) {
                self->pendingBackupImport_ = std::move(opened->value());
                self->backupNotice_.reset();
            } else {
                self->pendingBackupImport_.reset();
                self->backupFailure_ = opened->error().description();
            }
            self->changed();
        });
    });
}

std::optional<std::string> SettingsGeneralTabModel::pendingSummary() const {
    if (!pendingBackupImport_) return std::nullopt;
    return SettingsBackup::previewSummary(*pendingBackupImport_);
}

// Runs in two halves, dictionary first and settings second, and the second is skipped if the first
// fails. The running flag refuses a second confirmation until the posted half has finished.
void SettingsGeneralTabModel::confirmBackupImport() {
    if (!pendingBackupImport_ || !services_.backupContext || backupImportRunning_) return;
    // The safety copy, the dictionary's backup and its replacement take a while for a large
    // dictionary: off the interface thread. The settings are written back on it, where their
    // observers live.
    backupImportRunning_ = true;
    std::weak_ptr<SettingsGeneralTabModel> weak = weak_from_this();
    runtime::Executor* main = services_.main;
    // Both halves share one context and their own copy of the document, since pendingBackupImport_
    // may be cleared or replaced while they run.
    auto context = std::make_shared<SettingsBackupTransfer::Context>(services_.backupContext());
    auto document = std::make_shared<const SettingsBackup::Document>(*pendingBackupImport_);
    inBackground([weak, main, context, document] {
        auto copy = std::make_shared<SettingsBackup::Result<fs::path>>(
            SettingsBackupTransfer::importDictionaryPart(*context, *document));
        // Three endings are possible. If the dictionary part failed, `imported` stays empty and
        // the waiting import is kept. If only the settings failed, the import is dropped and the
        // failure shown. If both worked, it is dropped and the notice shown.
        main->post([weak, context, document, copy] {
            // The dictionary is replaced already: the settings follow even when the tab has closed.
            std::optional<SettingsBackupTransfer::Imported> imported;
            if (*copy) imported = SettingsBackupTransfer::importSettingsPart(*context, *document, copy->value());
            auto self = weak.lock();
            if (!self) return;
            self->backupImportRunning_ = false;
            if (imported && imported->failure()) {
                // The dictionary is in: what did not reach the settings file is said, never a success.
                self->pendingBackupImport_.reset();
                self->backupFailure_ = imported->failure()->description();
            } else if (imported) {
                self->pendingBackupImport_.reset();
                self->backupNotice_ = imported->notice;
            } else {
                // The confirmation stays, so the user can try again or cancel.
                self->backupFailure_ = copy->error().description();
            }
            self->changed();
        });
    });
}

void SettingsGeneralTabModel::cancelBackupImport() {
    pendingBackupImport_.reset();
    changed();
}

void SettingsGeneralTabModel::dismissBackupFailure() {
    backupFailure_.reset();
    changed();
}

void SettingsGeneralTabModel::dismissBackupNotice() {
    backupNotice_.reset();
    changed();
}

void FileReveal::reveal(const fs::path& file, const ShowItems& showItems, const Run& run) {
    if (showItems && showItems(store::FileURL::absoluteString(file))) return;
    if (run) run({"xdg-open", file.parent_path().string()});
}

}  // namespace orvel::settings
