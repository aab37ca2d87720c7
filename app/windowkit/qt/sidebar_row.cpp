/*
 * Paints a clickable sidebar row in layers: fill, icon, title, then the focus ring, which so lies
 * over the rest. QAbstractButton handles clicks and keeps the checked state that picks the fill;
 * the row does not make itself checkable, so its owner must do that before it can show as
 * selected. Colours are read from the palette at each paint.
 */
#include "app/windowkit/qt/sidebar_row.h"

#include <QEnterEvent>
#include <QPainter>

#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/shell_metrics.h"

namespace orvel::windowkit {

SidebarRow::SidebarRow(const QString& icon, const QString& title, int leadingPadding, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), leading_(leadingPadding) {
    // No tool tip: the row shows its title, and a screen reader read it a second time as the
    // row's description.
    setText(title);
    setFixedHeight(SidebarMetrics::rowHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

QSize SidebarRow::sizeHint() const { return QSize(190, SidebarMetrics::rowHeight); }

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // Checked gives 0.08 with or without the pointer, hover alone 0.04; otherwise 0 draws no
    // rectangle.
    if (const double fill = SidebarMetrics::rowFill(isChecked(), underMouse()); fill > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(PaletteColors::primary(pal, fill));
        painter.drawRoundedRect(rect(), SidebarMetrics::rowCornerRadius, SidebarMetrics::rowCornerRadius);
    }
    const int icon = SidebarMetrics::iconSize;
    painter.drawPixmap(leading_, (height() - icon) / 2,
                       shellIconPixmap(icon_, PaletteColors::primary(pal), icon, devicePixelRatioF()));
    painter.setPen(PaletteColors::primary(pal));
    painter.setFont(shellFont(this, 10));
    // With a leading inset of 11 the title starts at 11 + 14 + 12 = 37.
    painter.drawText(QRect(leading_ + icon + 12, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) drawFocusRing(painter, *this, SidebarMetrics::rowCornerRadius);
}

void SidebarRow::enterEvent(QEnterEvent* event) {
    // Queues a repaint, in which underMouse() decides the hover fill.
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace orvel::windowkit
