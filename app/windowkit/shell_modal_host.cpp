/*
 * Works out a modal card's size and holds the one presented card, telling the observer after a
 * change.
 */
#include "app/windowkit/shell_modal_host.h"

#include <algorithm>
#include <cmath>

namespace orvel::windowkit {

ShellModalSizing::CardFrame ShellModalSizing::frame(double windowWidth, double windowHeight) const {
    if (const auto* width = std::get_if<Width>(&value)) return CardFrame{width->points, std::nullopt};
    const auto& f = std::get<WindowFraction>(value);
    // For 0.8 of 1000 x 700 with both minimums 600: 800 wide, and 600 high since 560 is below the
    // minimum.
    return CardFrame{std::max(f.minWidth, std::round(windowWidth * f.fraction)),
                     std::max(f.minHeight, std::round(windowHeight * f.fraction))};
}

std::uint64_t ShellModalHost::present(ShellModalSizing sizing, double padding, std::any body) {
    // Replacing a card notifies once, with the new one already in place.
    presented_ = Presented{nextID_++, sizing, padding, std::move(body)};
    if (observer_) observer_();
    return presented_->id;
}

void ShellModalHost::dismiss() {
    // With no card up, the observer is not called.
    if (!presented_) return;
    presented_.reset();
    if (observer_) observer_();
}

}  // namespace orvel::windowkit
