#include "app/livedelivery/return_delivery.h"

#include "app/text/unicode_text.h"

namespace orvel::livedelivery {

namespace {
std::string heldTooLongLine() {
    return "return delivery: dropped (held longer than " +
           std::to_string(static_cast<int>(ReturnDelivery::kHoldLimitSeconds)) + " s) — the text is in History";
}
}  // namespace

std::shared_ptr<ReturnDelivery> ReturnDelivery::make(runtime::Executor& mainExecutor, Operations operations) {
    return std::shared_ptr<ReturnDelivery>(new ReturnDelivery(mainExecutor, std::move(operations)));
}

void ReturnDelivery::arm(const std::string& text, std::int32_t pid, std::function<bool()> sameField,
                         std::string deliveredBefore) {
    if (text.empty()) return;
    ++generation_;
    pending_ = Pending{text, pid, main_.clock().steadyNow(), std::move(sameField), std::move(deliveredBefore)};
    log("return delivery: armed chars=" + std::to_string(text::graphemeCount(text)) + " (ticket 401)");
    // Only a later activation counts: the application in front now must come to the front again.
    lastActive_ = ops_.activeProcess ? ops_.activeProcess() : std::nullopt;
    if (!watching_) watch();
}

void ReturnDelivery::watch() {
    std::weak_ptr<ReturnDelivery> weak = weak_from_this();
    watching_ = true;
    main_.postAfter(runtime::Seconds(kActivationPoll), [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The watch ends with the pending text; the next arm starts a new one.
        self->watching_ = false;
        if (!self->pending_) return;
        if (self->expired(*self->pending_)) {
            self->pending_.reset();
            return self->log(heldTooLongLine());
        }
        if (self->ops_.isProcessRunning && !self->ops_.isProcessRunning(self->pending_->pid)) {
            self->pending_.reset();
            return self->log("return delivery: dropped (its app quit) — the text is in History");
        }
        const auto active = self->ops_.activeProcess ? self->ops_.activeProcess() : std::nullopt;
        const bool activated = active && active != self->lastActive_;
        self->lastActive_ = active;
        if (activated) self->appDidActivate(*active);
        if (self->pending_) self->watch();
    });
}

void ReturnDelivery::appDidActivate(std::int32_t pid) {
    if (!pending_ || pending_->pid != pid) return;
    Pending taken = std::move(*pending_);
    pending_.reset();
    if (expired(taken)) return log(heldTooLongLine());
    pasteAfter(runtime::Seconds(kPasteDelay), std::move(taken), main_.clock().steadyNow(), generation_, cancels_,
               false);
}

void ReturnDelivery::pasteAfter(runtime::Seconds delay, Pending taken, runtime::SteadyTime activatedAt,
                                std::uint64_t generation, std::uint64_t cancels, bool again) {
    std::weak_ptr<ReturnDelivery> weak = weak_from_this();
    main_.postAfter(delay, [weak, taken = std::move(taken), activatedAt, generation, cancels, again] {
        auto self = weak.lock();
        if (!self) return;
        // A new key press since the activation: the user has moved on.
        if (self->cancels_ != cancels)
            return self->log("return delivery: dropped (" + self->cancelReason_ + ") — the text is in History");
        // The first look pastes whatever came since; a newer dictation ends a longer wait.
        const bool superseded = again && generation != self->generation_;
        if (superseded || (taken.sameField && !taken.sameField())) {
            // The desktop reports the focused field a moment after the window comes to the front:
            // look again for a while before giving up.
            const bool settling =
                runtime::Seconds(self->main_.clock().steadyNow() - activatedAt).count() < kFieldSettleSeconds;
            if (!superseded && settling)
                return self->pasteAfter(runtime::Seconds(kFieldRecheck), taken, activatedAt, generation, cancels, true);
            return self->log(
                "return delivery: dropped (the focus is not in the dictation's field) — the text is in History");
        }
        self->log("return delivery: pasting chars=" + std::to_string(text::graphemeCount(taken.text)) +
                  " (ticket 401)");
        if (self->ops_.paste) self->ops_.paste(taken.text, taken.deliveredBefore);
    });
}

bool ReturnDelivery::expired(const Pending& pending) const {
    return runtime::Seconds(main_.clock().steadyNow() - pending.armedAt).count() > kHoldLimitSeconds;
}

void ReturnDelivery::cancel(const std::string& reason) {
    ++cancels_;
    cancelReason_ = reason;
    // A text already taken for its field hears of this at its next look.
    if (!pending_) return;
    ++generation_;
    pending_.reset();
    log("return delivery: dropped (" + reason + ") — the text is in History");
}

}  // namespace orvel::livedelivery
