/*
 * Keeps at most one current banner window in step with the banner state. Each change notification
 * either fades the window out, leaves it alone because its banner is already showing, or replaces
 * it. A new window is built by the supplied factory from the indicator height and field frame read
 * at that moment, then shown transparent and faded in. The placement function is separate, pure
 * geometry that turns a size and the surrounding frames into a position.
 */
#include "app/termbanner/learned_term_banner_coordinator.h"

#include <algorithm>
#include <cstdio>

#include "app/runtime/logger.h"

namespace orvel::termbanner {

namespace {

// The comparisons are strict, so frames that merely share an edge do not intersect.
bool intersects(const delivery::ScreenFrame& a, const delivery::ScreenFrame& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Truncates toward zero instead of rounding: 56.9 becomes "56".
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

std::string oneDecimal(double value) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

}  // namespace

// For a 380x56 banner on a 1920x1080 area at 0,0, a field at 100,500 sized 400x40 gives y = 550
// and x = 110. Moved down to y = 1000, the banner would end at 1106, so it goes above, at 934.
// Without a field and with a pill of 40, it lands at 770,966.
std::optional<delivery::ScreenFrame> LearnedTermBannerPlacement::origin(BannerSize size, const delivery::ScreenFrame& v,
                                                                        const std::optional<delivery::ScreenFrame>& f,
                                                                        double pill) {
    const double w = size.width, h = size.height;
    // Written as negated comparisons so that NaN is rejected along with zero and negative sizes.
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    const double vBottom = v.y + v.height;
    // A field with no area or lying wholly outside the visible area is treated as no field, so the
    // banner is not tied to something the user cannot see.
    if (f && f->width > 0 && f->height > 0 && intersects(*f, v)) {
        const double below = f->y + f->height + kFieldGap;  // the banner's top under the field
        const double above = f->y - kFieldGap - h;          // its bottom over the field
        double y;
        if (below + h <= vBottom) {
            y = below;
        } else if (above >= v.y) {
            y = above;
        } else {
            y = std::max(v.y, vBottom - h);  // the bottom of the visible area
        }
        // The upper bound is raised to at least v.x because std::clamp requires ordered bounds. A
        // banner wider than the area therefore starts at its left edge.
        const double x = std::clamp(f->x + f->width / 2 - w / 2, v.x, std::max(v.x + v.width - w, v.x));
        return delivery::ScreenFrame{x, y, w, h};
    }
    const double p = pill > 0 ? pill : 0;
    return delivery::ScreenFrame{v.x + v.width / 2 - w / 2, vBottom - kPillGap - p - kFieldGap - h, w, h};
}

LearnedTermBannerCoordinator::LearnedTermBannerCoordinator(
    std::shared_ptr<ShellLearnedTermBannerState> state, std::function<double()> pillWindowHeight,
    std::function<std::optional<delivery::ScreenFrame>()> editedFieldFrame, MakeWindow makeWindow,
    std::function<void(const std::string&)> deliveryLog)
    : state_(std::move(state)),
      pillWindowHeight_(std::move(pillWindowHeight)),
      editedFieldFrame_(std::move(editedFieldFrame)),
      makeWindow_(std::move(makeWindow)),
      deliveryLog_(std::move(deliveryLog)) {
    // The observer captures a bare this, so the destructor has to clear it: the state is shared
    // and may live longer. The call that follows picks up a banner that became current before the
    // observer was set.
    state_->onChange([this] { currentChanged(state_->current()); });
    currentChanged(state_->current());
}

LearnedTermBannerCoordinator::~LearnedTermBannerCoordinator() { state_->onChange(nullptr); }

void LearnedTermBannerCoordinator::currentChanged(const std::optional<Banner>& banner) {
    if (!banner) {
        dismissCurrentWindow();
        return;
    }
    // Ids are fresh for every show, so an equal id means the same banner, and a repeated
    // notification does not restart its fade. The window is tested too, because the id survives a
    // failed window creation.
    if (current_ && currentID_ == banner->id) return;
    showBanner(*banner);
}

std::string LearnedTermBannerCoordinator::deliveryLogLine(const LearnedTermBannerWindow& window, double pill,
                                                          bool fieldAnchor) {
    const auto frame = window.frame();
    const auto measured = window.fittingSize();
    return "banner shown frame=" + whole(frame.width) + "x" + whole(frame.height) +
           " measured=" + whole(measured.width) + "x" + whole(measured.height) + " origin=" + whole(frame.y) +
           " pill=" + whole(pill) + " anchor=" + (fieldAnchor ? "field" : "pill") +
           " visible=" + (window.isVisible() ? "true" : "false");
}

void LearnedTermBannerCoordinator::showBanner(const Banner& banner) {
    // The old window goes without a fade, and is released before the factory runs, so a null
    // result leaves nothing showing.
    if (current_) {
        current_->orderOut();
        current_.reset();
    }
    const double pill = pillWindowHeight_ ? pillWindowHeight_() : 0;
    const auto field = editedFieldFrame_ ? editedFieldFrame_() : std::nullopt;
    // The window may outlive the coordinator while it fades out: its button reaches the state weakly.
    std::weak_ptr<ShellLearnedTermBannerState> weakState = state_;
    std::shared_ptr<LearnedTermBannerWindow> window = makeWindow_(
        banner,
        [weakState] {
            if (auto state = weakState.lock()) state->performUndo();
        },
        pill, field);
    if (!window) return;
    // Must come before orderFront(), or the window could appear at full opacity before the fade
    // begins.
    window->setAlpha(0);
    window->orderFront();
    current_ = window;
    currentID_ = banner.id;
    if (deliveryLog_) deliveryLog_(deliveryLogLine(*window, pill, field.has_value()));
    const auto frame = window->frame();
    const auto measured = window->fittingSize();
    runtime::Logger("com.orvelapp.orvel.shell", "LearnedTermBanner")
        .notice("banner shown frame=" + oneDecimal(frame.width) + "x" + oneDecimal(frame.height) +
                " measured=" + oneDecimal(measured.width) + "x" + oneDecimal(measured.height) +
                " origin=" + oneDecimal(frame.y) + " pill=" + oneDecimal(pill) +
                " anchor=" + (field ? "field" : "pill") + " visible=" + (window->isVisible() ? "true" : "false"));
    window->fade(1.0, 0.3, LearnedTermBannerFadeCurve::easeOut, [] {});
}

void LearnedTermBannerCoordinator::dismissCurrentWindow() {
    if (!current_) return;
    // Forgotten at once, so a banner arriving during the fade gets a window of its own; the
    // completion keeps the window alive until it is ordered out.
    std::shared_ptr<LearnedTermBannerWindow> window = std::move(current_);
    current_.reset();
    currentID_.reset();
    // The captured pointer is the remaining owner here, current_ having been emptied; without it
    // the window could be destroyed in mid-fade.
    window->fade(0.0, 0.2, LearnedTermBannerFadeCurve::easeIn, [window] { window->orderOut(); });
}

}  // namespace orvel::termbanner
