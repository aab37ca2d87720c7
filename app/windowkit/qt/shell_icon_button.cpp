/*
 * Draws an icon button whose hover, press and click area is its rounded ground, or the whole
 * widget without one. hitButton() decides what is inside for clicks and for the hover flag; mouse
 * moves and leaving keep that flag, and painting turns it, with the pressed and enabled states,
 * into opacities.
 */
#include "app/windowkit/qt/shell_icon_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/shell_metrics.h"

namespace orvel::windowkit {

ShellIconButton::ShellIconButton(const QString& icon, std::optional<Ground> ground, std::optional<QColor> tint,
                                 QWidget* parent)
    : QAbstractButton(parent), icon_(icon), ground_(ground), tint_(tint) {
    // Without tracking, moves arrive only while a mouse button is down, and hover would not show.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize ShellIconButton::sizeHint() const {
    if (!ground_) return QSize(16, 16);
    return QSize(static_cast<int>(std::ceil(ground_->width)), static_cast<int>(std::ceil(ground_->height)));
}

QRectF ShellIconButton::groundRect() const {
    if (!ground_) return QRectF(rect());
    // The widget's size is rounded up, so a ground 22.5 wide sits in 23 pixels with 0.25 on each
    // side.
    return QRectF((width() - ground_->width) / 2, (height() - ground_->height) / 2, ground_->width, ground_->height);
}

bool ShellIconButton::hitButton(const QPoint& position) const {
    if (!ground_) return rect().contains(position);
    QPainterPath shape;
    shape.addRoundedRect(groundRect(), ground_->cornerRadius, ground_->cornerRadius);
    // Tests the pixel's centre, not its top left corner, so both sides of the shape are treated
    // alike.
    return shape.contains(QPointF(position) + QPointF(0.5, 0.5));
}

void ShellIconButton::mouseMoveEvent(QMouseEvent* event) {
    const bool inside = hitButton(event->position().toPoint());
    if (inside != hovered_) {
        hovered_ = inside;
        update();
    }
    QAbstractButton::mouseMoveEvent(event);
}

void ShellIconButton::leaveEvent(QEvent* event) {
    // No move event follows once the pointer is outside, so the flag is cleared here.
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ShellIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto look = ShellIconButtonAppearance::look(ground_.has_value(), hovered_, isDown(), isEnabled());
    if (ground_ && look.groundOpacity > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(PaletteColors::primary(palette(), look.groundOpacity));
        painter.drawRoundedRect(groundRect(), ground_->cornerRadius, ground_->cornerRadius);
    }
    QColor color =
        look.labelOpacity ? PaletteColors::primary(palette(), *look.labelOpacity) : PaletteColors::secondary(palette());
    // A tint replaces the look's colour in every state.
    if (tint_) color = *tint_;
    const int size = 14;
    painter.drawPixmap((width() - size) / 2, (height() - size) / 2,
                       shellIconPixmap(icon_, color, size, devicePixelRatioF()));
    if (hasFocus()) drawFocusRing(painter, *this, ground_ ? ground_->cornerRadius : 4);
}

}  // namespace orvel::windowkit
