/*
 * Shows the host's presented content as a card over a dimmed window. The host's change callback
 * runs sync(), which builds, replaces or removes the card; Escape, Ctrl+Period and a left click on
 * the backdrop only ask the host to dismiss. Geometry follows the parent window through an event
 * filter, and ModalFocusHold keeps the keyboard inside the card while it is up.
 */
#include "app/windowkit/qt/modal_overlay.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::windowkit {

namespace {

// The card's own surface: the window colour in a rounded rectangle, with a soft shadow.
class ModalCard final : public QWidget {
public:
    explicit ModalCard(QWidget* parent) : QWidget(parent) {
        nameControl(this, "modal.card", text::qtx("Dialog"));
        exposeAsDialog(*this);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(48);
        shadow->setOffset(0, 8);
        shadow->setColor(QColor(0, 0, 0, 46));
        // The widget takes ownership of the effect.
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Window));
        painter.drawRoundedRect(rect(), 14, 14);
    }
    // A click on empty card space is absorbed, never reaching the backdrop.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

}  // namespace

ShellModalOverlay::ShellModalOverlay(ShellModalHost& host, QWidget* window) : QWidget(window), host_(host) {
    nameControl(this, "modal.backdrop", text::qtx("Dismiss"));
    // The focus goes to the card's controls, never to the backdrop: Escape closes from anywhere.
    setFocusPolicy(Qt::NoFocus);
    // This filter on the window stays for the overlay's life and serves resizing; the one on the
    // application, for keys, is on only while a card is shown.
    window->installEventFilter(this);
    hide();
    host_.onChange([this] { sync(); });
}

ShellModalOverlay::~ShellModalOverlay() { qApp->removeEventFilter(this); }

// Compares the presented id with the one on screen. Nothing presented takes everything down, the
// same id changes nothing, and a new id builds a new card.
void ShellModalOverlay::sync() {
    const auto& presented = host_.presented();
    if (!presented) {
        // Deleted later rather than at once, as the change may come from a handler of one of the
        // card's own controls that is still running.
        if (card_) card_->deleteLater();
        card_ = nullptr;
        shownID_ = 0;
        qApp->removeEventFilter(this);
        hide();
        focus_.release();
        return;
    }
    if (presented->id == shownID_) return;
    // Replacing a card drops the old content without notice.
    if (card_) card_->deleteLater();
    shownID_ = presented->id;
    auto* card = new ModalCard(this);
    auto* layout = new QVBoxLayout(card);
    const int padding = static_cast<int>(presented->padding);
    layout->setContentsMargins(padding, padding, padding, padding);
    // The pointer form of any_cast gives null for a body of another type instead of throwing. In
    // that case, or when the maker is empty or returns null, the card comes up without content.
    if (const auto* maker = std::any_cast<ModalContentMaker>(&presented->body); maker && *maker) {
        if (QWidget* content = (*maker)()) {
            layout->addWidget(content);
            // A content widget with a window title gives the card that title in place of the
            // general "Dialog".
            if (!content->windowTitle().isEmpty()) exposeAsDialog(*card, content->windowTitle());
        }
    }
    card_ = card;
    // The overlay takes the window's size first, because layoutCard() works out the card's frame
    // from the overlay's width and height.
    setGeometry(parentWidget()->rect());
    layoutCard();
    show();
    raise();
    card->show();
    // When a card is replaced this runs without a release in between, so the focus still returns
    // to the control that opened the first one.
    focus_.hold(*this, *card);
    // Escape closes the card wherever the focus went inside the window (a hidden control may hand
    // it to a page under the backdrop).
    qApp->installEventFilter(this);
}

// Centres the card: 400 wide in an overlay 800 wide, it starts at x 200. A sizing that gives no
// height leaves it to the card's size hint, so the layout must already hold the content.
void ShellModalOverlay::layoutCard() {
    if (!card_ || !host_.presented()) return;
    const auto frame = host_.presented()->sizing.frame(width(), height());
    const int w = static_cast<int>(frame.width);
    const int h = frame.height ? static_cast<int>(*frame.height) : card_->sizeHint().height();
    card_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void ShellModalOverlay::resizeEvent(QResizeEvent*) { layoutCard(); }

// Called for the window and, while a card is shown, for every object of the application. A resize
// can therefore arrive twice, which does no harm as the same geometry is set again.
bool ShellModalOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && isVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool exit =
            key->key() == Qt::Key_Escape || (key->key() == Qt::Key_Period && (key->modifiers() & Qt::ControlModifier));
        // A key press reaches the native window object before a widget; that one fails the cast
        // and passes, so the key is judged at the widget. Keys in other windows are left alone.
        if (exit && widget && widget->window() == window()) {
            host_.dismiss();
            return true;
        }
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The overlay is in no layout, so it has to follow the window's size by hand.
        setGeometry(parentWidget()->rect());
        layoutCard();
    }
    return QWidget::eventFilter(watched, event);
}

void ShellModalOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Black at 128 of 255, so about half of the window's brightness shows through.
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

// Other buttons do nothing but still stop here: the press counts as accepted and does not go on to
// the window below.
void ShellModalOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) host_.dismiss();
}

void ShellModalOverlay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape ||
        (event->key() == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier))) {
        host_.dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace orvel::windowkit
