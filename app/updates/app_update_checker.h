// The application's one owner of the updater: creates it with the application's own user driver,
// turns every automatic behaviour off at creation, and starts it only when first needed (at most
// one start attempt per process).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/runtime/clock.h"
#include "app/updates/update_check_policy.h"
#include "app/updates/update_user_driver.h"

namespace orvel::updates {

// What the checker asks of an updater.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void setAutomaticallyChecks(bool value) = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyDownloads(bool value) = 0;
    virtual void setSendsSystemProfile(bool value) = 0;
    virtual bool sendsSystemProfile() const = 0;
    // False when the start failed.
    virtual bool start() = 0;
    // Whether anything found could be installed (a build without a signing key: never).
    virtual bool canInstallUpdates() const { return true; }
    // A check the user asked for; its outcome arrives through the user driver.
    virtual void checkForUpdates() = 0;
    virtual std::optional<runtime::WallTime> lastCheckDate() const = 0;
};

class AppUpdateChecker final : public UpdateChecking {
public:
    // Builds the updater around the driver it is given.
    using UpdaterFactory = std::function<std::shared_ptr<Updater>(std::shared_ptr<UpdateUserDriver> driver)>;

    AppUpdateChecker(std::shared_ptr<UpdatePromptCenter> center, UpdateDriverPlatform platform,
                     const UpdaterFactory& makeUpdater);

    bool automaticallyChecks() const override { return updater_->automaticallyChecks(); }
    void setAutomaticallyChecks(bool value) override;
    std::optional<runtime::WallTime> lastCheckDate() const override { return updater_->lastCheckDate(); }
    void checkForUpdates() override;
    bool isStarted() const override { return started_; }
    void checkOnceNow() override;
    bool canInstallUpdates() const override { return updater_->canInstallUpdates(); }

    const std::shared_ptr<OrvelUpdateUserDriver>& driver() const { return driver_; }

private:
    void startIfNeeded();

    std::shared_ptr<OrvelUpdateUserDriver> driver_;
    std::shared_ptr<Updater> updater_;
    bool started_ = false;
};

}  // namespace orvel::updates
