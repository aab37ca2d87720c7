// The application's own updater on Linux: reads the update feed over https, offers the newest newer
// release through the user driver, streams it to a file in a private staging folder beside the bundle
// (so the final rename never crosses filesystems), checks its Ed25519 signature over the whole
// archive before anything is unpacked, unpacks it with the archive guards, swaps the bundle folders
// and relaunches. Without a signing key nothing is fetched at all. Automatic checks run every 24 h
// while allowed; a failed automatic check is only logged. Network and file work runs off the main
// executor; every driver callback runs on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/preferences/settings_keys.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"
#include "app/updates/app_update_checker.h"
#include "app/updates/update_archive.h"
#include "app/updates/update_user_driver.h"

namespace orvel::updates {

// What bounds one download: its size, its total time, and the slowest rate it may keep up for long.
struct DownloadLimits {
    static constexpr std::uint64_t kMaxUpdateBytes = 512ull << 20;

    std::uint64_t maxBytes = kMaxUpdateBytes;
    std::chrono::milliseconds deadline = std::chrono::minutes(30);
    // The transfer fails once it has stayed below `minBytesPerSecond` for `slowFor`.
    std::uint64_t minBytesPerSecond = 1024;
    std::chrono::milliseconds slowFor = std::chrono::seconds(60);
};

// One https GET. The body is refused past `maxBytes`; `onLength` gets the announced size (0 when
// unknown) and `onData` each received chunk's size. An error is a sentence for the log.
class UpdateTransport {
public:
    struct Response {
        long status = 0;
        std::string body;
    };
    virtual ~UpdateTransport() = default;
    // In memory, for the feed.
    virtual std::variant<Response, std::string> get(const std::string& url, std::uint64_t maxBytes,
                                                    const std::function<void(std::uint64_t)>& onLength,
                                                    const std::function<void(std::uint64_t)>& onData) = 0;
    // Streamed into `file` (created, never replaced) within `limits`; the answer's status or an error.
    // `cancel` ends the transfer under way promptly, from any thread. On an error the file may hold
    // part of the body and is the caller's to remove.
    virtual std::variant<long, std::string> download(const std::string& url, const std::filesystem::path& file,
                                                     const DownloadLimits& limits,
                                                     const std::function<void(std::uint64_t)>& onLength,
                                                     const std::function<void(std::uint64_t)>& onData,
                                                     const runtime::CancellationToken& cancel) = 0;
};

struct LinuxUpdaterConfig {
    static constexpr std::chrono::hours kCheckInterval{24};
    // An automatic check that falls due while the updater is busy (an update held or waiting to be
    // installed, a slow feed) tries again this much later, or when what holds it ends.
    static constexpr std::chrono::hours kBusyRetryInterval{1};
    static constexpr const char* kLastCheckKey = "update.lastCheckDate";
    static constexpr const char* kSkippedVersionKey = "update.skippedVersion";
    static constexpr const char* kFeedURLKey = preferences::SettingsKeys::kUpdateFeedURL;

    std::string feedURL;
    std::string publicKeyHex;
    std::filesystem::path bundle;
    std::filesystem::path runningExecutable;
    std::string runningVersion;
    DownloadLimits downloadLimits;
    std::shared_ptr<UpdateTransport> transport;
    std::shared_ptr<runtime::SettingsStore> store;
    // Runs blocking work away from the main executor.
    std::function<void(std::function<void()>)> runInBackground;
    // Starts the installed bundle's executable and ends this process; false when it could not start.
    std::function<bool(const std::filesystem::path& executable)> relaunch;
};

// What the build fixes: the signing key (empty: no update is ever installed) and this build's
// version. The default feed address is the key table's.
// The folders an update is staged in beside the bundle (".orvel-update-<random>-<pid>").
struct UpdateStaging {
    static constexpr const char* kFolderPrefix = ".orvel-update-";
    // Removes what earlier runs of this user left beside `bundle` (a quit during a download, a crash,
    // a logout with an update staged): folders of that name that this user owns, are not links, and
    // whose process has ended. Returns how many were removed.
    static std::size_t sweepLeftovers(const std::filesystem::path& bundle);
};

struct UpdateBuildSettings {
    static std::string publicKeyHex();
    static std::string appVersion();
};

class LinuxUpdater final : public Updater, public std::enable_shared_from_this<LinuxUpdater> {
public:
    static std::shared_ptr<LinuxUpdater> make(runtime::Executor& main, std::shared_ptr<UpdateUserDriver> driver,
                                              LinuxUpdaterConfig config);

    void setAutomaticallyChecks(bool value) override;
    bool automaticallyChecks() const override { return automatic_; }
    void setAutomaticallyDownloads(bool value) override { automaticDownloads_ = value; }
    void setSendsSystemProfile(bool) override {}  // no system profile is ever sent
    bool sendsSystemProfile() const override { return false; }
    bool start() override;
    bool canInstallUpdates() const override;
    void checkForUpdates() override { check(true); }
    std::optional<runtime::WallTime> lastCheckDate() const override;

    // The quit path: an update the user let wait is installed now, without relaunching.
    void installOnQuit();
    // The previous bundle is removed once this (new) version runs.
    void newVersionStarted();

private:
    LinuxUpdater(runtime::Executor& main, std::shared_ptr<UpdateUserDriver> driver, LinuxUpdaterConfig config)
        : main_(main), driver_(std::move(driver)), config_(std::move(config)) {}
    void scheduleNext();
    // The check or update in hand has ended: the next automatic check is planned from here.
    void endBusy();
    void check(bool userInitiated);
    void offer(const UpdateFeedItem& item, bool userInitiated);
    void download(const UpdateFeedItem& item);
    void staged(const UpdateFeedItem& item, const std::filesystem::path& bundle);
    void installAndRelaunch();
    // Swaps the staged bundle in and removes its staging folder; the error, if the swap failed.
    std::optional<std::string> installStaged();
    void fail(bool userInitiated, const std::string& description);
    void inBackground(std::function<void()> work);

    runtime::Executor& main_;
    std::shared_ptr<UpdateUserDriver> driver_;
    LinuxUpdaterConfig config_;
    runtime::Logger log_{runtime::kShellSubsystem, "updates"};
    bool started_ = false;
    bool automatic_ = false;
    bool automaticDownloads_ = false;
    bool busy_ = false;
    runtime::TaskHandle nextCheck_;
    std::optional<std::filesystem::path> stagedBundle_;
    // The staging folder of `stagedBundle_`, removed once the bundle has been swapped in.
    std::optional<std::filesystem::path> stagingFolder_;
};

}  // namespace orvel::updates
