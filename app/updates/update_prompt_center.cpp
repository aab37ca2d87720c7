// Holding and gating of update prompts and the relaunch; see update_prompt_center.h.
#include "app/updates/update_prompt_center.h"

#include <cmath>

namespace orvel::updates {

// Holds update prompts and the relaunch back until they would not interrupt the user. A prompt for
// the next idle moment waits in one slot and is flushed when the stage changes; the after-use
// prompt and the relaunch wait for a stricter gate, which is polled while something is due. The
// center must be owned by a shared_ptr, because the poll task keeps only a weak reference to it.
std::shared_ptr<UpdatePromptCenter> UpdatePromptCenter::make(runtime::Executor& main,
                                                             std::function<bool()> isDictationIdle,
                                                             UsedUpGateInputs gate) {
    return std::shared_ptr<UpdatePromptCenter>(
        new UpdatePromptCenter(main, std::move(isDictationIdle), std::move(gate)));
}

void UpdatePromptCenter::setChecking(bool value) {
    if (isChecking_ == value) return;
    isChecking_ = value;
    changed();
}

void UpdatePromptCenter::setUpToDateArrived(runtime::WallTime when) {
    upToDateArrived_ = when;
    changed();
}

bool UpdatePromptCenter::presentWhenIdle(Action action) {
    if (isDictationIdle()) {
        action();
        return true;
    }
    // There is one slot: a prompt held later replaces the earlier one.
    pendingPresentation_ = std::move(action);
    isHoldingPrompt_ = true;
    return false;
}

void UpdatePromptCenter::flushIfIdle() {
    if (!isHoldingPrompt_ || !pendingPresentation_ || !isDictationIdle()) return;
    auto action = std::move(pendingPresentation_);
    // Cleared before the action runs, so an action that calls back in can hold a new prompt and is
    // not itself run twice.
    pendingPresentation_ = nullptr;
    isHoldingPrompt_ = false;
    action();
}

bool UpdatePromptCenter::gatePasses() const {
    if (!isDictationIdle()) return false;
    if (!gate_.isOnboardingComplete()) return false;
    if (gate_.isBannerShowing()) return false;
    const double quiet = gate_.secondsSinceLastInput();
    // A NaN reading fails the gate; exactly kQuietInputSeconds passes.
    return !std::isnan(quiet) && quiet >= kQuietInputSeconds;
}

bool UpdatePromptCenter::evaluateUsedUpGate() {
    const bool pass = gatePasses();
    if (pendingAfterUse && usedUpSinceHold && pass) {
        auto prompt = std::move(pendingAfterUse);
        pendingAfterUse = nullptr;
        usedUpSinceHold = false;
        prompt();
    }
    // Unlike the prompt, the relaunch needs no used-up delivery, but it waits while one is still
    // being watched.
    if (pendingRelaunch && pass && !gate_.isWatchingDelivery()) {
        auto relaunch = std::move(pendingRelaunch);
        pendingRelaunch = nullptr;
        relaunch();
    }
    if (somethingDue()) {
        startPolling();
        return true;
    }
    stopPollingIfIdle();
    return false;
}

void UpdatePromptCenter::startPolling() {
    if (isPolling()) return;
    std::weak_ptr<UpdatePromptCenter> weak = weak_from_this();
    pollTask_ = main_.postAfter(kPollInterval, [weak, this] {
        // The lock comes before any member is touched, so a task firing after the center is gone
        // does nothing; it also keeps the center alive through the callbacks.
        auto self = weak.lock();
        if (!self) return;
        // Cleared first, so that the task that just fired does not count as a running poll and
        // block the next one.
        pollTask_ = runtime::TaskHandle{};
        evaluateUsedUpGate();  // re-arms through startPolling while something is due
    });
}

void UpdatePromptCenter::stopPollingIfIdle() {
    if (somethingDue()) return;
    pollTask_.cancel();
    pollTask_ = runtime::TaskHandle{};
}

void UpdatePromptCenter::stageChanged(bool idle) {
    // A new dictation voids the earlier signal; its own delivery must be used up before the prompt
    // may show.
    if (!idle) usedUpSinceHold = false;
    flushIfIdle();
    evaluateUsedUpGate();
}

void UpdatePromptCenter::deliveryUsedUp() {
    if (pendingAfterUse && isDictationIdle() && gate_.isOnboardingComplete()) {
        // The mark outlasts a gate that fails now, for instance on recent input, so a later poll
        // can still show the prompt.
        usedUpSinceHold = true;
        evaluateUsedUpGate();
    }
}

}  // namespace orvel::updates
