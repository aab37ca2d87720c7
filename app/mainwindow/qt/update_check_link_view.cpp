/*
 * Shows a shared UpdateCheckLink as a flat button and turns clicks into runCheck(). The link holds
 * the state: when it reports a change, refresh() reads it again and brings the text, the focus
 * handling and the popover into line. The popover is a window of its own, and while it shows, the
 * view filters the application's events. A press elsewhere asks the link to close it, and
 * refresh() takes the window down once the link no longer wants it.
 */
#include "app/mainwindow/qt/update_check_link_view.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWindow>
#include <QVBoxLayout>

#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::mainwindow {

using windowkit::nameControl;
using windowkit::shellFont;

UpdateCheckLinkView::UpdateCheckLinkView(std::shared_ptr<UpdateCheckLink> link, QString shortVersion, QWidget* parent)
    : QPushButton(parent), link_(std::move(link)), shortVersion_(std::move(shortVersion)) {
    setObjectName("sidebar.checkForUpdates");
    setFlat(true);
    windowkit::showFocusWhenFlat(*this);
    setCursor(Qt::PointingHandCursor);
    setFont(shellFont(this, 8.5));
    connect(this, &QPushButton::clicked, this, [this] { link_->runCheck(); });
    // The link is shared and may outlive this view; the callback then finds a null pointer instead
    // of a destroyed widget.
    QPointer<UpdateCheckLinkView> self(this);
    link_->onChange([self] {
        if (self) self->refresh();
    });
    refresh();
}

UpdateCheckLinkView::~UpdateCheckLinkView() {
    qApp->removeEventFilter(this);
    link_->onChange(nullptr);
    // The popover has no parent to delete it, so it is closed here, and WA_DeleteOnClose frees it.
    if (popover_) popover_->close();
}

void UpdateCheckLinkView::refresh() {
    const QString title = QString::fromStdString(link_->title());
    setText(link_->isEnabled() ? title : "◌ " + title);
    // The accessible name leaves out the busy mark that the visible text carries.
    setAccessibleName(title);
    setToolTip(title);
    // A check under way disables the link; the keyboard's focus stays with it.
    focus_.setEnabled(*this, link_->isEnabled());
    // Acts only when the link's wish and the window's presence differ, so repeated refreshes never
    // open a second popover.
    if (link_->showsUpToDatePopover() && !popover_) {
        auto* box = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        windowkit::exposeAsToolTip(*box);
        nameControl(box, "updates.upToDate", text::qtx("You're Up to Date"));
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setAttribute(Qt::WA_DeleteOnClose);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(4);
        auto* heading = new QLabel(text::qtx("You're Up to Date"), box);
        heading->setFont(shellFont(this, 10, QFont::DemiBold));
        column->addWidget(heading);
        column->addWidget(
            new QLabel(QString::fromStdString(UpdateCheckLink::upToDateDetail(shortVersion_.toStdString())), box));
        box->setMaximumWidth(280);
        box->adjustSize();
        const QPoint above = mapToGlobal(QPoint(0, 0));
        // Needs the height settled by adjustSize(). With the link's top at y 700 and a box 60
        // high, the box goes to y 636 and ends 4 pixels above the link.
        box->move(above.x(), above.y() - box->height() - 4);
        box->show();
        popover_ = box;
        qApp->installEventFilter(this);
    } else if (!link_->showsUpToDatePopover() && popover_) {
        qApp->removeEventFilter(this);
        popover_->close();
        // Deletion on close is deferred, so the QPointer would not be null yet; clearing it lets
        // the next refresh() open a new popover.
        popover_ = nullptr;
    }
}

bool UpdateCheckLinkView::eventFilter(QObject* watched, QEvent* event) {
    // Every press reaches its window first: judged once, there.
    if (event->type() == QEvent::MouseButtonPress && popover_) {
        auto* window = qobject_cast<QWindow*>(watched);
        if (window && window != popover_->windowHandle()) link_->closePopover();
    }
    // A click in another application never reaches ours: that the application lost the focus does.
    if (event->type() == QEvent::ApplicationStateChange && popover_ && watched == qApp &&
        static_cast<QApplicationStateChangeEvent*>(event)->applicationState() != Qt::ApplicationActive)
        link_->closePopover();
    // The events are watched, not swallowed: the press that closes the popover still reaches what
    // was pressed.
    return QPushButton::eventFilter(watched, event);
}

}  // namespace orvel::mainwindow
