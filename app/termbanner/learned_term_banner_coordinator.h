// The floating learned-term banner's placement and its one window: it follows the banner state's
// current banner, shown when one becomes current (fading in), replaced at once by a newer one, faded
// out when the banner is cleared. The window itself is the toolkit's (qt/); the coordinator reaches it
// only through LearnedTermBannerWindow. Frames are X screen coordinates: the origin at the top left,
// y growing downward.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"
#include "app/termbanner/learned_term_banner_state.h"

namespace orvel::termbanner {

enum class LearnedTermBannerFadeCurve { easeIn, easeOut };

struct BannerSize {
    double width = 0, height = 0;
    bool operator==(const BannerSize&) const = default;
};

class LearnedTermBannerWindow {
public:
    virtual ~LearnedTermBannerWindow() = default;
    virtual delivery::ScreenFrame frame() const = 0;
    virtual BannerSize fittingSize() const = 0;
    virtual bool isVisible() const = 0;
    virtual void setAlpha(double alpha) = 0;
    // Brings the window to the front without taking the keyboard focus.
    virtual void orderFront() = 0;
    virtual void fade(double to, double seconds, LearnedTermBannerFadeCurve curve,
                      std::function<void()> completion) = 0;
    virtual void orderOut() = 0;
};

struct LearnedTermBannerPlacement {
    static constexpr double kFieldGap = 10;
    static constexpr double kPillGap = 8;
    static constexpr double kDefaultWidth = 380;
    static constexpr double kDefaultHeight = 56;

    // Where a banner of `size` goes on the screen's visible area: 10 px under the field (centred on
    // it, kept on the screen), else 10 px above it, else at the bottom of the visible area; without a
    // usable field, centred above the recording indicator at the bottom. None for an empty size.
    static std::optional<delivery::ScreenFrame> origin(BannerSize size, const delivery::ScreenFrame& visible,
                                                       const std::optional<delivery::ScreenFrame>& field,
                                                       double pillHeight);
};

class LearnedTermBannerCoordinator {
public:
    using Banner = ShellLearnedTermBannerState::Banner;
    // The window for one banner, already sized and placed; `undo` is its button's action (the
    // state's Undo of the banner on screen, run at most once).
    using MakeWindow = std::function<std::unique_ptr<LearnedTermBannerWindow>(
        const Banner&, std::function<void()> undo, double pillHeight,
        const std::optional<delivery::ScreenFrame>& field)>;

    // Follows `state` from now on, starting with its banner on screen, if any.
    LearnedTermBannerCoordinator(std::shared_ptr<ShellLearnedTermBannerState> state,
                                 std::function<double()> pillWindowHeight,
                                 std::function<std::optional<delivery::ScreenFrame>()> editedFieldFrame,
                                 MakeWindow makeWindow, std::function<void(const std::string&)> deliveryLog);
    ~LearnedTermBannerCoordinator();
    LearnedTermBannerCoordinator(const LearnedTermBannerCoordinator&) = delete;
    LearnedTermBannerCoordinator& operator=(const LearnedTermBannerCoordinator&) = delete;

    bool isShowing() const { return current_ != nullptr; }

    static std::string deliveryLogLine(const LearnedTermBannerWindow& window, double pill, bool fieldAnchor);

private:
    void currentChanged(const std::optional<Banner>& banner);
    void showBanner(const Banner& banner);
    void dismissCurrentWindow();

    std::shared_ptr<ShellLearnedTermBannerState> state_;
    std::function<double()> pillWindowHeight_;
    std::function<std::optional<delivery::ScreenFrame>()> editedFieldFrame_;
    MakeWindow makeWindow_;
    std::function<void(const std::string&)> deliveryLog_;
    std::shared_ptr<LearnedTermBannerWindow> current_;
    std::optional<std::uint64_t> currentID_;
};

}  // namespace orvel::termbanner
