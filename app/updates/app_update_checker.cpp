// Lazy start and the checker's operations; see app_update_checker.h.
#include "app/updates/app_update_checker.h"

#include <cstdlib>

namespace orvel::updates {

AppUpdateChecker::AppUpdateChecker(std::shared_ptr<UpdatePromptCenter> center, UpdateDriverPlatform platform,
                                   const UpdaterFactory& makeUpdater)
    : driver_(OrvelUpdateUserDriver::make(std::move(center), std::move(platform))), updater_(makeUpdater(driver_)) {
    updater_->setAutomaticallyChecks(false);
    updater_->setSendsSystemProfile(false);
    updater_->setAutomaticallyDownloads(false);
    // The application never sends a system profile; an updater that insists is a programming error.
    if (updater_->sendsSystemProfile()) std::abort();
}

void AppUpdateChecker::startIfNeeded() {
    if (started_) return;
    started_ = true;  // a failed start is final for the process and stays silent
    (void)updater_->start();
}

void AppUpdateChecker::setAutomaticallyChecks(bool value) {
    updater_->setAutomaticallyChecks(value);
    if (value) startIfNeeded();
}

void AppUpdateChecker::checkForUpdates() {
    if (started_) updater_->checkForUpdates();
}

void AppUpdateChecker::checkOnceNow() {
    startIfNeeded();
    updater_->checkForUpdates();
}

}  // namespace orvel::updates
