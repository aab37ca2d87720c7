/*
 * Connects the question-mark buttons and the single explanation window to the coordinator, which
 * decides what is shown. The buttons report hover and clicks, the explanation reports hover, and
 * the group's application filter reports Escape, mouse presses and deactivation. Each change the
 * coordinator announces runs sync(), which repaints the buttons and closes or opens the window to
 * match shown(). The buttons keep a plain reference to their group, so the group has to outlive
 * them; the group holds them through QPointer, so a button may go first.
 */
#include "app/windowkit/qt/info_popover_view.h"

#include <QApplication>

#include <algorithm>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::windowkit {

namespace {

// The explanation: a title and a paragraph, at most 256 points wide, in a frameless window that
// never takes the focus; it reports the pointer entering and leaving it. Both texts wrap; the window
// is as wide as the wider of the two needs on one line, within that bound, and as high as both
// wrapped at that width.
class InfoPopoverContent final : public QWidget {
public:
    // The padding counts inside the maximum: 256 - 2 * 12 leaves at most 232 for the text.
    static constexpr int kMaxWidth = 256, kPadding = 12;

    InfoPopoverContent(const QString& title, const QString& message, std::function<void(bool)> onHover)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), onHover_(std::move(onHover)) {
        exposeAsToolTip(*this);
        nameControl(this, "popover", title);
        setAttribute(Qt::WA_ShowWithoutActivating);
        // close() also deletes the window, so the group only ever closes it.
        setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
        column->setSpacing(4);
        // Keeps the window at the layout's size hint, which follows from the fixed label sizes set
        // below: labels 150 wide give a window 174 wide.
        column->setSizeConstraint(QLayout::SetFixedSize);
        auto* heading = new QLabel(title, this);
        heading->setWordWrap(true);
        heading->setFont(shellFont(this, 9, QFont::DemiBold));
        nameControl(heading, "popover.title", title);
        column->addWidget(heading);
        // Only the label shows the glued text; the accessible name below gets the message as it
        // was passed in.
        auto* body = new QLabel(QString::fromStdString(PopoverOrphanGuard::glued(message.toStdString())), this);
        body->setWordWrap(true);
        body->setFont(shellFont(this, 9));
        nameControl(body, "popover.message", message);
        column->addWidget(body);
        // One width for both, so each wraps where the other does; each as high as its text there.
        const auto lineWidth = [](QLabel* label) { return label->fontMetrics().horizontalAdvance(label->text()) + 2; };
        // With line widths of 90 and 150 both labels become 150 wide and stay on one line; with 90
        // and 400 both become 232 and the longer one wraps.
        const int width = std::min(kMaxWidth - 2 * kPadding, std::max(lineWidth(heading), lineWidth(body)));
        for (QLabel* label : {heading, body}) {
            label->setFixedWidth(width);
            // The height has to be asked for at the final width, since it depends on where the
            // text wraps.
            label->setFixedHeight(label->heightForWidth(width));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(PaletteColors::primary(palette(), 0.15));
        painter.setBrush(palette().color(QPalette::Window));
        // The half-point inset centres the one-wide outline inside the widget, so its outer half
        // is not cut off at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    void enterEvent(QEnterEvent*) override { onHover_(true); }
    void leaveEvent(QEvent*) override { onHover_(false); }

private:
    std::function<void(bool)> onHover_;
};

}  // namespace

// Registers itself with the group under `id`, the same key the coordinator uses in shown() and
// isPinned(), so ids must be unique within a group.
InfoPopoverButton::InfoPopoverButton(InfoPopoverGroup& group, const std::string& id, const QString& title,
                                     const QString& message, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), group_(group), id_(id), title_(title), message_(message) {
    nameControl(this, "help." + QString::fromStdString(id), accessibleName);
    setFixedSize(22, 22);
    setCursor(Qt::PointingHandCursor);
    // clicked also comes from Space on the focused button, so the keyboard takes the same path as
    // the mouse.
    connect(this, &QAbstractButton::clicked, this, [this] { group_.coordinator().buttonClicked(id_); });
    group_.add(this);
}

// Pinned wins over hovering for both colour and icon. The pinned state is read afresh from the
// coordinator at each paint, so a change shows only because sync() calls update() on the buttons.
void InfoPopoverButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pinned = group_.coordinator().isPinned(id_);
    const QColor color = pinned ? PaletteColors::accent(palette())
                                : (hovering_ ? PaletteColors::primary(palette()) : PaletteColors::secondary(palette()));
    const int size = 15;
    // The icon is centred with whole-number division: (22 - 15) / 2 puts it 3 from the left and
    // top.
    painter.drawPixmap(
        (width() - size) / 2, (height() - size) / 2,
        shellIconPixmap(pinned ? "questionmark.circle.fill" : "questionmark.circle", color, size, devicePixelRatioF()));
    if (hasFocus()) drawFocusRing(painter, *this, height() / 2.0);
}

void InfoPopoverButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    group_.coordinator().buttonHover(id_, true);
    QAbstractButton::enterEvent(event);
}

// Only reports that the pointer left; whether the explanation closes is up to the coordinator,
// which also hears when the pointer enters the explanation itself.
void InfoPopoverButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    group_.coordinator().buttonHover(id_, false);
    QAbstractButton::leaveEvent(event);
}

// The last argument to make() puts the application filter on and returns the function that takes
// it off again. That function holds the group through QPointer, so it does nothing if it runs
// after the group is gone.
InfoPopoverGroup::InfoPopoverGroup(runtime::Executor& main, QObject* parent) : QObject(parent) {
    coordinator_ = InfoPopoverCoordinator::make(main, InfoPopoverCoordinator::kOpenDelay,
                                                InfoPopoverCoordinator::kCloseDelay, [this] {
                                                    qApp->installEventFilter(this);
                                                    QPointer<InfoPopoverGroup> self(this);
                                                    return std::function<void()>([self] {
                                                        if (self) qApp->removeEventFilter(self);
                                                    });
                                                });
    coordinator_->onChange([this] { sync(); });
}

// The change callback captures a plain `this`, so it is cleared first: nothing below can lead back
// into sync(). The explanation has no parent widget and would otherwise stay on screen after its
// page.
InfoPopoverGroup::~InfoPopoverGroup() {
    coordinator_->onChange(nullptr);
    if (popover_) popover_->close();
    qApp->removeEventFilter(this);
}

// A second button with the same id takes the place of the first in the map.
void InfoPopoverGroup::add(InfoPopoverButton* button) { buttons_[button->helpID()] = button; }

// Makes the window match shown(). Going from one id to another closes the old window and opens the
// new one in the same call; if the id is unchanged, as when an open explanation becomes pinned,
// the window stays as it is.
void InfoPopoverGroup::sync() {
    for (auto& [id, button] : buttons_)
        if (button) button->update();
    const auto& shown = coordinator_->shown();
    if (popover_ && (!shown || *shown != popoverID_)) {
        popover_->close();
        // Cleared by hand because close() defers the deletion: the QPointer would still be set at
        // the test below and the next explanation would not open.
        popover_ = nullptr;
    }
    if (!shown || popover_) return;
    const auto found = buttons_.find(*shown);
    // With no live button for the id, or its window hidden, nothing opens; popover_ stays null, so
    // the next change tries again.
    if (found == buttons_.end() || !found->second || !found->second->window()->isVisible()) return;
    InfoPopoverButton* button = found->second;
    // Held weakly, so the explanation neither keeps the coordinator alive nor calls it once it is
    // gone.
    std::weak_ptr<InfoPopoverCoordinator> weak = coordinator_;
    auto* content = new InfoPopoverContent(button->title(), button->message(), [weak](bool inside) {
        if (auto coordinator = weak.lock()) coordinator->popoverHover(inside);
    });
    // The size has to be settled before the move, which needs the height: for a content 80 high
    // and an anchor at y 311 the top goes to 271.
    content->adjustSize();
    // To the right of the button, vertically centred on it.
    const QPoint anchor = button->mapToGlobal(QPoint(button->width() + 4, button->height() / 2));
    content->move(anchor.x(), anchor.y() - content->height() / 2);
    content->show();
    popover_ = content;
    popoverID_ = *shown;
}

// Tests the point against every visible button of the group, not just the one whose explanation is
// open. Buttons on a hidden page are skipped, as their old place may now hold something else.
bool InfoPopoverGroup::onHelpButton(const QPoint& globalPosition) const {
    for (const auto& [id, button] : buttons_) {
        if (!button || !button->isVisible()) continue;
        if (button->rect().contains(button->mapFromGlobal(globalPosition))) return true;
    }
    return false;
}

// Only an Escape that the coordinator says it used is swallowed; mouse presses and deactivation
// are reported and then go on to their targets.
bool InfoPopoverGroup::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && coordinator_->escapePressed()) return true;
            break;
        }
        case QEvent::MouseButtonPress: {
            // Every press reaches its window first, then the widget under it: judge it once, there.
            auto* window = qobject_cast<QWindow*>(watched);
            if (!window) break;
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The explanation is a top-level window with its own QWindow, so comparing handles is
            // enough to tell a press inside it.
            const bool insidePopover = popover_ && popover_->windowHandle() == window;
            coordinator_->mousePressed(insidePopover, onHelpButton(mouse->globalPosition().toPoint()));
            break;
        }
        case QEvent::ApplicationDeactivate:
            // An application filter sees the events of every object, so only the one addressed to
            // the application itself counts.
            if (watched == qApp) coordinator_->applicationResignedActive();
            break;
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace orvel::windowkit
