// The icons every window draws, by name, in one table: each is drawn here in the given colour,
// so nothing is looked up in a desktop theme and every desktop shows the same marks.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace orvel::windowkit {

// Names: "house", "clock", "character.book.closed", "gearshape", "hourglass", "lock.shield",
// "waveform", "leaf", "checkmark", "checkmark.circle.fill", "exclamationmark.triangle.fill",
// "questionmark.circle", "questionmark.circle.fill", "doc.on.doc", "xmark", and the settings
// window's "person.crop.circle", "keyboard", "textformat", "slider.horizontal.3", "chevron.left",
// "globe", "text.book.closed", "line.3.horizontal", "lightbulb.fill", and the section marks "text.cursor",
// "wand.and.stars", "power", "arrow.triangle.2.circlepath", "stethoscope", "paperplane", "externaldrive",
// "doc.text", "eye". An unknown name draws nothing.
QPixmap shellIconPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon shellIcon(const QString& name, const QColor& color, int size);

}  // namespace orvel::windowkit
