// The floating learned-term banner's placement and its one window: shown when a banner becomes
// current (fading in), replaced at once by a newer one, faded out when the banner is cleared. The
// window itself is the toolkit's; the coordinator reaches it only through LearnedTermBannerWindow.
// Frames are X screen coordinates: the origin at the top left, y growing downward.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"

namespace orvel::learning {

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

// The banner a window shows; its id tells one banner from the next.
struct ShownBanner {
    std::uint64_t id = 0;
    std::string title;
    std::string undoLabel;
};

class LearnedTermBannerCoordinator {
public:
    using MakeWindow = std::function<std::unique_ptr<LearnedTermBannerWindow>(
        const ShownBanner&, double pillHeight, const std::optional<delivery::ScreenFrame>& field)>;

    LearnedTermBannerCoordinator(std::function<double()> pillWindowHeight,
                                 std::function<std::optional<delivery::ScreenFrame>()> editedFieldFrame,
                                 MakeWindow makeWindow, std::function<void(const std::string&)> deliveryLog);

    // Follows the banner state's current banner (none: nothing showing).
    void currentChanged(const std::optional<ShownBanner>& banner);
    bool isShowing() const { return current_ != nullptr; }

    static std::string deliveryLogLine(const LearnedTermBannerWindow& window, double pill, bool fieldAnchor);

private:
    void showBanner(const ShownBanner& banner);
    void dismissCurrentWindow();

    std::function<double()> pillWindowHeight_;
    std::function<std::optional<delivery::ScreenFrame>()> editedFieldFrame_;
    MakeWindow makeWindow_;
    std::function<void(const std::string&)> deliveryLog_;
    std::shared_ptr<LearnedTermBannerWindow> current_;
    std::optional<std::uint64_t> currentID_;
};

}  // namespace orvel::learning
