// What the General tab of the settings sheet shows and what its controls do: the login item, the
// taskbar entry, update checks, the diagnostics report written into the download folder, the
// feedback mail, the settings backup (export, import with its inline confirmation, the safety copy
// named afterwards), the setup-guide replay and screen reading's consent. Every outside effect is a
// service handed in, so the tab's rules run without a desktop. Work it starts goes on after the tab
// is gone; its results then reach no one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/backup/settings_backup_transfer.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/updates/update_check_policy.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

class SettingsGeneralTabModel : public std::enable_shared_from_this<SettingsGeneralTabModel> {
public:
    static constexpr std::chrono::milliseconds kCheckNowHold{3000};
    static constexpr std::chrono::milliseconds kStatusRefreshDelay{5000};

    struct Services {
        runtime::SettingsStore* defaults = nullptr;
        runtime::Executor* main = nullptr;
        // The login item: read live at every drawing; a change answers the state afterwards.
        std::function<bool()> loginItemEnabled;
        std::function<bool(bool)> setLoginItemEnabled;
        // The taskbar entry: the stored choice when the tab is made, and the change (stores it, and
        // brings the entry back at once when turned on).
        bool showsInTaskbar = true;
        std::function<void(bool)> setShowInTaskbar;
        // Update checks; no checker: the consent is still recorded.
        updates::UpdateChecking* checker = nullptr;
        std::function<bool()> confirmCheckNow;
        // The application's one checking flag, shared with the main window's update link and the
        // tray, and how to hear its changes; none: Check Now holds for kCheckNowHold on its own.
        std::function<bool()> isChecking;
        std::function<void(bool)> setChecking;
        std::function<void(std::function<void()>)> observeChecking;
        // The report is gathered and written off the main thread, into the download folder.
        std::function<void(std::function<void()>)> runInBackground;
        std::function<std::string(runtime::WallTime)> gatherReport;
        std::function<std::optional<std::filesystem::path>()> downloadFolder;
        std::function<void(const std::filesystem::path&)> revealFile;
        std::function<void()> sendFeedback;
        // The settings backup over the application's stores, and the save and open panels (none: cancelled).
        std::function<SettingsBackupTransfer::Context()> backupContext;
        std::function<std::optional<std::filesystem::path>(const std::string& proposedName)> chooseExportFile;
        std::function<std::optional<std::filesystem::path>()> chooseImportFile;
        // Closes the sheet; then the setup guide starts again from its welcome step.
        std::function<void()> closeSheet;
        std::function<void()> replaySetupGuide;
    };

    static std::shared_ptr<SettingsGeneralTabModel> make(Services services);

    // Redraw after any change of what the tab shows.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // Startup.
    bool launchAtLogin() const;
    void setLaunchAtLogin(bool on);
    bool showsInTaskbar() const { return showsInTaskbar_; }
    void setShowsInTaskbar(bool on);

    // Updates. A build that cannot install an update (no signing key) offers no automatic checks: the
    // switch reads off whatever was stored, and the status line says why.
    bool offersAutomaticUpdates() const;
    bool automaticUpdateChecks() const;
    void setAutomaticUpdateChecks(bool on);
    // "Off.", the on line without a check, or "Last check: …".
    std::string updateStatusLine() const;
    bool isCheckingNow() const { return services_.isChecking ? services_.isChecking() : isCheckingNow_; }
    void checkNow();
    std::uint64_t statusEpoch() const { return statusEpoch_; }

    // Diagnostics.
    bool isExportingDiagnostics() const { return isExportingDiagnostics_; }
    const std::optional<std::filesystem::path>& exportedDiagnostics() const { return exportedDiagnostics_; }
    const std::optional<std::string>& diagnosticsFailure() const { return diagnosticsFailure_; }
    void exportDiagnostics();
    void showExportedDiagnostics();
    void dismissDiagnosticsFailure();

    void showSetupGuideAgain();
    void sendFeedback();

    // Screen reading's consent ("Read the front window for context").
    bool screenContextConsent() const;
    void setScreenContextConsent(bool on);

    // Backup.
    void exportBackup();
    void pickBackupToImport();
    const std::optional<SettingsBackup::Document>& pendingBackupImport() const { return pendingBackupImport_; }
    std::optional<std::string> pendingSummary() const;
    void confirmBackupImport();
    void cancelBackupImport();
    const std::optional<std::string>& backupFailure() const { return backupFailure_; }
    const std::optional<std::string>& backupNotice() const { return backupNotice_; }
    void dismissBackupFailure();
    void dismissBackupNotice();

private:
    explicit SettingsGeneralTabModel(Services services);
    void changed();
    // Through `runInBackground`, or at once when there is none.
    void inBackground(std::function<void()> work);
    void refreshStatusAfterCheckWindow();

    Services services_;
    std::function<void()> onChange_;
    bool showsInTaskbar_ = true;
    bool launchAtLogin_ = false;
    bool isExportingDiagnostics_ = false;
    std::optional<std::filesystem::path> exportedDiagnostics_;
    std::optional<std::string> diagnosticsFailure_;
    std::optional<SettingsBackup::Document> pendingBackupImport_;
    bool backupImportRunning_ = false;  // a confirmed import is at work off the interface thread
    std::optional<std::string> backupFailure_;
    std::optional<std::string> backupNotice_;
    bool isCheckingNow_ = false;
    std::uint64_t statusEpoch_ = 0;
};

// Shows a file in the file manager: the desktop's FileManager1 service selects it; without one the
// folder that holds it is opened by a program run with an argument vector.
struct FileReveal {
    using ShowItems = std::function<bool(const std::string& fileURI)>;
    using Run = std::function<bool(const std::vector<std::string>& argv)>;
    // The file manager is handed the file's URL as the history rows write one.
    static void reveal(const std::filesystem::path& file, const ShowItems& showItems, const Run& run);
};

}  // namespace orvel::settings
