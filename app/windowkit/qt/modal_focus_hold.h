// What a layer that is modal within its window (a sheet, a card) does with the keyboard: while it
// holds, the window's other pieces take no focus, keys or clicks, the focus moves to the layer's own
// first control (so a screen reader announces the dialog it opened) and Tab cycles within it; when it
// lets go, the focus goes back to the control that opened it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <vector>

namespace orvel::windowkit {

class ModalFocusHold {
public:
    // `layer` is the window's child that covers it; `content` the part of it the focus may reach;
    // `above` a layer of the window that stays usable over this one (a modal card over a Home card).
    void hold(QWidget& layer, QWidget& content, QWidget* above = nullptr);
    void release();
    bool holding() const { return layer_ != nullptr; }
    // The first control of `content` that takes the focus by Tab, in the focus chain's order.
    static QWidget* firstControl(QWidget& content);

private:
    QPointer<QWidget> layer_;
    QPointer<QWidget> opener_;
    std::vector<QPointer<QWidget>> disabled_;
};

}  // namespace orvel::windowkit
