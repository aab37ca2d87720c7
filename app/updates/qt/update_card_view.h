// The update card drawn from its model: a frameless, always-on-top window that takes no focus when
// it floats, or a window-modal sheet on the main window (a top-level window when none is visible).
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/updates/update_card.h"

namespace orvel::updates {

class UpdateCardView final : public QWidget {
public:
    UpdateCardView(UpdateProgressModel& model, UpdateCardActions actions, QWidget* parent = nullptr);
    ~UpdateCardView() override;
    void refresh();

private:
    UpdateProgressModel& model_;
    UpdateCardActions actions_;
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

class QtUpdateCardPresenter final : public UpdateCardPresenting {
public:
    // The main window the sheet hangs on while it is visible.
    void setMainWindow(QWidget* window) { mainWindow_ = window; }
    bool isShowing() const override { return shown_ != nullptr; }
    void presentFloating(UpdateProgressModel& model, UpdateCardActions actions, double pillWindowHeight,
                         std::optional<ScreenRect> fieldFrame) override;
    void presentSheet(UpdateProgressModel& model, UpdateCardActions actions) override;
    void dismiss() override;

private:
    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> shown_;
};

}  // namespace orvel::updates
