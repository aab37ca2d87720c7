// What the update card needs of its window, kept free of the toolkit: the four actions the user
// driver hands in, the presenter seam (floating panel or sheet), the floating card's placement and
// the texts the card shows in each state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/updates/update_progress_model.h"
#include "app/updates/update_prompt_center.h"
#include "app/text/interface_text.h"

namespace orvel::updates {

struct UpdateCardActions {
    std::function<void()> install;
    std::function<void()> later;
    std::function<void()> skip;
    std::function<void()> cancel;
};

class UpdateCardPresenting {
public:
    virtual ~UpdateCardPresenting() = default;
    virtual bool isShowing() const = 0;
    // Near the bottom of the screen or beside the field, without taking focus. The field's frame is
    // in screen coordinates with the origin at the top left, as the accessibility tree gives it.
    virtual void presentFloating(UpdateProgressModel& model, UpdateCardActions actions, double pillWindowHeight,
                                 std::optional<ScreenRect> fieldFrame) = 0;
    // As a sheet on the main window when it is visible, else on a hidden host window.
    virtual void presentSheet(UpdateProgressModel& model, UpdateCardActions actions) = 0;
    virtual void dismiss() = 0;
};

struct UpdateCardLayout {
    static constexpr double kWidth = 420;
    static constexpr double kHeight = 172;
    static constexpr double kBottomMargin = 8;
    static constexpr double kGap = 10;

    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    // Origin (bottom left) of the floating card on a screen's visible frame.
    static Point floatingOrigin(const ScreenRect& visible, double pillWindowHeight,
                                const std::optional<ScreenRect>& fieldFrame);
};

struct UpdateCardText {
    static constexpr const char* kTitle = N_("Orvel Update Available");
    struct Body {
        std::string first;
        std::string second;  // empty when there is none
    };
    static Body body(const std::optional<UpdateProgressModel::Card>& card);
    enum class Button { skip, later, install, cancel };
    struct ButtonItem {
        Button button;
        std::string title;
    };
    // Left to right; empty while restarting (a spinner shows instead) or without a card.
    static std::vector<ButtonItem> buttons(const std::optional<UpdateProgressModel::Card>& card);
    // What closing the card's window answers: "Later" for an offer, "Cancel" for a download or a
    // waiting relaunch; none while relaunching, when nothing is left to answer.
    static std::optional<Button> closeButton(const std::optional<UpdateProgressModel::Card>& card);
};

}  // namespace orvel::updates
