/*
 * Draws a sidebar row by hand on top of QAbstractButton, which supplies the clicks, the checked
 * state and the title. The constructor fixes the icon name and the left inset; each paint reads
 * the checked, hover and focus state afresh, so no look is cached. Enter and leave ask for that
 * repaint.
 */
#include "app/windowkit/qt/shell_sidebar_row.h"

#include <QEnterEvent>
#include <QPainter>

#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/shell_metrics.h"

namespace orvel::windowkit {

ShellSidebarRow::ShellSidebarRow(const QString& icon, const QString& title, int leadingPadding, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), leading_(leadingPadding) {
    // No tool tip: the row shows its title, and a screen reader read it a second time as the
    // row's description.
    setText(title);
    setFixedHeight(ShellSidebarMetrics::rowHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Tab reaches the row, but a click leaves the keyboard's focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

QSize ShellSidebarRow::sizeHint() const { return QSize(190, ShellSidebarMetrics::rowHeight); }

void ShellSidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // A fill of 0 skips the rectangle, so the ground behind the row stays as it is.
    if (const double fill = ShellSidebarMetrics::rowFill(isChecked(), underMouse()); fill > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellColors::primary(pal, fill));
        painter.drawRoundedRect(rect(), ShellSidebarMetrics::rowCornerRadius, ShellSidebarMetrics::rowCornerRadius);
    }
    const int icon = ShellSidebarMetrics::iconSize;
    painter.drawPixmap(leading_, (height() - icon) / 2,
                       shellIconPixmap(icon_, ShellColors::primary(pal), icon, devicePixelRatioF()));
    // Needed after the fill, which sets NoPen: text drawn without a pen does not appear.
    painter.setPen(ShellColors::primary(pal));
    painter.setFont(shellFont(this, 10));
    painter.drawText(QRect(leading_ + icon + 12, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) drawFocusRing(painter, *this, ShellSidebarMetrics::rowCornerRadius);
}

void ShellSidebarRow::enterEvent(QEnterEvent* event) {
    update();
    QAbstractButton::enterEvent(event);
}

void ShellSidebarRow::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace orvel::windowkit
