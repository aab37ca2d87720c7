#include "app/windowkit/qt/focus_through_busy.h"

#include <QApplication>
#include <QEvent>

namespace orvel::windowkit {

// Hears every key and button press of the application, and only notes that one came: moves of the
// focus by the program (a list made again) are no choice of the user's.
class FocusThroughBusy::InputWatch final : public QObject {
public:
    InputWatch() { qApp->installEventFilter(this); }
    bool userActed = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) userActed = true;
        return QObject::eventFilter(watched, event);
    }
};

FocusThroughBusy::FocusThroughBusy() = default;
FocusThroughBusy::~FocusThroughBusy() = default;

void FocusThroughBusy::setEnabled(QWidget& control, bool enabled) {
    // The window's own focus holder, so a window not active (a file dialog just closed) counts too.
    const bool hadFocus = control.window()->focusWidget() == &control;
    control.setEnabled(enabled);
    if (!enabled && hadFocus) {
        watch_ = std::make_unique<InputWatch>();
    } else if (enabled && watch_) {
        if (!watch_->userActed) control.setFocus(Qt::OtherFocusReason);
        watch_.reset();
    }
}

}  // namespace orvel::windowkit
