// Everything the updater would show itself becomes the application's own card, delivery-log line or
// alert, and a found update or the relaunch waits, with the prompt centre, until no dictation is in
// the way. The updater's reply closures are kept until the user chooses on the card.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/runtime/clock.h"
#include "app/runtime/delivery_log.h"
#include "app/updates/update_card.h"
#include "app/updates/update_progress_model.h"
#include "app/updates/update_prompt_center.h"

namespace orvel::updates {

enum class UpdateChoice { install, skipThisVersion, dismiss };
using ChoiceReply = std::function<void(UpdateChoice)>;

struct FoundUpdate {
    std::string displayVersion;
};

// The callbacks an updater makes; OrvelUpdateUserDriver is the application's implementation.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    virtual void showPermissionRequest(std::function<void(bool automaticChecks, bool sendSystemProfile)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck(std::function<void()> cancellation) = 0;
    virtual void showUpdateFound(const FoundUpdate& item, bool userInitiated, ChoiceReply reply) = 0;
    virtual void showUpdateNotFound(const std::string& reason, std::function<void()> acknowledgement) = 0;
    virtual void showUpdaterError(const std::string& description, std::function<void()> acknowledgement) = 0;
    // A check the user asked for on a build that cannot update: why, which is no failed check.
    virtual void showUpdatesUnavailable(const std::string& reason) = 0;
    virtual void showDownloadInitiated(std::function<void()> cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(std::uint64_t bytes) = 0;
    virtual void showDownloadDidReceiveData(std::uint64_t bytes) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double fraction) = 0;
    virtual void showReadyToInstallAndRelaunch(ChoiceReply reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated, std::function<void()> retryTerminating) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) = 0;
    virtual void showUpdateInFocus() = 0;
    virtual void dismissUpdateInstallation() = 0;
};

struct UpdateDriverPlatform {
    std::shared_ptr<UpdateCardPresenting> presenter;
    // The "Update Check Failed" alert as a sheet (title, informative text); it must not block.
    std::function<void(const std::string& title, const std::string& informative)> showAlert;
    std::string currentVersion;
    runtime::DeliveryLogWriter log = runtime::systemDeliveryLogWriter();
    std::shared_ptr<const runtime::Clock> clock = runtime::SystemClock::shared();
    // The stored consent: a permission request is answered with it, never with a plain yes.
    std::function<bool()> consentAllowsAutomaticChecks = [] { return false; };
};

class OrvelUpdateUserDriver final : public UpdateUserDriver,
                                    public std::enable_shared_from_this<OrvelUpdateUserDriver> {
public:
    static std::shared_ptr<OrvelUpdateUserDriver> make(std::shared_ptr<UpdatePromptCenter> center,
                                                       UpdateDriverPlatform platform);

    void showPermissionRequest(std::function<void(bool, bool)> reply) override;
    void showUserInitiatedUpdateCheck(std::function<void()>) override {}
    void showUpdateFound(const FoundUpdate& item, bool userInitiated, ChoiceReply reply) override;
    void showUpdateNotFound(const std::string& reason, std::function<void()> acknowledgement) override;
    void showUpdaterError(const std::string& description, std::function<void()> acknowledgement) override;
    void showUpdatesUnavailable(const std::string& reason) override;
    void showDownloadInitiated(std::function<void()> cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t bytes) override;
    void showDownloadDidReceiveData(std::uint64_t bytes) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double fraction) override;
    void showReadyToInstallAndRelaunch(ChoiceReply reply) override;
    void showInstallingUpdate(bool applicationTerminated, std::function<void()> retryTerminating) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override { dismissProgressSheet(); }

    UpdateProgressModel& cardModel() { return cardModel_; }
    bool floats() const { return floats_; }
    UpdateCardActions cardActions();

private:
    OrvelUpdateUserDriver(std::shared_ptr<UpdatePromptCenter> center, UpdateDriverPlatform platform)
        : center_(std::move(center)), platform_(std::move(platform)) {}
    void presentUpdateAlert(const FoundUpdate& item, ChoiceReply reply);
    void presentCard();
    void dismissProgressSheet();
    void log(const std::string& line) {
        if (platform_.log) platform_.log(line);
    }

    std::shared_ptr<UpdatePromptCenter> center_;
    UpdateDriverPlatform platform_;
    UpdateProgressModel cardModel_;
    ChoiceReply availableReply_;
    ChoiceReply readyReply_;
    std::function<void()> downloadCancellation_;
    std::string newVersion_;
    bool floats_ = true;
};

}  // namespace orvel::updates
