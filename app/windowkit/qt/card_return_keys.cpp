#include "app/windowkit/qt/card_return_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <utility>

#include "app/windowkit/qt/flat_button_focus.h"

namespace orvel::windowkit {

namespace {

// Watches the application's key presses rather than each control: a card builds some of its
// controls again while it is shown (a sheet's attachments), and a shortcut on the card would fire
// before the focused button could take its own key.
class ReturnKeys final : public QObject {
public:
    ReturnKeys(QWidget& card, std::function<void()> fieldReturn)
        : QObject(&card), card_(&card), fieldReturn_(std::move(fieldReturn)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !card_ || !widget->hasFocus() || !card_->isAncestorOf(widget)) return false;
        auto* button = qobject_cast<QAbstractButton*>(widget);
        auto* field = qobject_cast<QLineEdit*>(widget);
        if (!button && !field) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // The key is the control's: no window shortcut takes it first.
            event->accept();
            return true;
        }
        if (button) {
            if (button->isEnabled()) button->click();
        } else if (fieldReturn_) {
            fieldReturn_();
        }
        return true;
    }

private:
    QPointer<QWidget> card_;
    std::function<void()> fieldReturn_;
};

}  // namespace

void useReturnKeys(QWidget& card, std::function<void()> fieldReturn) {
    qApp->installEventFilter(new ReturnKeys(card, std::move(fieldReturn)));
}

void markDefault(QPushButton& button) {
    button.setDefault(true);
    QPalette palette = button.palette();
    // Only while it can be pressed: a disabled default looks like any disabled button.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, palette.color(group, QPalette::Highlight));
        palette.setColor(group, QPalette::ButtonText, palette.color(group, QPalette::HighlightedText));
    }
    button.setPalette(palette);
    showFocusWhenFlat(button);
}

}  // namespace orvel::windowkit
