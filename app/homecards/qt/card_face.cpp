/*
 * Paints the front of a card from its kind alone, with colours picked for the light or dark scheme
 * at the moment of painting. drawCardFace() takes glyph and colours from cardLook() and lays
 * everything out relative to the given rectangle, so the caller places and tilts the card through
 * the painter's transform.
 */
#include "app/homecards/qt/internal/card_face.h"

#include <QApplication>
#include <QFont>
#include <QPainterPath>
#include <QPalette>

#include "app/homecards/card_layouts.h"

namespace orvel::homecards {

// Judges by the window background: a lightness under 128 of 255 counts as dark. Asked anew each
// time, so a palette change shows at the next paint.
bool cardDarkScheme() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }
QColor cardColour(QRgb light, QRgb dark) { return QColor::fromRgb(cardDarkScheme() ? dark : light); }
QString qstr(const std::string& s) { return QString::fromStdString(s); }

CardKindLook cardLook(const HomeCardKind& kind) {
    switch (kind.kase) {
        case HomeCardKind::Case::milestone: return {0xA87400, 0xF0C463, 0xFBF1D6, 0x45381A, QString::fromUtf8("★")};
        case HomeCardKind::Case::questions: return {0x128A5F, 0x6FD6AB, 0xDCF3EA, 0x17382C, "?"};
        case HomeCardKind::Case::bugReport: return {0xC2502A, 0xFF9F7A, 0xFBE6DC, 0x4A2A1E, QString::fromUtf8("🐞")};
    }
    return {};
}

void drawCardFace(QPainter& p, const HomeCardKind& kind, QRectF r) {
    const CardKindLook k = cardLook(kind);
    QPainterPath card;
    card.addRoundedRect(r, HomeCardMetrics::kCornerRadius, HomeCardMetrics::kCornerRadius);
    p.fillPath(card, cardColour(0xFBFAF7, 0x302E2C));
    p.setPen(QPen(cardDarkScheme() ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 26), 1));
    p.drawPath(card);
    QPainterPath panel;
    panel.addRoundedRect(r.adjusted(7, 7, -7, -7), 9, 9);
    p.fillPath(panel, cardColour(k.panelLight, k.panelDark));
    QFont title = QApplication::font();
    title.setPixelSize(14);
    title.setWeight(QFont::DemiBold);
    p.setFont(title);
    p.setPen(cardColour(0x1D1D1F, 0xF5F5F7));
    // The title takes top + 41 to top + 75; the icon box starts 10 below, at top + 85, and follows
    // if this box changes.
    const QRectF titleBox(r.center().x() - 56, r.top() + 41, 112, 34);
    p.drawText(titleBox, Qt::AlignCenter | Qt::TextWordWrap, qstr(HomeCardText::title(kind)));
    QFont icon = QApplication::font();
    icon.setPixelSize(34);
    p.setFont(icon);
    p.setPen(cardColour(k.accentLight, k.accentDark));
    p.drawText(QRectF(r.center().x() - 23, titleBox.bottom() + 10, 46, 46), Qt::AlignCenter, k.glyph);
    if (kind.kase == HomeCardKind::Case::milestone) {
        QFont mark = QApplication::font();
        mark.setPixelSize(11);
        mark.setBold(true);
        p.setFont(mark);
        p.drawText(QRectF(r.left() + 14, r.top() + 13, 14, 14), Qt::AlignLeft | Qt::AlignTop, k.glyph);
        p.save();
        // Moves the origin to the mark's centre so that it turns in place. The box ends 14 from
        // the right and 13 from the bottom, mirroring the upright mark at the top left.
        p.translate(r.right() - 14 - 7, r.bottom() - 13 - 7);
        p.rotate(180);
        p.drawText(QRectF(-7, -7, 14, 14), Qt::AlignCenter, k.glyph);
        p.restore();
    }
}

}  // namespace orvel::homecards
