// Card states and monotonic progress fractions; see update_progress_model.h.
#include "app/updates/update_progress_model.h"

#include <algorithm>

namespace orvel::updates {

// Turns update events into a card state and a bar position. The card moves from available through
// downloading and preparing to restarting, with an optional wait for the relaunch in between; a
// step that does not fit the current state is ignored. Fractions pass through this function, whose
// maximum keeps the bar from moving back until a new offer, download or reset clears it. Observers
// are told last, once the state is consistent.
void UpdateProgressModel::raiseTo(double f) {
    lastFraction_ = std::max(lastFraction_, std::clamp(f, 0.0, 1.0));
    progress_ = Progress::determinate(lastFraction_);
}

void UpdateProgressModel::downloadFraction() {
    // Without a known size there is nothing to divide by. The last fraction is kept, so the bar
    // resumes from it once a length arrives.
    if (expectedBytes_ == 0) {
        progress_ = Progress::indeterminate();
        return;
    }
    double ratio = static_cast<double>(receivedBytes_) / static_cast<double>(expectedBytes_);
    ratio = std::clamp(ratio, 0.0, 1.0);
    // 50 of 200 bytes gives 0.25 * 0.95 = 0.2375; bytes beyond the announced size stop at 0.95.
    raiseTo(ratio * kDownloadShare);
}

void UpdateProgressModel::showAvailable(const std::string& newVersion, const std::string& currentVersion) {
    // A repeated offer may replace the one showing, but not a download or relaunch under way.
    if (card_ && card_->kind != CardKind::available) return;
    receivedBytes_ = expectedBytes_ = 0;
    lastFraction_ = 0;
    card_ = Card{CardKind::available, newVersion, currentVersion};
    progress_ = Progress::hidden();
    changed();
}

void UpdateProgressModel::startDownload() {
    if (!is(CardKind::available)) return;
    receivedBytes_ = expectedBytes_ = 0;
    lastFraction_ = 0;
    card_->kind = CardKind::downloading;
    progress_ = Progress::determinate(0);
    changed();
}

void UpdateProgressModel::expectedContentLength(std::uint64_t n) {
    expectedBytes_ = n;
    if (!is(CardKind::downloading)) return;
    downloadFraction();
    changed();
}

void UpdateProgressModel::receivedData(std::uint64_t length) {
    if (!is(CardKind::downloading)) return;
    receivedBytes_ += length;
    downloadFraction();
    changed();
}

void UpdateProgressModel::extractionProgress(double x) {
    if (!is(CardKind::preparing)) return;
    // Half extracted gives 0.95 + 0.5 * 0.05 = 0.975.
    raiseTo(kDownloadShare + std::clamp(x, 0.0, 1.0) * (1 - kDownloadShare));
    changed();
}

void UpdateProgressModel::moveToPreparing() {
    if (!is(CardKind::downloading)) return;
    card_->kind = CardKind::preparing;
    // Also ends the indeterminate bar of a download whose size was never known.
    raiseTo(kDownloadShare);
    changed();
}

void UpdateProgressModel::showAwaitingRelaunch() {
    if (!is(CardKind::preparing)) return;
    card_->kind = CardKind::awaitingRelaunch;
    raiseTo(1);
    changed();
}

void UpdateProgressModel::showRestarting() {
    if (!is(CardKind::preparing) && !is(CardKind::awaitingRelaunch)) return;
    card_->kind = CardKind::restarting;
    raiseTo(1);
    changed();
}

void UpdateProgressModel::reset() {
    card_.reset();
    progress_ = Progress::hidden();
    receivedBytes_ = expectedBytes_ = 0;
    lastFraction_ = 0;
    changed();
}

}  // namespace orvel::updates
