#include "app/mainwindow/update_check_link.h"
#include "app/text/interface_text.h"

namespace orvel::mainwindow {

std::shared_ptr<UpdateCheckLink> UpdateCheckLink::make(runtime::Executor& main, UpdateCheckSeam seam) {
    return std::shared_ptr<UpdateCheckLink>(new UpdateCheckLink(main, std::move(seam)));
}

std::string UpdateCheckLink::title() const {
    return seam_.isChecking() ? text::tx("Checking…") : text::tx("Check for Updates");
}

std::string UpdateCheckLink::upToDateDetail(const std::string& shortVersion) {
    return text::fill(text::tx("Orvel {0} is the latest version."), {shortVersion});
}

void UpdateCheckLink::runCheck() {
    seam_.setChecking(true);
    changed();
    const bool started = seam_.checkNow ? seam_.checkNow(seam_.confirm) : false;
    // Without a checker no updater ends the check, and the spinner would stay for good.
    if (!started || !seam_.hasChecker) {
        seam_.setChecking(false);
        changed();
    }
}

void UpdateCheckLink::upToDateArrived() {
    showsUpToDate_ = true;
    changed();
    // Not remembered: a second answer within the 4 s opens nothing new and the first still closes it.
    std::weak_ptr<UpdateCheckLink> weak = weak_from_this();
    main_.postAfter(kUpToDateShown, [weak] {
        if (auto self = weak.lock()) {
            self->showsUpToDate_ = false;
            self->changed();
        }
    });
}

void UpdateCheckLink::closePopover() {
    if (!showsUpToDate_) return;
    showsUpToDate_ = false;
    changed();
}

bool MicrophoneLaunchGate::shouldPresentOnce(bool setupComplete, bool microphoneAuthorized) {
    // Only the first appearance decides, whatever it decides.
    if (spent_.exchange(true)) return false;
    return setupComplete && !microphoneAuthorized;
}

}  // namespace orvel::mainwindow
