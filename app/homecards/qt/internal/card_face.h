// What the card views draw alike: the colour scheme's pick and a card's face, which the hand shows
// tilted and the overlay turns over.
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <string>

#include "app/homecards/home_card_deck.h"

namespace orvel::homecards {

bool cardDarkScheme();
QColor cardColour(QRgb light, QRgb dark);
QString qstr(const std::string& s);

struct CardKindLook {
    QRgb accentLight, accentDark, panelLight, panelDark;
    QString glyph;
};
CardKindLook cardLook(const HomeCardKind& kind);
void drawCardFace(QPainter& p, const HomeCardKind& kind, QRectF r);

}  // namespace orvel::homecards
