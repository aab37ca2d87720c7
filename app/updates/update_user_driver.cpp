// The updater's callbacks turned into the card, log lines and the one alert; see update_user_driver.h.
#include "app/updates/update_user_driver.h"
#include "app/text/interface_text.h"

namespace orvel::updates {

namespace {
const char* flag(bool b) { return b ? "true" : "false"; }

// Empties a stored closure and hands it back, so a closure taken this way runs at most once, even
// when its call leads back into this class. The explicit null matters because a moved-from
// std::function may still hold something.
template <class F>
F take(F& slot) {
    F taken = std::move(slot);
    slot = nullptr;
    return taken;
}
}  // namespace

std::shared_ptr<OrvelUpdateUserDriver> OrvelUpdateUserDriver::make(std::shared_ptr<UpdatePromptCenter> center,
                                                                   UpdateDriverPlatform platform) {
    // The constructor is private, so make_shared cannot reach it. Shared ownership is required
    // because the handlers below rely on weak_from_this().
    return std::shared_ptr<OrvelUpdateUserDriver>(new OrvelUpdateUserDriver(std::move(center), std::move(platform)));
}

void OrvelUpdateUserDriver::showPermissionRequest(std::function<void(bool, bool)> reply) {
    // Answering "on" here would override a stored no: automatic checks start only from the consent.
    const bool allowed = platform_.consentAllowsAutomaticChecks && platform_.consentAllowsAutomaticChecks();
    // The second answer, for the system profile, is false whatever the consent says. Without a
    // consent provider the first is false too.
    if (reply) reply(allowed, false);
}

void OrvelUpdateUserDriver::showUpdateFound(const FoundUpdate& item, bool userInitiated, ChoiceReply reply) {
    center_->setChecking(false);
    floats_ = !userInitiated;
    log("update: found " + item.displayVersion + " (userInitiated=" + flag(userInitiated) + ")" +
        (floats_ ? " -- held until a dictation is used up" : ""));
    // The prompt centre stores this closure and the driver co-owns the centre, so a strong pointer
    // here would form a cycle that keeps both alive.
    std::weak_ptr<OrvelUpdateUserDriver> weak = weak_from_this();
    auto presentation = [weak, item, reply] {
        if (auto self = weak.lock()) self->presentUpdateAlert(item, reply);
    };
    if (floats_) {
        // A later find replaces a prompt that is still held. The flag starts again at false, so a
        // dictation used up before this find does not release the new prompt.
        center_->pendingAfterUse = presentation;
        center_->usedUpSinceHold = false;
        return;
    }
    center_->presentWhenIdle(presentation);
}

// Runs when the prompt centre releases the prompt, perhaps long after the find, so floats_ is read
// as it stands at that time. The reply is parked here until install, later or skip takes it.
void OrvelUpdateUserDriver::presentUpdateAlert(const FoundUpdate& item, ChoiceReply reply) {
    newVersion_ = item.displayVersion;
    availableReply_ = std::move(reply);
    cardModel_.showAvailable(newVersion_, platform_.currentVersion);
    log(std::string("update: card shown (") + (floats_ ? "floating" : "sheet") + ")");
    presentCard();
}

void OrvelUpdateUserDriver::presentCard() {
    auto& presenter = platform_.presenter;
    // A card already on screen keeps its form and place; later stages reach it only through
    // cardModel_.
    if (!presenter || presenter->isShowing()) return;
    if (floats_) {
        const auto placement = center_->gate().cardPlacement();
        presenter->presentFloating(cardModel_, cardActions(), placement.pillWindowHeight, placement.fieldFrame);
    } else {
        presenter->presentSheet(cardModel_, cardActions());
    }
}

UpdateCardActions OrvelUpdateUserDriver::cardActions() {
    std::weak_ptr<OrvelUpdateUserDriver> weak = weak_from_this();
    UpdateCardActions actions;
    actions.install = [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The model moves on before the reply runs, because the reply may lead straight into the
        // download callbacks. A second press finds the slot empty and answers nothing.
        self->cardModel_.startDownload();
        if (auto reply = take(self->availableReply_)) reply(UpdateChoice::install);
    };
    auto closeWith = [weak](UpdateChoice choice) {
        auto self = weak.lock();
        if (!self) return;
        // The reply moves to a local, then the card is reset and closed, and only then does the
        // updater hear the choice. Whatever the reply sets off therefore starts with no old card
        // in the way.
        auto reply = take(self->availableReply_);
        self->cardModel_.reset();
        if (self->platform_.presenter) self->platform_.presenter->dismiss();
        if (reply) reply(choice);
    };
    actions.later = [closeWith] { closeWith(UpdateChoice::dismiss); };
    actions.skip = [closeWith] { closeWith(UpdateChoice::skipThisVersion); };
    actions.cancel = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->cardModel_.reset();
        if (self->platform_.presenter) self->platform_.presenter->dismiss();
        // The relaunch reply is tested first because downloadCancellation_ stays set after the
        // download has finished. Cancel at 40% of a download runs the cancellation; Cancel while
        // the relaunch waits answers dismiss and leaves the cancellation alone.
        if (self->readyReply_) {
            auto reply = take(self->readyReply_);
            self->center_->pendingRelaunch = nullptr;
            self->center_->stopPollingIfIdle();
            self->log("update: relaunch cancelled -- installs on quit");
            reply(UpdateChoice::dismiss);
        } else if (auto cancel = take(self->downloadCancellation_)) {
            cancel();
        }
    };
    return actions;
}

// Turns a prompt held from a background check into one the user asked for. floats_ must be false
// before the closure runs, since presentUpdateAlert() and presentCard() choose between sheet and
// floating card by it. With nothing held, no card appears.
void OrvelUpdateUserDriver::showUpdateInFocus() {
    center_->setChecking(false);
    auto held = take(center_->pendingAfterUse);
    center_->usedUpSinceHold = false;
    center_->stopPollingIfIdle();
    if (!held) return;
    floats_ = false;
    log("update: held prompt shown on request");
    center_->presentWhenIdle(std::move(held));
}

void OrvelUpdateUserDriver::showDownloadInitiated(std::function<void()> cancellation) {
    log("update: download started");
    downloadCancellation_ = std::move(cancellation);
    cardModel_.startDownload();
    // Does nothing while the card from the install choice is still up; it opens one when a
    // download starts with no card on screen.
    presentCard();
}

void OrvelUpdateUserDriver::showDownloadDidReceiveExpectedContentLength(std::uint64_t bytes) {
    cardModel_.expectedContentLength(bytes);
}

void OrvelUpdateUserDriver::showDownloadDidReceiveData(std::uint64_t bytes) { cardModel_.receivedData(bytes); }

void OrvelUpdateUserDriver::showDownloadDidStartExtractingUpdate() { cardModel_.moveToPreparing(); }

void OrvelUpdateUserDriver::showExtractionReceivedProgress(double fraction) { cardModel_.extractionProgress(fraction); }

void OrvelUpdateUserDriver::showReadyToInstallAndRelaunch(ChoiceReply reply) {
    readyReply_ = std::move(reply);
    // This decides only the wording on the card and in the log. The relaunch goes through the
    // centre's gate in both cases.
    const bool waits = !center_->isDictationIdle() || center_->gate().isWatchingDelivery();
    if (waits) {
        cardModel_.showAwaitingRelaunch();
        log("update: downloaded -- relaunch waits for the dictation in use");
    } else {
        log("update: downloaded -- relaunch");
    }
    presentCard();
    std::weak_ptr<OrvelUpdateUserDriver> weak = weak_from_this();
    center_->pendingRelaunch = [weak] {
        auto self = weak.lock();
        // An empty readyReply_ means that Cancel or dismissProgressSheet() came first, so a
        // relaunch released late does nothing.
        if (!self || !self->readyReply_) return;
        auto ready = take(self->readyReply_);
        self->cardModel_.showRestarting();
        self->log("update: relaunching now");
        ready(UpdateChoice::install);
    };
    // Tries the gate at once instead of leaving the first attempt to a poll up to 500 ms later.
    center_->evaluateUsedUpGate();
}

void OrvelUpdateUserDriver::showUpdateNotFound(const std::string&, std::function<void()> acknowledgement) {
    center_->setChecking(false);
    center_->setUpToDateArrived(platform_.clock->now());
    if (acknowledgement) acknowledgement();
}

void OrvelUpdateUserDriver::showUpdaterError(const std::string& description, std::function<void()> acknowledgement) {
    // Closes the card before the alert, so no stale progress stays behind it. This also drops a
    // held prompt and a waiting relaunch.
    dismissProgressSheet();
    center_->setChecking(false);
    log("update: error \u2014 " + description);
    if (platform_.showAlert) platform_.showAlert(text::tx("Update Check Failed"), description);
    if (acknowledgement) acknowledgement();
}

void OrvelUpdateUserDriver::showUpdatesUnavailable(const std::string& reason) {
    dismissProgressSheet();
    center_->setChecking(false);
    log("update: unavailable \u2014 " + reason);
    if (platform_.showAlert) platform_.showAlert(text::tx("Updates Unavailable"), reason);
}

// The closure for retrying the termination is ignored; the card offers no such action.
void OrvelUpdateUserDriver::showInstallingUpdate(bool applicationTerminated, std::function<void()>) {
    dismissProgressSheet();
    log(std::string("update: installing (applicationTerminated=") + flag(applicationTerminated) + ")");
}

void OrvelUpdateUserDriver::showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) {
    log(std::string("update: installed and relaunched (relaunched=") + flag(relaunched) + ")");
    if (acknowledgement) acknowledgement();
}

// Common end for errors, installation and the updater's own dismissal. It drops the held prompt,
// the waiting relaunch and its reply without calling them.
void OrvelUpdateUserDriver::dismissProgressSheet() {
    cardModel_.reset();
    if (platform_.presenter) platform_.presenter->dismiss();
    center_->pendingAfterUse = nullptr;
    center_->usedUpSinceHold = false;
    center_->stopPollingIfIdle();
    // A pending relaunch counts as due by itself in somethingDue(), so polling is looked at again
    // once this slot is empty too.
    center_->pendingRelaunch = nullptr;
    center_->stopPollingIfIdle();
    readyReply_ = nullptr;
}

}  // namespace orvel::updates
