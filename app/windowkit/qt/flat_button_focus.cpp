#include "app/windowkit/qt/flat_button_focus.h"

#include <QEvent>
#include <QPainter>
#include <QPushButton>

#include "app/windowkit/qt/shell_style.h"

namespace orvel::windowkit {

namespace {

// Paints the button as it would, then the ring over it: the button's own paint handler is run from
// here (a filter sees the event first), so the ring lies on top.
class FlatFocusPainter final : public QObject {
public:
    explicit FlatFocusPainter(QPushButton& button) : QObject(&button), button_(button) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // As the style does for a framed button: shown once the keyboard has moved the focus in
        // the window, not after a click. A default button's frame is drawn as focused always, so it
        // gets the ring too.
        if (watched != &button_ || event->type() != QEvent::Paint || !(button_.isFlat() || button_.isDefault()) ||
            !button_.hasFocus() || !button_.window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return false;
        static_cast<QObject&>(button_).event(event);  // the button's own handler, public through QObject
        QPainter painter(&button_);
        const QPalette& palette = button_.palette();
        if (palette.color(QPalette::Button) == palette.color(QPalette::Highlight)) {
            // A filled default face is the accent itself: its ring is drawn in its text colour.
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette.color(QPalette::ButtonText), 2));
            painter.drawRoundedRect(QRectF(button_.rect()).adjusted(3, 3, -3, -3), 4, 4);
        } else {
            drawFocusRing(painter, button_, 5);
        }
        return true;
    }

private:
    QPushButton& button_;
};

}  // namespace

void showFocusWhenFlat(QPushButton& button) {
    if (button.findChild<FlatFocusPainter*>(QString(), Qt::FindDirectChildrenOnly)) return;
    button.installEventFilter(new FlatFocusPainter(button));
}

}  // namespace orvel::windowkit
