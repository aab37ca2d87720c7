// A control that disables itself while the work it started runs (a check, an export, an import):
// disabled, it hands the keyboard's focus on to the next control, and enabled again nothing gives it
// back, so a keyboard user is left wherever the focus fell (often round to the window's first
// control). This keeps the control's own focus through the spell: it comes back when the control is
// enabled again, unless the user moved it on meanwhile.
#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

namespace orvel::windowkit {

class FocusThroughBusy {
public:
    void setEnabled(QWidget& control, bool enabled);

private:
    // Where Qt put the focus when the control lost it by being disabled; none while it had none.
    std::optional<QPointer<QWidget>> handedTo_;
};

}  // namespace orvel::windowkit
