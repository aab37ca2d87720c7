#include "app/settings/tabs/settings_general_tab_model.h"
#include "app/preferences/settings_keys.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace orvel::settings {

using namespace preferences;

namespace fs = std::filesystem;

namespace {

std::string localTime(runtime::WallTime moment, const char* pattern) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, length);
}

// Written beside the target and renamed over it, so a reader never sees half a report and an earlier
// file of the same name is replaced whole. Readable by the user only, as the logs it is made from.
std::optional<std::string> writeAtomically(const fs::path& target, const std::string& contents) {
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::string(std::strerror(errno));
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            ::unlink(temporary.c_str());
            return reason;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return reason;
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error.message();
    }
    return std::nullopt;
}

}  // namespace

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

bool SettingsGeneralTabModel::automaticUpdateChecks() const {
    return services_.defaults->boolOr(updates::UpdateCheckPolicy::kChecksAllowedKey, false);
}

void SettingsGeneralTabModel::setAutomaticUpdateChecks(bool on) {
    updates::UpdateCheckPolicy::recordAnswer(on, *services_.defaults);
    if (auto* checker = services_.checker) {
        checker->setAutomaticallyChecks(on);
        if (on && checker->isStarted()) checker->checkForUpdates();
    }
    refreshStatusAfterCheckWindow();
}

std::string SettingsGeneralTabModel::updateStatusLine() const {
    const auto status = updates::UpdateCheckPolicy::automaticCheckStatus(*services_.defaults, services_.checker);
    if (!status.on) return text::tx("Off.");
    if (!status.lastCheck) return text::tx("On — a check only reads a version number from the update feed.");
    return text::fill(text::tx("Last check: {0}"), {text::InterfaceFormat::dateTime(*status.lastCheck)});
}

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
    updates::UpdateCheckPolicy::handleCheckUpdatesNow(*services_.defaults, services_.checker, services_.confirmCheckNow);
    std::weak_ptr<SettingsGeneralTabModel> weak = weak_from_this();
    services_.main->postAfter(kCheckNowHold, [weak] {
        if (auto self = weak.lock()) {
            self->isCheckingNow_ = false;
            self->changed();
        }
    });
    refreshStatusAfterCheckWindow();
}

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

std::string SettingsGeneralTabModel::diagnosticsFileName(runtime::WallTime now) {
    return "Orvel-diagnostics-" + localTime(now, "%Y-%m-%d_%H-%M-%S") + ".txt";
}

void SettingsGeneralTabModel::exportDiagnostics() {
    if (isExportingDiagnostics_) return;
    isExportingDiagnostics_ = true;
    exportedDiagnostics_.reset();
    changed();
    // The file is written even when the tab has gone meanwhile; only the tab's state needs it alive.
    std::weak_ptr<SettingsGeneralTabModel> weak = weak_from_this();
    runtime::Executor* main = services_.main;
    auto gather = services_.gatherReport;
    auto folder = services_.downloadFolder;
    const runtime::WallTime now = main->clock().now();
    auto work = [weak, main, gather, folder, now] {
        std::string report = gather ? gather(now) : std::string();
        main->post([weak, main, folder, report = std::move(report)] {
            std::optional<fs::path> written;
            std::optional<std::string> failure;
            const auto downloads = folder ? folder() : std::nullopt;
            if (!downloads) {
                failure = text::tx(kNoDownloadFolder);
            } else {
                std::error_code error;
                fs::create_directories(*downloads, error);
                const fs::path file = *downloads / diagnosticsFileName(main->clock().now());
                failure = writeAtomically(file, report);
                if (!failure) written = file;
            }
            auto self = weak.lock();
            if (!self) return;
            self->isExportingDiagnostics_ = false;
            self->exportedDiagnostics_ = written;
            self->diagnosticsFailure_ = failure;
            self->changed();
        });
    };
    inBackground(std::move(work));
}

void SettingsGeneralTabModel::inBackground(std::function<void()> work) {
    if (services_.runInBackground)
        services_.runInBackground(std::move(work));
    else
        work();
}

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

bool SettingsGeneralTabModel::screenContextConsent() const {
    return SettingsKeys::kScreenContextConsentGranted.read(*services_.defaults);
}

void SettingsGeneralTabModel::setScreenContextConsent(bool on) {
    services_.defaults->set(SettingsKeys::kScreenContextConsentGranted.name, on);
    changed();
}

void SettingsGeneralTabModel::exportBackup() {
    if (!services_.chooseExportFile || !services_.backupContext) return;
    const auto target = services_.chooseExportFile(SettingsBackupTransfer::proposedExportName(services_.main->clock().now()));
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
        auto opened = std::make_shared<SettingsBackup::Result<SettingsBackup::Document>>(SettingsBackupTransfer::open(file));
        main->post([weak, opened] {
            auto self = weak.lock();
            if (!self) return;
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

void SettingsGeneralTabModel::confirmBackupImport() {
    if (!pendingBackupImport_ || !services_.backupContext || backupImportRunning_) return;
    // The safety copy, the dictionary's backup and its replacement take a while for a large
    // dictionary: off the interface thread. The settings are written back on it, where their
    // observers live.
    backupImportRunning_ = true;
    std::weak_ptr<SettingsGeneralTabModel> weak = weak_from_this();
    runtime::Executor* main = services_.main;
    auto context = std::make_shared<SettingsBackupTransfer::Context>(services_.backupContext());
    auto document = std::make_shared<const SettingsBackup::Document>(*pendingBackupImport_);
    inBackground([weak, main, context, document] {
        auto copy = std::make_shared<SettingsBackup::Result<fs::path>>(
            SettingsBackupTransfer::importDictionaryPart(*context, *document));
        main->post([weak, context, document, copy] {
            // The dictionary is replaced already: the settings follow even when the tab has closed.
            std::optional<SettingsBackupTransfer::Imported> imported;
            if (*copy) imported = SettingsBackupTransfer::importSettingsPart(*context, *document, copy->value());
            auto self = weak.lock();
            if (!self) return;
            self->backupImportRunning_ = false;
            if (imported) {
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

std::optional<fs::path> XdgUserFolders::downloadFolder(const std::map<std::string, std::string>& environment) {
    const auto homeIt = environment.find("HOME");
    if (homeIt == environment.end() || homeIt->second.empty() || homeIt->second.front() != '/') return std::nullopt;
    const fs::path home = homeIt->second;
    const auto configIt = environment.find("XDG_CONFIG_HOME");
    const fs::path config = configIt != environment.end() && !configIt->second.empty() && configIt->second.front() == '/'
                                ? fs::path(configIt->second)
                                : home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // The file's format: "$HOME/…" or an absolute path; backslashes escape the next character.
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        if (unescaped == "$HOME") return home;
        if (unescaped.rfind("$HOME/", 0) == 0) return home / unescaped.substr(6);
        if (!unescaped.empty() && unescaped.front() == '/') return fs::path(unescaped);
    }
    return home / "Downloads";
}

std::map<std::string, std::string> XdgUserFolders::processEnvironment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        if (const auto eq = text.find('='); eq != std::string::npos) out[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return out;
}

std::string FileReveal::fileURI(const fs::path& file) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : file.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

void FileReveal::reveal(const fs::path& file, const ShowItems& showItems, const Run& run) {
    if (showItems && showItems(fileURI(file))) return;
    if (run) run({"xdg-open", file.parent_path().string()});
}

}  // namespace orvel::settings
