// Colours of the shell's surfaces, read from the widget's palette: the fills are the text colour at a
// low opacity, so they suit light and dark palettes alike (Qt 6.4 has no colour-scheme hint; the
// palette's window lightness tells the scheme).
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QWidget>

namespace orvel::windowkit {

struct PaletteColors {
    static QColor primary(const QPalette& palette) { return palette.color(QPalette::WindowText); }
    static QColor primary(const QPalette& palette, double opacity) {
        QColor color = primary(palette);
        color.setAlphaF(static_cast<float>(opacity));
        return color;
    }
    static QColor secondary(const QPalette& palette) { return primary(palette, 0.6); }
    static bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }
    static QColor textBackground(const QPalette& palette) { return palette.color(QPalette::Base); }
    static QColor accent(const QPalette& palette) { return palette.color(QPalette::Highlight); }
};

// A font of the given point size and weight on the widget's base font.
inline QFont shellFont(const QWidget* widget, qreal pointSize, QFont::Weight weight = QFont::Normal) {
    QFont font = widget ? widget->font() : QFont();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

// The ring a focused control the shell draws itself shows (a row, an icon button, a help button):
// the accent colour just inside its edge.
inline void drawFocusRing(QPainter& painter, const QWidget& control, qreal cornerRadius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(PaletteColors::accent(control.palette()), 2));
    painter.drawRoundedRect(QRectF(control.rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    painter.restore();
}

// Names a control for the accessibility tree and for tests.
inline void nameControl(QWidget* widget, const QString& objectName, const QString& accessibleName) {
    widget->setObjectName(objectName);
    widget->setAccessibleName(accessibleName);
}

}  // namespace orvel::windowkit
