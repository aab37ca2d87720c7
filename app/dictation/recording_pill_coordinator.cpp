/*
 * Shows and hides the recording indicator as the controller's state changes. The constructor and
 * both observers feed the current stage and dismissed flag into handle(), which drops a repeat and
 * otherwise shows the panel or orders it out. The panel is made at the first showing and reused
 * afterwards.
 */
#include "app/dictation/recording_pill_coordinator.h"

namespace orvel::dictation {

RecordingPillCoordinator::RecordingPillCoordinator(std::shared_ptr<DictationController> controller,
                                                   PanelFactory makePanel,
                                                   std::function<void(const std::string&)> logDelivery)
    : controller_(std::move(controller)), makePanel_(std::move(makePanel)), logDelivery_(std::move(logDelivery)) {
    // Both observers are removed in the destructor, so `this` never outlives them.
    stageToken_ =
        controller_->addStageObserver([this](const DictationController::Stage&, const DictationController::Stage&) {
            handle(controller_->stage(), controller_->problemBubbleDismissed());
        });
    flagToken_ =
        controller_->addFlagObserver([this] { handle(controller_->stage(), controller_->problemBubbleDismissed()); });
    handle(controller_->stage(), controller_->problemBubbleDismissed());
}

RecordingPillCoordinator::~RecordingPillCoordinator() {
    controller_->removeStageObserver(stageToken_);
    controller_->removeFlagObserver(flagToken_);
}

void RecordingPillCoordinator::handle(const DictationController::Stage& stage, bool dismissed) {
    auto pair = std::make_pair(stage, dismissed);
    // A pair already handled ends here, so the panel is not placed and raised again for it.
    // `last_` starts empty, so the constructor's call gets through.
    if (last_ == pair) return;
    last_ = pair;
    using Kind = DictationController::Stage::Kind;
    // Dismissal counts only in the problem stage: a flag still set in a recording stage does not
    // hide the indicator.
    const bool show = !stage.is(Kind::idle) && !(stage.is(Kind::problem) && dismissed);
    if (show) {
        showPanel();
    } else if (panel_) {
        panel_->orderOut();
    }
}

void RecordingPillCoordinator::showPanel() {
    if (!panel_) panel_ = makePanel_(controller_);
    if (!panel_) return;
    // Read before orderFront(), so the log gets a line when the panel goes from hidden to shown,
    // not at a new stage while it is on screen.
    const bool wasVisible = panel_->isVisible();
    panel_->placeOnMainScreen();
    panel_->orderFront();
    if (!wasVisible && logDelivery_) logDelivery_("pill: on screen");
}

}  // namespace orvel::dictation
