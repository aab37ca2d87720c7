/*
 * Keeps a single observation, a process and a time, behind one mutex: a new one overwrites the
 * old, and a query matches only the same process within the window. Callers supply the clock
 * reading.
 */
#include "app/delivery/blind_field_memo.h"

#include <chrono>

namespace orvel::delivery {

std::optional<std::int32_t> BlindFieldMemo::currentFrontmostPID(const DeliveryDesktop& desktop) {
    const auto pid = desktop.frontmostProcessIdentifier();
    if (!pid || *pid == desktop.ownProcessIdentifier()) return std::nullopt;
    return pid;
}

bool BlindFieldMemo::isKnownBlind(std::optional<std::int32_t> frontmost, runtime::WallTime now) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!frontmost || !observation_ || observation_->pid != *frontmost) return false;
    const double age = std::chrono::duration<double>(now - observation_->at).count();
    // A negative age, as after the wall clock is set back, does not count; exactly 5.0 s still
    // does.
    return age >= 0 && age <= kWindowSeconds;
}

void BlindFieldMemo::noteBlind(std::int32_t frontmost, runtime::WallTime now) {
    std::lock_guard<std::mutex> guard(lock_);
    observation_ = Observation{frontmost, now};
}

void BlindFieldMemo::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    observation_.reset();
}

}  // namespace orvel::delivery
