/*
 * Matches observed key events against those posted within kWindow, with one mutex guarding the
 * queue, the per-key times and each Reader's claims. Sequence numbers let a Reader remember its
 * own claims without removing events other readers still need. An event timed before its posting
 * never matches, so a posting's time must not be later than the event's.
 */
#include "app/runtime/linux/own_synthetic_keys.h"

namespace orvel::runtime {

// The caller must hold `lock_`. Stops at the first event still inside the window, relying on the
// queue being in time order.
void OwnSyntheticKeys::prune(TimePoint now) {
    while (!posted_.empty() && now - posted_.front().at > kWindow) posted_.pop_front();
}

void OwnSyntheticKeys::notePosted(unsigned keycode, bool down, TimePoint at) {
    std::lock_guard guard(lock_);
    prune(at);
    posted_.push_back({nextSequence_++, keycode, down, at});
}

void OwnSyntheticKeys::notePosted(unsigned keycode, TimePoint at) {
    std::lock_guard guard(lock_);
    anyDirection_[keycode] = at;
}

bool OwnSyntheticKeys::isOwn(unsigned keycode, TimePoint at) const {
    std::lock_guard guard(lock_);
    const auto within = [&](TimePoint posted) { return at >= posted && at - posted <= kWindow; };
    if (const auto it = anyDirection_.find(keycode); it != anyDirection_.end() && within(it->second)) return true;
    for (const auto& p : posted_)
        if (p.keycode == keycode && within(p.at)) return true;
    return false;
}

bool OwnSyntheticKeys::Reader::claim(unsigned keycode, bool down, TimePoint at) {
    std::lock_guard guard(keys_.lock_);
    const auto within = [&](TimePoint posted) { return at >= posted && at - posted <= kWindow; };
    // Sequences older than the oldest kept event can no longer be claimed.
    if (!keys_.posted_.empty())
        claimed_.erase(claimed_.begin(), claimed_.lower_bound(keys_.posted_.front().sequence));
    else
        claimed_.clear();
    for (const auto& p : keys_.posted_) {
        if (p.keycode != keycode || p.down != down || !within(p.at) || claimed_.contains(p.sequence)) continue;
        claimed_.insert(p.sequence);
        return true;
    }
    // This fallback is not used up by a claim.
    const auto it = keys_.anyDirection_.find(keycode);
    return it != keys_.anyDirection_.end() && within(it->second);
}

void OwnSyntheticKeys::noteUserReleased(unsigned keycode, TimePoint at) {
    std::lock_guard guard(lock_);
    userReleased_[keycode] = at;
}

bool OwnSyntheticKeys::userReleasedSince(unsigned keycode, TimePoint since) const {
    std::lock_guard guard(lock_);
    const auto it = userReleased_.find(keycode);
    return it != userReleased_.end() && it->second >= since;
}

}  // namespace orvel::runtime
