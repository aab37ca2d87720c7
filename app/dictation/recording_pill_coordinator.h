// Decides when the recording indicator is on screen: it follows the controller's stage and the
// flag that the problem bubble was dismissed, creates the floating panel on first need, places it
// at the bottom centre of the main screen, brings it to the front and orders it out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/dictation/dictation_controller.h"

namespace orvel::dictation {

// The floating window that hosts the indicator view. It never takes the keyboard focus.
class RecordingPillPanel {
public:
    virtual ~RecordingPillPanel() = default;
    virtual bool isVisible() const = 0;
    // Bottom centre of the main screen's visible frame; left where it is without a screen.
    virtual void placeOnMainScreen() = 0;
    // Above other windows, whether or not the application is active.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual double frameHeight() const = 0;
};

class RecordingPillCoordinator {
public:
    using PanelFactory = std::function<std::unique_ptr<RecordingPillPanel>(std::shared_ptr<DictationController>)>;

    // Subscribes at once (the current pair is handled now); creates no window.
    RecordingPillCoordinator(std::shared_ptr<DictationController> controller, PanelFactory makePanel,
                             std::function<void(const std::string&)> logDelivery);
    ~RecordingPillCoordinator();
    RecordingPillCoordinator(const RecordingPillCoordinator&) = delete;
    RecordingPillCoordinator& operator=(const RecordingPillCoordinator&) = delete;

    // Absent until the indicator was first shown; then kept for the coordinator's life.
    RecordingPillPanel* panel() const { return panel_.get(); }

private:
    void handle(const DictationController::Stage& stage, bool dismissed);
    void showPanel();

    std::shared_ptr<DictationController> controller_;
    PanelFactory makePanel_;
    std::function<void(const std::string&)> logDelivery_;
    std::unique_ptr<RecordingPillPanel> panel_;
    std::optional<std::pair<DictationController::Stage, bool>> last_;
    std::uint64_t stageToken_ = 0;
    std::uint64_t flagToken_ = 0;
};

}  // namespace orvel::dictation
