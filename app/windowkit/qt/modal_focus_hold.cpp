/*
 * Disables the layer's enabled siblings, remembers them and the control that had the focus, and
 * moves the focus into the content; release() undoes this.
 */
#include "app/windowkit/qt/modal_focus_hold.h"

#include <QApplication>

namespace orvel::windowkit {

QWidget* ModalFocusHold::firstControl(QWidget& content) {
    // The focus chain is a ring through the whole window, so the walk ends on coming back to
    // `content` and skips widgets outside it.
    for (QWidget* w = content.nextInFocusChain(); w && w != &content; w = w->nextInFocusChain()) {
        if (!content.isAncestorOf(w)) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&content) && w->isEnabled()) return w;
    }
    return nullptr;
}

void ModalFocusHold::hold(QWidget& layer, QWidget& content, QWidget* above) {
    QWidget* window = layer.parentWidget();
    if (!window) return;
    // Holding again without a release, as when one card replaces another, keeps the first opener
    // and the first list of disabled pieces.
    if (!layer_) {
        // Read before the loop below, since disabling the focused piece moves the focus away.
        QWidget* focused = QApplication::focusWidget();
        if (focused && focused->window() == window->window() && !layer.isAncestorOf(focused)) opener_ = focused;
        // A piece of the window already disabled for its own reasons stays so when the layer goes.
        for (QObject* child : window->children()) {
            auto* piece = qobject_cast<QWidget*>(child);
            if (!piece || piece == &layer || piece == above || piece->isWindow() || !piece->isEnabled()) continue;
            piece->setEnabled(false);
            disabled_.push_back(piece);
        }
    }
    layer_ = &layer;
    if (QWidget* first = firstControl(content))
        first->setFocus(Qt::TabFocusReason);
    else
        content.setFocus(Qt::OtherFocusReason);
}

void ModalFocusHold::release() {
    if (!layer_) return;
    layer_ = nullptr;
    // Must come before the focus goes back: the opener usually sits in one of these pieces and
    // counts as disabled until then.
    for (const auto& piece : disabled_)
        if (piece) piece->setEnabled(true);
    disabled_.clear();
    if (opener_ && opener_->isVisible() && opener_->isEnabled()) opener_->setFocus(Qt::OtherFocusReason);
    opener_ = nullptr;
}

}  // namespace orvel::windowkit
