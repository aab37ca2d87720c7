/*
 * Moves banners from arrival to screen to removal. A new one is presented at once or, while the
 * busy hook returns true, parked in a single pending slot until flushed. Presenting starts a
 * timer, and either that timer or Undo clears the banner; the observer is told after each such
 * change.
 */
#include "app/termbanner/learned_term_banner_state.h"

namespace orvel::termbanner {

std::shared_ptr<ShellLearnedTermBannerState> ShellLearnedTermBannerState::make(runtime::Executor& main,
                                                                               std::chrono::nanoseconds displayDuration,
                                                                               Hooks hooks) {
    return std::shared_ptr<ShellLearnedTermBannerState>(
        new ShellLearnedTermBannerState(main, displayDuration, std::move(hooks)));
}

ShellLearnedTermBannerState::~ShellLearnedTermBannerState() { dismissTask_.cancel(); }

void ShellLearnedTermBannerState::show(std::string title, std::string undoLabel, std::function<void()> undo) {
    Banner banner{nextID_++, std::move(title), std::move(undoLabel), std::move(undo)};
    if (hooks_.isHeldWhileBusy && hooks_.isHeldWhileBusy()) {
        if (!pending_) {
            send("held");
        } else {
            // The newest banner wins. Three shows during one busy spell report held, dropped=1 and
            // dropped=2, and only the third remains; the undo actions of the other two are
            // discarded without running.
            ++droppedPendingCount_;
            send("held, replacing an unshown one (dropped=" + std::to_string(droppedPendingCount_) + ")");
        }
        pending_ = std::move(banner);
        return;
    }
    send("presented");
    present(std::move(banner));
}

void ShellLearnedTermBannerState::present(Banner banner) {
    dismissTask_.cancel();
    const std::uint64_t id = banner.id;
    current_ = std::move(banner);
    std::weak_ptr<ShellLearnedTermBannerState> weak = weak_from_this();
    // The weak pointer lets the state be destroyed while the timer is pending.
    dismissTask_ = main_.postAfter(displayDuration_, [weak, id] {
        auto self = weak.lock();
        // A newer banner is not cleared by an older timer.
        if (!self || !self->current_ || self->current_->id != id) return;
        self->current_.reset();
        self->changed();
    });
    changed();
}

void ShellLearnedTermBannerState::flushPending() {
    if (!pending_) return;
    // The slot is emptied before presenting, so an observer that calls back in cannot flush the
    // same banner twice. The busy hook is not asked again.
    Banner banner = std::move(*pending_);
    pending_.reset();
    send("flushed");
    present(std::move(banner));
}

void ShellLearnedTermBannerState::performUndo() {
    if (!current_) return;
    dismissTask_.cancel();
    // The action is taken out and the banner cleared before it runs, so a second click finds
    // nothing to undo, and a banner shown by the action itself is not wiped afterwards.
    auto undo = std::move(current_->undo);
    current_.reset();
    changed();
    if (undo) undo();
}

}  // namespace orvel::termbanner
