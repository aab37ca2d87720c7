// The update framework on Linux; see linux_updater.h.
#include "app/updates/linux_updater.h"
#include "app/runtime/random_id.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>

namespace orvel::updates {

namespace fs = std::filesystem;

std::string UpdateBuildSettings::publicKeyHex() { return ORVEL_UPDATE_PUBLIC_KEY; }
std::string UpdateBuildSettings::appVersion() { return ORVEL_APP_VERSION; }

std::shared_ptr<LinuxUpdater> LinuxUpdater::make(runtime::Executor& main, std::shared_ptr<UpdateUserDriver> driver,
                                                 LinuxUpdaterConfig config) {
    return std::shared_ptr<LinuxUpdater>(new LinuxUpdater(main, std::move(driver), std::move(config)));
}

void LinuxUpdater::inBackground(std::function<void()> work) {
    if (config_.runInBackground)
        config_.runInBackground(std::move(work));
    else
        work();
}

std::optional<runtime::WallTime> LinuxUpdater::lastCheckDate() const {
    if (!config_.store) return std::nullopt;
    const auto seconds = config_.store->doubleValue(LinuxUpdaterConfig::kLastCheckKey);
    if (!seconds) return std::nullopt;
    return runtime::WallTime{} +
           std::chrono::duration_cast<runtime::WallTime::duration>(std::chrono::duration<double>(*seconds));
}

bool LinuxUpdater::canInstallUpdates() const {
    return UpdateArchive::publicKeyFromHex(config_.publicKeyHex).has_value();
}

bool LinuxUpdater::start() {
    started_ = true;
    if (!canInstallUpdates()) log_.error("no update signing key is built in");
    // Staging folders are removed on failure, cancel or swap; what a quit, crash or logout left
    // (up to 512 MiB and its unpacked bundle each) goes now, off the main executor.
    if (!config_.bundle.empty()) {
        inBackground([bundle = config_.bundle, log = log_] {
            if (const auto removed = UpdateStaging::sweepLeftovers(bundle))
                log.notice("removed " + std::to_string(removed) + " staging folder(s) an earlier run left");
        });
    }
    scheduleNext();
    return true;
}

void LinuxUpdater::setAutomaticallyChecks(bool value) {
    automatic_ = value;
    scheduleNext();
}

void LinuxUpdater::scheduleNext() {
    nextCheck_.cancel();
    nextCheck_ = runtime::TaskHandle{};
    // Nothing found could be installed without a key: checking on its own would only ever fail.
    if (!started_ || !automatic_ || !canInstallUpdates()) return;
    const auto now = main_.clock().now();
    auto due = std::chrono::nanoseconds(0);
    if (const auto last = lastCheckDate()) {
        // A last check stamped while the clock ran ahead counts as made now: set back, the clock
        // would otherwise hold every check until that date.
        const auto next = std::min(*last, now) + LinuxUpdaterConfig::kCheckInterval;
        if (next > now) due = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now);
    }
    // A due check cannot run while busy; asking again at once would spin until the busy state ends.
    if (busy_) due = std::max<std::chrono::nanoseconds>(due, LinuxUpdaterConfig::kBusyRetryInterval);
    std::weak_ptr<LinuxUpdater> weak = weak_from_this();
    nextCheck_ = main_.postAfter(due, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->nextCheck_ = runtime::TaskHandle{};
        self->check(false);
        self->scheduleNext();
    });
}

namespace {

constexpr const char* kNoKey = N_("This copy of Orvel has no key to check updates with, so it installs none.");

// A fresh private folder beside the bundle: renaming from it into the bundle's place never crosses
// filesystems, and its leftovers are as easy to find as the bundle.
std::variant<fs::path, std::string> makeStagingFolder(const fs::path& bundle) {
    const fs::path parent = bundle.parent_path();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path folder =
            parent / (UpdateStaging::kFolderPrefix + runtime::randomHex(4) + "-" + std::to_string(::getpid()));
        if (::mkdir(folder.c_str(), 0700) == 0) return folder;
        if (errno != EEXIST)
            return text::fill(text::tx("Orvel cannot update itself in {0}: {1}."),
                              {parent.string(), std::strerror(errno)});
    }
    return text::fill(text::tx("Orvel cannot update itself in {0}."), {parent.string()});
}

// The pid a staging folder's name ends with, if it has one.
std::optional<pid_t> stagingOwnerPid(const std::string& name) {
    const auto dash = name.rfind('-');
    if (dash == std::string::npos || dash + 1 >= name.size()) return std::nullopt;
    pid_t pid = 0;
    for (std::size_t i = dash + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100000000) return std::nullopt;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace

std::size_t UpdateStaging::sweepLeftovers(const fs::path& bundle) {
    const fs::path parent = bundle.parent_path();
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0) continue;
        struct stat status {};
        // Only this user's own folders, never a link to somewhere else.
        if (::lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        // A running process's staging (this one's, or another copy's at work) is left to it.
        const auto pid = stagingOwnerPid(name);
        if (pid && (*pid == ::getpid() || ::kill(*pid, 0) == 0 || errno == EPERM)) continue;
        removeFolder(it->path());
        if (!fs::exists(fs::symlink_status(it->path()))) ++removed;
    }
    return removed;
}

void LinuxUpdater::endBusy() {
    busy_ = false;
    scheduleNext();
}

void LinuxUpdater::fail(bool userInitiated, const std::string& description) {
    endBusy();
    if (!userInitiated) {
        log_.notice("automatic update check failed: " + description);
        return;
    }
    driver_->showUpdaterError(description, [] {});
}

void LinuxUpdater::check(bool userInitiated) {
    if (!started_) return;
    if (busy_) {
        if (userInitiated) driver_->showUpdateInFocus();
        return;
    }
    busy_ = true;
    if (config_.store) {
        const auto now = main_.clock().now().time_since_epoch();
        config_.store->set(LinuxUpdaterConfig::kLastCheckKey,
                           std::chrono::duration_cast<std::chrono::duration<double>>(now).count());
    }
    // Without a key nothing found could ever be installed: ask nothing of the network, and tell a
    // user who asked why, which is how this copy was built rather than a check that failed.
    if (!canInstallUpdates()) {
        endBusy();
        if (userInitiated) driver_->showUpdatesUnavailable(text::tx(kNoKey));
        return;
    }
    if (config_.feedURL.empty()) {
        fail(userInitiated, text::tx("This copy of Orvel has no update feed address, so it looks for no updates."));
        return;
    }
    if (!UpdateFeed::isHttps(config_.feedURL)) {
        fail(userInitiated, text::tx("The update feed address is not an https address."));
        return;
    }
    std::weak_ptr<LinuxUpdater> weak = weak_from_this();
    auto transport = config_.transport;
    const auto url = config_.feedURL;
    inBackground([weak, transport, url, userInitiated, &main = main_] {
        auto result = transport->get(url, UpdateFeed::kMaxFeedBytes, nullptr, nullptr);
        main.post([weak, result = std::move(result), userInitiated] {
            auto self = weak.lock();
            if (!self) return;
            if (auto* error = std::get_if<std::string>(&result)) return self->fail(userInitiated, *error);
            const auto& response = std::get<UpdateTransport::Response>(result);
            if (response.status != 200)
                return self->fail(userInitiated, text::fill(text::tx("The update feed answered with status {0}."),
                                                            {std::to_string(response.status)}));
            auto parsed = UpdateFeed::parse(response.body);
            if (auto* error = std::get_if<std::string>(&parsed)) return self->fail(userInitiated, *error);
            const std::string skipped = userInitiated || !self->config_.store
                                            ? std::string()
                                            : preferences::SettingsKeys::stringValue(
                                                  *self->config_.store, LinuxUpdaterConfig::kSkippedVersionKey);
            const auto item = UpdateFeed::newest(std::get<std::vector<UpdateFeedItem>>(parsed),
                                                 self->config_.runningVersion, skipped);
            if (!item) {
                self->endBusy();
                self->driver_->showUpdateNotFound("no newer version", [] {});
                return;
            }
            self->offer(*item, userInitiated);
        });
    });
}

void LinuxUpdater::offer(const UpdateFeedItem& item, bool userInitiated) {
    std::weak_ptr<LinuxUpdater> weak = weak_from_this();
    driver_->showUpdateFound({item.shortVersion}, userInitiated, [weak, item](UpdateChoice choice) {
        auto self = weak.lock();
        if (!self) return;
        if (choice == UpdateChoice::install) return self->download(item);
        if (choice == UpdateChoice::skipThisVersion && self->config_.store)
            self->config_.store->set(LinuxUpdaterConfig::kSkippedVersionKey, item.version);
        self->endBusy();
    });
}

void LinuxUpdater::download(const UpdateFeedItem& item) {
    const auto key = UpdateArchive::publicKeyFromHex(config_.publicKeyHex);
    if (!key) return fail(true, text::tx(kNoKey));
    if (!UpdateFeed::isHttps(item.url)) return fail(true, text::tx("The update's address is not an https address."));
    // The feed is not signed: its length is believed only up to what an update can be.
    if (item.length == 0 || item.length > config_.downloadLimits.maxBytes)
        return fail(true, text::tx("The update is larger than an update can be, so it was not downloaded."));
    auto madeStaging = makeStagingFolder(config_.bundle);
    if (auto* error = std::get_if<std::string>(&madeStaging)) return fail(true, *error);
    const fs::path staging = std::get<fs::path>(madeStaging);
    // Cancel stops the reports at once and the transfer within a moment, on the worker's thread.
    runtime::CancellationToken cancelled;
    std::weak_ptr<LinuxUpdater> weak = weak_from_this();
    driver_->showDownloadInitiated([weak, cancelled]() mutable {
        cancelled.cancel();
        if (auto self = weak.lock()) self->endBusy();
    });
    auto transport = config_.transport;
    const auto running = config_.runningVersion;
    auto limits = config_.downloadLimits;
    limits.maxBytes = item.length;
    runtime::Executor& main = main_;
    inBackground([weak, transport, item, key = *key, staging, running, cancelled, limits, &main] {
        auto post = [&main, weak, cancelled](std::function<void(LinuxUpdater&)> step) {
            main.post([weak, cancelled, step = std::move(step)] {
                auto self = weak.lock();
                if (self && !cancelled.isCancelled()) step(*self);
            });
        };
        // Whatever ends the work early, a cancel included, leaves nothing in the staging folder.
        auto failWith = [&](const std::string& why) {
            removeFolder(staging);
            post([why](LinuxUpdater& u) { u.fail(true, why); });
        };
        // Streamed to disk within the limits: an update is never held in memory whole.
        const fs::path archive = staging / "update.archive";
        auto result = transport->download(
            item.url, archive, limits,
            [&](std::uint64_t n) {
                post([n](LinuxUpdater& u) { u.driver_->showDownloadDidReceiveExpectedContentLength(n); });
            },
            [&](std::uint64_t n) { post([n](LinuxUpdater& u) { u.driver_->showDownloadDidReceiveData(n); }); },
            cancelled);
        if (auto* error = std::get_if<std::string>(&result)) return failWith(*error);
        if (const long status = std::get<long>(result); status != 200)
            return failWith(
                text::fill(text::tx("The update download answered with status {0}."), {std::to_string(status)}));
        std::error_code ec;
        if (fs::file_size(archive, ec) != item.length || ec)
            return failWith(text::tx("The update download has the wrong size."));
        // The signature covers the whole archive and is checked before a single entry is unpacked.
        if (!UpdateArchive::verifyFile(archive, item.signature, key))
            return failWith(text::tx("The update's signature does not match, so it was not installed."));
        if (cancelled.isCancelled()) return removeFolder(staging);
        post([](LinuxUpdater& u) { u.driver_->showDownloadDidStartExtractingUpdate(); });
        const fs::path contents = staging / "contents";
        if (::mkdir(contents.c_str(), 0700) != 0) return failWith(text::tx("The update could not be unpacked."));
        if (auto error = UpdateArchive::unpack(archive, contents)) return failWith(*error);
        fs::remove(archive, ec);
        auto found = UpdateArchive::findBundle(contents, item.version, running);
        if (auto* error = std::get_if<std::string>(&found)) return failWith(*error);
        main.post([weak, cancelled, item, staging, bundle = std::get<fs::path>(found)] {
            auto self = weak.lock();
            // A cancelled or abandoned update leaves nothing behind.
            if (!self || cancelled.isCancelled()) return removeFolder(staging);
            self->driver_->showExtractionReceivedProgress(1.0);
            self->stagingFolder_ = staging;
            self->staged(item, bundle);
        });
    });
}

void LinuxUpdater::staged(const UpdateFeedItem&, const fs::path& bundle) {
    stagedBundle_ = bundle;
    std::weak_ptr<LinuxUpdater> weak = weak_from_this();
    driver_->showReadyToInstallAndRelaunch([weak](UpdateChoice choice) {
        auto self = weak.lock();
        if (!self) return;
        // Dismissed: the staged bundle stays and is swapped in on quit.
        if (choice == UpdateChoice::install) self->installAndRelaunch();
    });
}

std::optional<std::string> LinuxUpdater::installStaged() {
    const auto bundle = *stagedBundle_;
    stagedBundle_.reset();
    auto error = UpdateInstaller::install(config_.bundle, bundle, config_.runningExecutable);
    if (stagingFolder_) removeFolder(*stagingFolder_);
    stagingFolder_.reset();
    return error;
}

void LinuxUpdater::installAndRelaunch() {
    if (!stagedBundle_) return;
    // The same executable inside the new bundle.
    const auto executable =
        config_.bundle /
        fs::weakly_canonical(config_.runningExecutable).lexically_relative(fs::weakly_canonical(config_.bundle));
    if (auto error = installStaged()) return fail(true, *error);
    driver_->showInstallingUpdate(false, [] {});
    const bool relaunched = config_.relaunch && config_.relaunch(executable);
    driver_->showUpdateInstalledAndRelaunched(relaunched, [] {});
    endBusy();
}

void LinuxUpdater::installOnQuit() {
    if (!stagedBundle_) return;
    if (auto error = installStaged()) {
        log_.error("update not installed on quit: " + *error);
        return;
    }
    driver_->showInstallingUpdate(true, [] {});
}

void LinuxUpdater::newVersionStarted() { UpdateInstaller::removePrevious(config_.bundle); }

}  // namespace orvel::updates
