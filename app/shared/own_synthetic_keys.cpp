/*
 * Keeps the latest post time for each key code under one lock, so an input event can be matched
 * against it by time.
 */
#include "app/shared/own_synthetic_keys.h"

namespace orvel {

OwnSyntheticKeys& OwnSyntheticKeys::shared() {
    static OwnSyntheticKeys keys;
    return keys;
}

void OwnSyntheticKeys::notePosted(unsigned keycode, TimePoint at) {
    std::lock_guard guard(lock_);
    posted_[keycode] = at;
}

bool OwnSyntheticKeys::isOwn(unsigned keycode, TimePoint at) const {
    std::lock_guard guard(lock_);
    const auto it = posted_.find(keycode);
    // Without the first comparison, an event from before the post would give a negative difference
    // and pass the window test.
    return it != posted_.end() && at >= it->second && at - it->second <= kWindow;
}

}  // namespace orvel
