// The update card's window; see update_card_view.h.
#include "app/updates/qt/update_card_view.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/runtime/qt/window_front.h"
#include "app/windowkit/qt/window_accessibility.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace orvel::updates {

namespace {
// Builds the update card and shows it either as a floating frameless panel or inside a dialog. The
// view takes its texts, progress and buttons from the model: the constructor lays out the lasting
// widgets and registers refresh() for model changes, and refresh() redraws them and rebuilds the
// buttons. A click goes through the event queue to one of the card's actions, so that action may
// close the card it came from. The presenter remembers the open window in shown_; dismiss() clears
// it before closing, which is how the dialog's close handler tells a dismissal from a user closing
// it.
QString q(const std::string& s) { return QString::fromStdString(s); }
const char* buttonName(UpdateCardText::Button b) {
    switch (b) {
        case UpdateCardText::Button::skip: return "updateCard.skip";
        case UpdateCardText::Button::later: return "updateCard.later";
        case UpdateCardText::Button::install: return "updateCard.install";
        case UpdateCardText::Button::cancel: return "updateCard.cancel";
    }
    // Reached only by a value outside the four cases above.
    return "updateCard.button";
}
}  // namespace

// The widgets refresh() changes after construction. Plain pointers suffice because Qt's
// parent-child tree owns them.
struct UpdateCardView::Parts {
    QLabel* first = nullptr;
    QLabel* second = nullptr;
    QProgressBar* bar = nullptr;
    QVBoxLayout* buttons = nullptr;  // rows of buttons, right-aligned
    QWidget* buttonRow = nullptr;
};

UpdateCardView::UpdateCardView(UpdateProgressModel& model, UpdateCardActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), parts_(std::make_unique<Parts>()) {
    setObjectName("updateCard");
    // The width is the card's; the height grows when longer button titles (German, French, Russian)
    // need a second row.
    setFixedWidth(static_cast<int>(UpdateCardLayout::kWidth));
    setMinimumHeight(static_cast<int>(UpdateCardLayout::kHeight));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(0);
    auto* title = new QLabel(text::qtx(UpdateCardText::kTitle), this);
    title->setObjectName("updateCard.title");
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPointSizeF(14);
    font.setBold(true);
    title->setFont(font);
    column->addWidget(title);
    column->addSpacing(6);
    // The body quotes the feed, which is not signed: never read it as markup.
    parts_->first = new QLabel(this);
    parts_->first->setObjectName("updateCard.body");
    parts_->first->setTextFormat(Qt::PlainText);
    parts_->first->setWordWrap(true);
    parts_->second = new QLabel(this);
    parts_->second->setTextFormat(Qt::PlainText);
    parts_->second->setWordWrap(true);
    parts_->second->setStyleSheet("color: palette(mid);");
    column->addWidget(parts_->first);
    column->addWidget(parts_->second);
    column->addSpacing(8);
    parts_->bar = new QProgressBar(this);
    parts_->bar->setObjectName("updateCard.progress");
    parts_->bar->setTextVisible(false);
    parts_->bar->setFixedHeight(6);
    column->addWidget(parts_->bar);
    // Takes up spare height, so the button row stays at the bottom when the body is short.
    column->addStretch(1);
    parts_->buttonRow = new QWidget(this);
    parts_->buttons = new QVBoxLayout(parts_->buttonRow);
    parts_->buttons->setContentsMargins(0, 0, 0, 0);
    parts_->buttons->setSpacing(6);
    column->addWidget(parts_->buttonRow);
    // The callback holds a bare `this`; the destructor hands the model a null one so that it is
    // not called on a destroyed card.
    model_.onChange([this] { refresh(); });
    refresh();
}

UpdateCardView::~UpdateCardView() { model_.onChange(nullptr); }

// Runs in full on every reported change: the labels and the bar are updated in place, while the
// buttons are thrown away and built anew, since their number and titles depend on the card.
void UpdateCardView::refresh() {
    const auto body = UpdateCardText::body(model_.card());
    parts_->first->setText(q(body.first));
    parts_->first->setAccessibleName(q(body.first));
    parts_->second->setText(q(body.second));
    // A hidden label takes no room in the column, so a card with one paragraph has no gap below
    // it.
    parts_->second->setVisible(!body.second.empty());
    using Kind = UpdateProgressModel::Progress::Kind;
    const auto& progress = model_.progress();
    parts_->bar->setVisible(progress.kind != Kind::hidden);
    if (progress.kind == Kind::indeterminate) {
        // An empty range turns a QProgressBar into a moving busy indicator.
        parts_->bar->setRange(0, 0);
    } else {
        // The range is set again each time because a busy phase leaves it at 0 to 0. The bar
        // counts in thousandths: 0.4567 becomes 456, and 1.2 is clamped to 1000.
        parts_->bar->setRange(0, 1000);
        parts_->bar->setValue(static_cast<int>(std::clamp(progress.fraction, 0.0, 1.0) * 1000));
    }
    // takeAt() hands over ownership, so each item is deleted here. A row is itself the layout
    // item, but deleting it does not delete its buttons, which belong to buttonRow; they are
    // removed one by one first. The stretch in a row has no widget, hence the check.
    while (auto* item = parts_->buttons->takeAt(0)) {
        if (auto* row = item->layout()) {
            while (auto* inner = row->takeAt(0)) {
                // Deferred, so a button still handling an event is not destroyed under it.
                if (inner->widget()) inner->widget()->deleteLater();
                delete inner;
            }
        }
        delete item;
    }
    std::vector<QWidget*> pieces;
    const auto buttons = UpdateCardText::buttons(model_.card());
    if (model_.is(UpdateProgressModel::CardKind::restarting)) {
        auto* spinner = new QProgressBar(parts_->buttonRow);
        spinner->setRange(0, 0);
        spinner->setFixedSize(60, 6);
        pieces.push_back(spinner);
    }
    for (const auto& item : buttons) {
        auto* button = new QPushButton(q(item.title), parts_->buttonRow);
        button->setObjectName(buttonName(item.button));
        button->setAccessibleName(q(item.title));
        if (item.button == UpdateCardText::Button::skip) button->setFlat(true);
        if (item.button == UpdateCardText::Button::install) button->setDefault(true);
        // Never narrower than its title.
        button->setMinimumWidth(button->sizeHint().width());
        std::function<void()> action = item.button == UpdateCardText::Button::install ? actions_.install
                                       : item.button == UpdateCardText::Button::later ? actions_.later
                                       : item.button == UpdateCardText::Button::skip  ? actions_.skip
                                                                                      : actions_.cancel;
        // The action may close this card: run it after the click has been handled.
        QObject::connect(button, &QPushButton::clicked, this, [action] {
            // The queued call is tied to the application, not to the card: Qt drops calls queued
            // for an object that is destroyed first. The action is captured by value for the same
            // reason.
            QMetaObject::invokeMethod(
                qApp,
                [action] {
                    if (action) action();
                },
                Qt::QueuedConnection);
        });
        pieces.push_back(button);
    }
    // As many as fit on a row, right-aligned; the rest go on further rows.
    const QMargins margins = layout()->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    constexpr int kSpacing = 8;
    QHBoxLayout* row = nullptr;
    int used = 0;
    for (QWidget* piece : pieces) {
        const int needed = piece->minimumWidth() > 0 ? std::max(piece->minimumWidth(), piece->sizeHint().width())
                                                     : piece->sizeHint().width();
        // The first piece always opens a row, even if it is wider than the room. With a room of
        // 300, pieces of 120 and 150 share a row (120 + 8 + 150 = 278); a further 40 would make
        // 326 and starts the next one.
        if (!row || used + kSpacing + needed > room) {
            row = new QHBoxLayout;
            row->setSpacing(kSpacing);
            row->addStretch(1);
            parts_->buttons->addLayout(row);
            used = needed;
        } else {
            used += kSpacing + needed;
        }
        row->addWidget(piece);
    }
    // A window of its own (the floating card) takes the height its rows need.
    layout()->activate();
    // The height is asked for at the current width because the wrapped labels grow taller as the
    // card gets narrower. The layout is activated first so the new rows count.
    const int height = std::max(static_cast<int>(UpdateCardLayout::kHeight), layout()->totalHeightForWidth(width()));
    if (isWindow())
        resize(width(), height);
    else
        setMinimumHeight(height);
}

void QtUpdateCardPresenter::presentFloating(UpdateProgressModel& model, UpdateCardActions actions,
                                            double pillWindowHeight, std::optional<ScreenRect> fieldFrame) {
    if (isShowing()) return;
    auto* panel = new UpdateCardView(model, std::move(actions));
    // Named like the sheet, so the window list and the accessibility tree can tell what it is.
    panel->setWindowTitle(text::qtx(UpdateCardText::kTitle));
    windowkit::exposeAsWindow(*panel);
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAutoFillBackground(true);
    panel->setStyleSheet("#updateCard { border: 1px solid palette(mid); border-radius: 14px; }");
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Placement works with the origin at the bottom left; the toolkit's is at the top left.
        const QRect all = screen->geometry();
        const QRect avail = screen->availableGeometry();
        // The screen's bottom edge in toolkit coordinates, from which every y is flipped. On a
        // 1080 high screen at y 0, an available area at y 30 with height 1010 gets y 1080 - (30 +
        // 1010) = 40.
        const double height = all.y() + all.height();
        const ScreenRect visible{double(avail.x()), height - (avail.y() + avail.height()), double(avail.width()),
                                 double(avail.height())};
        std::optional<ScreenRect> field;
        if (fieldFrame)
            field = ScreenRect{fieldFrame->x, height - fieldFrame->maxY(), fieldFrame->width, fieldFrame->height};
        const auto origin = UpdateCardLayout::floatingOrigin(visible, pillWindowHeight, field);
        // The origin is the card's lower edge, so its height comes off too: origin y 40 and height
        // 200 give a top of 1080 - 40 - 200 = 840. The height is already known, as the
        // constructor's refresh() sized the panel.
        panel->move(static_cast<int>(origin.x), static_cast<int>(height - origin.y - panel->height()));
    }
    // Transparent before it is shown, so the card does not flash at full strength before the fade.
    panel->setWindowOpacity(0);
    panel->show();
    auto* fade = new QPropertyAnimation(panel, "windowOpacity", panel);
    fade->setDuration(220);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    shown_ = panel;
}

void QtUpdateCardPresenter::presentSheet(UpdateProgressModel& model, UpdateCardActions actions) {
    if (isShowing()) return;
    // Only a visible main window becomes the parent and is blocked by the sheet; otherwise the
    // sheet stands alone and blocks nothing.
    QWidget* parent = mainWindow_ && mainWindow_->isVisible() ? mainWindow_.data() : nullptr;
    auto* sheet = new QDialog(parent);
    sheet->setObjectName("updateSheet");
    sheet->setWindowTitle(text::qtx(UpdateCardText::kTitle));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    // Escape or the title bar's close answers the card as its "Later" or "Cancel" would: the
    // updater waits for an answer, and nothing else would ever give it.
    QObject::connect(sheet, &QDialog::finished, sheet, [this, sheet, &model, actions] {
        if (shown_ != sheet) return;  // dismissed by the driver: it has its answer
        // Cleared before the action is queued, so the action finds no sheet still recorded as
        // open.
        shown_ = nullptr;
        const auto button = UpdateCardText::closeButton(model.card());
        // A card without a close button needs no answer, so closing it ends here.
        if (!button) return;
        const auto action = *button == UpdateCardText::Button::later ? actions.later : actions.cancel;
        QMetaObject::invokeMethod(
            qApp,
            [action] {
                if (action) action();
            },
            Qt::QueuedConnection);
    });
    layout->addWidget(new UpdateCardView(model, actions, sheet));
    runtime::bringToFront(*sheet);
    shown_ = sheet;
}

void QtUpdateCardPresenter::dismiss() {
    QPointer<QWidget> shown = shown_;
    // Cleared before close(), which makes the dialog emit finished: its handler then sees another
    // value and does not answer a second time.
    shown_ = nullptr;
    if (!shown) return;
    if (qobject_cast<QDialog*>(shown.data())) {
        shown->close();
        return;
    }
    auto* fade = new QPropertyAnimation(shown.data(), "windowOpacity", shown.data());
    fade->setDuration(200);
    // Starts from the present opacity, so a card dismissed halfway through its fade-in does not
    // jump to full strength first.
    fade->setStartValue(shown->windowOpacity());
    fade->setEndValue(0.0);
    QObject::connect(fade, &QPropertyAnimation::finished, shown.data(), [shown] {
        if (shown) shown->close();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace orvel::updates
