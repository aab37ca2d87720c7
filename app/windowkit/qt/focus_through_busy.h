// A control that disables itself while the work it started runs (a check, an export, an import):
// disabled, it hands the keyboard's focus on to the next control, and enabled again nothing gives it
// back, so a keyboard user is left wherever the focus fell (often round to the window's first
// control, or a list made again meanwhile). This keeps the control's own focus through the spell:
// it comes back when the control is enabled again, unless the user pressed a key or a button
// meanwhile.
#pragma once

#include <QWidget>
#include <memory>

namespace orvel::windowkit {

class FocusThroughBusy {
public:
    FocusThroughBusy();
    ~FocusThroughBusy();
    FocusThroughBusy(const FocusThroughBusy&) = delete;
    FocusThroughBusy& operator=(const FocusThroughBusy&) = delete;

    void setEnabled(QWidget& control, bool enabled);

private:
    class InputWatch;
    // Present while the control is disabled with the focus handed on: whether the user acted since.
    std::unique_ptr<InputWatch> watch_;
};

}  // namespace orvel::windowkit
