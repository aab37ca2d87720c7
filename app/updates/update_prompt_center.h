// Keeps update prompts and the update's relaunch away from dictation. One slot each: a prompt the
// user asked for that waits for idle, a prompt a background check found that waits until a
// delivered dictation has been used up, and the relaunch of a downloaded update. One gate (idle,
// setup complete, no learned-term banner, 3 s without input) decides when the last two may run;
// it is polled twice a second on the main executor while one of them is due.
#pragma once

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "app/runtime/executor.h"

namespace orvel::updates {

// A rectangle in screen coordinates with the origin at the bottom left.
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool intersects(const ScreenRect& o) const {
        return width > 0 && height > 0 && o.width > 0 && o.height > 0 && x < o.maxX() && o.x < maxX() && y < o.maxY() &&
               o.y < maxY();
    }
    bool operator==(const ScreenRect&) const = default;
};

struct CardPlacement {
    double pillWindowHeight = 30;
    std::optional<ScreenRect> fieldFrame;
};

class UpdatePromptCenter : public std::enable_shared_from_this<UpdatePromptCenter> {
public:
    using Action = std::function<void()>;
    static constexpr std::chrono::milliseconds kPollInterval{500};
    static constexpr double kQuietInputSeconds = 3.0;

    struct UsedUpGateInputs {
        std::function<bool()> isOnboardingComplete = [] { return true; };
        std::function<bool()> isWatchingDelivery = [] { return false; };
        std::function<bool()> isBannerShowing = [] { return false; };
        std::function<double()> secondsSinceLastInput = [] { return std::numeric_limits<double>::infinity(); };
        std::function<CardPlacement()> cardPlacement = [] { return CardPlacement{}; };
    };

    static std::shared_ptr<UpdatePromptCenter> make(runtime::Executor& main, std::function<bool()> isDictationIdle,
                                                    UsedUpGateInputs gate);
    // With the gate's defaults: always set up, nothing watched, no banner, no recent input.
    static std::shared_ptr<UpdatePromptCenter> make(runtime::Executor& main, std::function<bool()> isDictationIdle) {
        return make(main, std::move(isDictationIdle), UsedUpGateInputs{});
    }

    // The one checking flag: the main window's update link, Settings' Check Now and the tray's
    // command raise it, and every end of a check (found, none, error, declined) lowers it.
    bool isChecking() const { return isChecking_; }
    void setChecking(bool value);
    std::optional<runtime::WallTime> upToDateArrived() const { return upToDateArrived_; }
    void setUpToDateArrived(runtime::WallTime when);
    // Every observer hears every change of the two above.
    void addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    bool presentWhenIdle(Action action);
    void flushIfIdle();
    bool evaluateUsedUpGate();
    void stopPollingIfIdle();
    bool isDictationIdle() const { return idleProvider_ && idleProvider_(); }
    bool isHoldingPrompt() const { return isHoldingPrompt_; }
    bool isPolling() const { return pollTask_.valid() && !pollTask_.isCancelled(); }

    // The wiring's reactions: every published dictation stage, and the field watch's used-up signal.
    void stageChanged(bool idle);
    void deliveryUsedUp();

    const UsedUpGateInputs& gate() const { return gate_; }
    // Read and written by the update user driver.
    Action pendingAfterUse;
    Action pendingRelaunch;
    bool usedUpSinceHold = false;

private:
    UpdatePromptCenter(runtime::Executor& main, std::function<bool()> idle, UsedUpGateInputs gate)
        : main_(main), idleProvider_(std::move(idle)), gate_(std::move(gate)) {}
    bool gatePasses() const;
    bool somethingDue() const { return (pendingAfterUse && usedUpSinceHold) || pendingRelaunch; }
    void startPolling();
    void changed() {
        const auto observers = observers_;  // an observer may add another
        for (const auto& observer : observers)
            if (observer) observer();
    }

    runtime::Executor& main_;
    bool isChecking_ = false;
    std::optional<runtime::WallTime> upToDateArrived_;
    bool isHoldingPrompt_ = false;
    Action pendingPresentation_;
    const std::function<bool()> idleProvider_;
    const UsedUpGateInputs gate_;
    runtime::TaskHandle pollTask_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace orvel::updates
