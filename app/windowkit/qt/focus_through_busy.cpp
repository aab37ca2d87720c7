#include "app/windowkit/qt/focus_through_busy.h"

namespace orvel::windowkit {

void FocusThroughBusy::setEnabled(QWidget& control, bool enabled) {
    const bool hadFocus = control.hasFocus();
    control.setEnabled(enabled);
    if (!enabled && hadFocus) {
        handedTo_ = QPointer<QWidget>(control.window()->focusWidget());
    } else if (enabled && handedTo_) {
        if (control.window()->focusWidget() == handedTo_->data()) control.setFocus(Qt::OtherFocusReason);
        handedTo_.reset();
    }
}

}  // namespace orvel::windowkit
