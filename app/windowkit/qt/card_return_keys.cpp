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

// Return or Enter with no modifier (the keypad's Enter carries one of its own), sent to the control
// that holds the focus; null for any other key or receiver.
QWidget* returnOnFocused(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return nullptr;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return nullptr;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return nullptr;
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && widget->hasFocus() ? widget : nullptr;
}

// Watches the application's key presses rather than each button: windows build their buttons again
// while shown (a guide's page, a sheet's attachments, a list's chips), and a window's shortcut for
// Return would fire before the focused button could take its own key.
class FocusedButtonReturn final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* button = qobject_cast<QAbstractButton*>(returnOnFocused(watched, event));
        if (!button) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // The key is the button's: no window shortcut takes it first.
            event->accept();
            return true;
        }
        // A held Return presses once, as a held Space does: the next button the focus lands on (the
        // next chip after a deleted one) is not pressed by the same key.
        if (button->isEnabled() && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) button->click();
        return true;
    }
};

// Return in a card's one-line field: the card's default action.
class CardFieldReturn final : public QObject {
public:
    CardFieldReturn(QWidget& card, std::function<void()> fieldReturn)
        : QObject(&card), card_(&card), fieldReturn_(std::move(fieldReturn)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* field = qobject_cast<QLineEdit*>(returnOnFocused(watched, event));
        if (!field || !card_ || !card_->isAncestorOf(field)) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (fieldReturn_) fieldReturn_();
        return true;
    }

private:
    QPointer<QWidget> card_;
    std::function<void()> fieldReturn_;
};

}  // namespace

void pressFocusedButtonsOnReturn() {
    static QPointer<QObject> installed;
    if (installed || !qApp) return;
    installed = new FocusedButtonReturn(qApp);
    qApp->installEventFilter(installed);
}

void useReturnKeys(QWidget& card, std::function<void()> fieldReturn) {
    pressFocusedButtonsOnReturn();
    qApp->installEventFilter(new CardFieldReturn(card, std::move(fieldReturn)));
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
