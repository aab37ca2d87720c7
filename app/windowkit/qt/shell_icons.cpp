/*
 * Draws the shell's icons from code, by name, in any colour, size and pixel ratio. A lookup table
 * maps each name to a small function that paints with a QPainter; shellIconPixmap() prepares a
 * transparent pixmap, scales the painter so that the 16 unit box fills it, and runs the function
 * found. shellIcon() bundles two such pixmaps into a QIcon. Each drawing gets a fresh painter with
 * no brush, so shapes stay outlines until a drawing sets one, and pen or font changes do not reach
 * the next icon.
 */
#include "app/windowkit/qt/shell_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace orvel::windowkit {

namespace {

// Each drawing works in a 16 x 16 box.
using Drawing = std::function<void(QPainter&, const QColor&)>;

// The width is in box units and scales with the icon: 1.5 becomes about 1.3 pixels at size 14. The
// round cap also turns drawPoint() into a round dot as wide as the pen, which several drawings
// rely on.
QPen line(const QColor& color, qreal width = 1.5) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Built on the first call and kept for the life of the process. Names are matched exactly, and
// each must be unique, since a map keeps one entry per key. Arc angles below are in sixteenths of
// a degree, counterclockwise from three o'clock, hence the factor 16.
const std::map<QString, Drawing>& table() {
    static const std::map<QString, Drawing> drawings = {
        {"house",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             p.drawPolyline(QPolygonF({QPointF(2, 8), QPointF(8, 2.5), QPointF(14, 8)}));
             // The walls start at y 6.5, just under the roof line, which passes x 4 at about 6.2.
             p.drawPolyline(QPolygonF({QPointF(4, 6.5), QPointF(4, 14), QPointF(12, 14), QPointF(12, 6.5)}));
             p.drawLine(QPointF(7, 14), QPointF(7, 10));
             p.drawLine(QPointF(9, 10), QPointF(9, 14));
             p.drawLine(QPointF(7, 10), QPointF(9, 10));
         }},
        {"clock",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             p.drawEllipse(QPointF(8, 8), 6, 6);
             // Both hands are one line bent at the centre, so the joint is rounded.
             p.drawPolyline(QPolygonF({QPointF(8, 4.5), QPointF(8, 8), QPointF(10.5, 9.5)}));
         }},
        // The Shortcuts and Audio tabs' marks.
        {"play.fill",
         [](QPainter& p, const QColor& c) {
             // No pen, so the triangle ends exactly at its points instead of growing by half a
             // line width.
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(13, 8), QPointF(5, 13)}));
         }},
        {"mic",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
             // From 180 degrees over another 180 is the lower half of the ellipse. Its lowest
             // point is (8, 12.5), where the stand begins.
             p.drawArc(QRectF(3, 4.5, 10, 8), 180 * 16, 180 * 16);
             p.drawLine(QPointF(8, 12.5), QPointF(8, 14.5));
         }},
        {"speaker.wave.2",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawPolygon(QPolygonF({QPointF(1.5, 6), QPointF(4, 6), QPointF(7.5, 3), QPointF(7.5, 13), QPointF(4, 10),
                                      QPointF(1.5, 10)}));
             // Both waves run from 60 degrees below the horizontal to 60 above it, and both are
             // centred on y 8 like the speaker.
             p.drawArc(QRectF(6, 5, 5, 6), -60 * 16, 120 * 16);
             p.drawArc(QRectF(6, 2.5, 8.5, 11), -60 * 16, 120 * 16);
         }},
        {"info.circle",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             p.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
             // The dot of the i, 1.3 wide through the round cap.
             p.drawPoint(QPointF(8, 5));
         }},
        {"doc.on.clipboard",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawRoundedRect(QRectF(3, 2.5, 10, 12), 1.5, 1.5);
             // The clip lies across the board's top edge; with no brush that edge stays visible
             // through it.
             p.drawRoundedRect(QRectF(6, 1.5, 4, 2.5), 1, 1);
             p.drawLine(QPointF(5.5, 7.5), QPointF(10.5, 7.5));
             p.drawLine(QPointF(5.5, 10.5), QPointF(10.5, 10.5));
         }},
        {"bubble.left.and.text.bubble.right",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.2));
             p.drawRoundedRect(QRectF(1.5, 2, 8, 6), 2, 2);
             p.drawRoundedRect(QRectF(6.5, 7.5, 8, 6), 2, 2);
             p.drawLine(QPointF(8.5, 10.5), QPointF(12.5, 10.5));
         }},
        {"waveform.badge.mic",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             const qreal heights[] = {3, 7, 10, 5};
             for (int i = 0; i < 4; ++i) {
                 // The bars stand at x 2, 4.2, 6.4 and 8.6 and are centred on y 7, so the 10 high
                 // one runs from 2 to 12. They end left of the small microphone.
                 const qreal x = 2 + i * 2.2;
                 p.drawLine(QPointF(x, 7 - heights[i] / 2), QPointF(x, 7 + heights[i] / 2));
             }
             p.setPen(line(c, 1.1));
             p.drawRoundedRect(QRectF(11, 7.5, 3, 5), 1.5, 1.5);
             p.drawArc(QRectF(10, 10, 5, 4), 180 * 16, 180 * 16);
         }},
        {"character.book.closed",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             p.drawRoundedRect(QRectF(3, 2, 10, 12), 1.5, 1.5);
             p.drawLine(QPointF(5, 2), QPointF(5, 14));
             QFont font = p.font();
             // A pixel size is scaled by the painter like the lines are, so the letter keeps its
             // proportion to the cover at every icon size. A point size would also depend on the
             // device's resolution.
             font.setPixelSize(7);
             font.setBold(true);
             p.setFont(font);
             // The text box starts at the spine, x 5, so the letter is centred on the cover's
             // visible part and not on the whole book.
             p.drawText(QRectF(5, 3, 8, 10), Qt::AlignCenter, "A");
         }},
        {"gearshape",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.6));
             for (int i = 0; i < 8; ++i) {
                 // Saved and restored around each tooth, or the moves and rotations would add up
                 // from one tooth to the next.
                 p.save();
                 p.translate(8, 8);
                 p.rotate(i * 45);
                 // A tooth starts at 4.8 from the centre, inside the ring's stroke (radius 4.5
                 // plus half of 1.6 is 5.3), so no gap shows between them.
                 p.drawLine(QPointF(0, 4.8), QPointF(0, 6.8));
                 p.restore();
             }
             p.drawEllipse(QPointF(8, 8), 4.5, 4.5);
             p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
         }},
        {"hourglass",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             p.drawLine(QPointF(4, 2), QPointF(12, 2));
             p.drawLine(QPointF(4, 14), QPointF(12, 14));
             // The two sides mirror each other about x 8 and meet at the waist, (8, 8).
             p.drawPolyline(QPolygonF({QPointF(5, 2), QPointF(5, 4), QPointF(8, 8), QPointF(5, 12), QPointF(5, 14)}));
             p.drawPolyline(
                 QPolygonF({QPointF(11, 2), QPointF(11, 4), QPointF(8, 8), QPointF(11, 12), QPointF(11, 14)}));
         }},
        {"lock.shield",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             QPainterPath shield;
             shield.moveTo(8, 1.5);
             shield.lineTo(13.5, 3.5);
             shield.cubicTo(13.5, 10, 11, 13, 8, 14.5);
             // The first curve mirrored about x 8, with its control points in reverse order
             // because it runs back up. A change to one side needs the same change to the other.
             shield.cubicTo(5, 13, 2.5, 10, 2.5, 3.5);
             shield.closeSubpath();
             p.drawPath(shield);
             p.drawRect(QRectF(6, 7.5, 4, 3.5));
             // The upper half of the ellipse, whose ends lie at y 7.5, on top of the lock's body.
             p.drawArc(QRectF(6.5, 5, 3, 5), 0, 180 * 16);
         }},
        {"waveform",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             const qreal heights[] = {3, 7, 11, 6, 9, 4};
             for (int i = 0; i < 6; ++i) {
                 // Six bars from x 2.5 to 13.5, which leaves the same margin on both sides.
                 const qreal x = 2.5 + i * 2.2;
                 p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
             }
         }},
        {"leaf",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c));
             QPainterPath leaf;
             leaf.moveTo(3, 13);
             leaf.cubicTo(2, 6, 7, 2, 14, 2);
             // Ends where the first curve began, so the outline is closed without closeSubpath().
             leaf.cubicTo(14, 9, 10, 14, 3, 13);
             p.drawPath(leaf);
             p.drawLine(QPointF(3, 13), QPointF(10, 6));
         }},
        {"checkmark",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 2));
             p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
         }},
        {"checkmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(8, 8), 7, 7);
             // The mark is white whatever colour is asked for, and comes after the disc so that it
             // lies on top.
             p.setPen(line(Qt::white, 1.8));
             p.drawPolyline(QPolygonF({QPointF(4.8, 8.3), QPointF(7, 10.5), QPointF(11.2, 5.8)}));
         }},
        {"exclamationmark.triangle.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(15, 14), QPointF(1, 14)}));
             p.setPen(line(Qt::white, 1.6));
             p.drawLine(QPointF(8, 6), QPointF(8, 9.5));
             // The pen's round cap makes this the mark's dot, 1.6 wide.
             p.drawPoint(QPointF(8, 12));
         }},
        {"questionmark.circle",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             QFont font = p.font();
             font.setPixelSize(9);
             font.setBold(true);
             p.setFont(font);
             // Centred in the whole box, and so on the circle's centre.
             p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "?");
         }},
        {"questionmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(8, 8), 7, 7);
             // Text takes only its colour from the pen, so the width and caps of line() are not
             // needed here.
             p.setPen(Qt::white);
             QFont font = p.font();
             font.setPixelSize(9);
             font.setBold(true);
             p.setFont(font);
             p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, "?");
         }},
        {"doc.on.doc",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawRoundedRect(QRectF(2.5, 4.5, 8, 10), 1.5, 1.5);
             // Only the top and right edges of the sheet behind, since the front one would cover
             // the rest.
             p.drawPolyline(QPolygonF({QPointF(5.5, 2.5), QPointF(13.5, 2.5), QPointF(13.5, 12)}));
         }},
        {"pin",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             p.drawRoundedRect(QRectF(5.5, 2, 5, 6), 1, 1);
             p.drawLine(QPointF(3.5, 8.5), QPointF(12.5, 8.5));
             p.drawLine(QPointF(8, 8.5), QPointF(8, 14.5));
         }},
        {"pin.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             // The brush is the one difference from the outlined pin; keep the shapes of the two
             // equal, or the mark would jump when one replaces the other.
             p.setBrush(c);
             p.drawRoundedRect(QRectF(5.5, 2, 5, 6), 1, 1);
             p.drawLine(QPointF(3.5, 8.5), QPointF(12.5, 8.5));
             p.drawLine(QPointF(8, 8.5), QPointF(8, 14.5));
         }},
        {"xmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             // Clear mode erases what the pen covers, so the cross is a hole that shows whatever
             // lies behind the icon. The pen's colour no longer matters, only its width. This
             // needs a pixmap with an alpha channel.
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             p.setPen(line(c, 1.5));
             p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
             p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
         }},
        {"magnifyingglass",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.5));
             p.drawEllipse(QPointF(7, 7), 4.5, 4.5);
             // The handle starts at the rim: at 45 degrees a radius of 4.5 around (7, 7) reaches
             // about 10.2 on both axes.
             p.drawLine(QPointF(10.3, 10.3), QPointF(14, 14));
         }},
        {"arrow.clockwise",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.5));
             // Starts at 60 degrees and turns 300, ending at three o'clock, so the gap is the
             // upper right sixth. The arrowhead sits at the starting end, near (10.8, 3.2).
             p.drawArc(QRectF(2.5, 2.5, 11, 11), 60 * 16, 300 * 16);
             p.drawPolyline(QPolygonF({QPointF(9.5, 1.5), QPointF(11.2, 3.4), QPointF(9, 5)}));
         }},
        {"arrow.right",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.5));
             p.drawLine(QPointF(2.5, 8), QPointF(13.5, 8));
             p.drawPolyline(QPolygonF({QPointF(9.5, 4), QPointF(13.5, 8), QPointF(9.5, 12)}));
         }},
        {"waveform.badge.plus",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             const qreal heights[] = {3, 7, 10, 6, 3};
             // The last bar, at x 10.3, is short and ends at y 9.5, above the plus sign's crossbar
             // at y 12.
             for (int i = 0; i < 5; ++i)
                 p.drawLine(QPointF(1.5 + i * 2.2, 8 - heights[i] / 2), QPointF(1.5 + i * 2.2, 8 + heights[i] / 2));
             p.drawLine(QPointF(12.5, 9.5), QPointF(12.5, 14.5));
             p.drawLine(QPointF(10, 12), QPointF(15, 12));
         }},
        {"plus",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.6));
             p.drawLine(QPointF(8, 3), QPointF(8, 13));
             p.drawLine(QPointF(3, 8), QPointF(13, 8));
         }},
        {"trash",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawLine(QPointF(2.5, 4), QPointF(13.5, 4));
             p.drawPolyline(QPolygonF({QPointF(6, 4), QPointF(6.5, 2.5), QPointF(9.5, 2.5), QPointF(10, 4)}));
             // Open at the top, where the lid's line at y 4 closes it.
             p.drawPolyline(QPolygonF({QPointF(4, 4), QPointF(5, 14), QPointF(11, 14), QPointF(12, 4)}));
             p.drawLine(QPointF(7, 6.5), QPointF(7, 11.5));
             p.drawLine(QPointF(9, 6.5), QPointF(9, 11.5));
         }},
        {"xmark",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.6));
             p.drawLine(QPointF(4, 4), QPointF(12, 12));
             p.drawLine(QPointF(12, 4), QPointF(4, 12));
         }},
        {"person.crop.circle",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             p.drawEllipse(QPointF(8, 6.5), 2.3, 2.3);
             // From 30 to 150 degrees is the top of the ellipse: the shoulders, highest at y 10,
             // below the head, which ends at 8.8.
             p.drawArc(QRectF(4, 10, 8, 6), 30 * 16, 120 * 16);
         }},
        {"keyboard",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawRoundedRect(QRectF(1.5, 4, 13, 8.5), 1.5, 1.5);
             // Four keys as dots at x 4, 6.7, 9.4 and 12.1.
             for (int i = 0; i < 4; ++i) p.drawPoint(QPointF(4 + i * 2.7, 6.8));
             p.drawLine(QPointF(5, 9.8), QPointF(11, 9.8));
         }},
        {"textformat",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             p.drawLine(QPointF(2.5, 3), QPointF(13.5, 3));
             p.drawLine(QPointF(8, 3), QPointF(8, 13.5));
             p.drawLine(QPointF(6, 13.5), QPointF(10, 13.5));
         }},
        // The Text and General tabs' section marks.
        {"text.cursor",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
             p.drawLine(QPointF(5.5, 2.5), QPointF(10.5, 2.5));
             p.drawLine(QPointF(5.5, 13.5), QPointF(10.5, 13.5));
         }},
        {"wand.and.stars",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.5));
             p.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
             // A thinner pen for the sparks than for the wand.
             p.setPen(line(c, 1.1));
             p.drawLine(QPointF(12, 1.5), QPointF(12, 5.5));
             p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
             p.drawLine(QPointF(13.5, 8.5), QPointF(13.5, 11.5));
             p.drawLine(QPointF(12, 10), QPointF(15, 10));
         }},
        {"power",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             // From 120 degrees over 300 ends at 60, which leaves a gap of 60 degrees at the top
             // for the upright line.
             p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
             p.drawLine(QPointF(8, 1.5), QPointF(8, 8));
         }},
        {"arrow.triangle.2.circlepath",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
             // The first arc turned by half a circle; gaps of 30 degrees remain at the left and
             // the right. The second arrowhead is likewise the first turned about (8, 8), so each
             // point (x, y) becomes (16 - x, 16 - y).
             p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 150 * 16);
             p.drawPolyline(QPolygonF({QPointF(10.5, 3), QPointF(13, 4.8), QPointF(14, 2)}));
             p.drawPolyline(QPolygonF({QPointF(5.5, 13), QPointF(3, 11.2), QPointF(2, 14)}));
         }},
        {"stethoscope",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawArc(QRectF(2.5, 1.5, 7, 8), 180 * 16, 180 * 16);
             // Joins the lowest point of the upper arc, (6, 9.5), to the left end of the lower one
             // at (6, 10.5), running slightly past it.
             p.drawLine(QPointF(6, 9.5), QPointF(6, 11));
             p.drawArc(QRectF(6, 7, 7, 7), 180 * 16, 180 * 16);
             p.drawEllipse(QPointF(12.5, 6), 1.5, 1.5);
         }},
        {"paperplane",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawPolygon(QPolygonF({QPointF(1.5, 7), QPointF(14.5, 2), QPointF(10, 14.5), QPointF(7.5, 8.5)}));
             // The fold, from the inner corner to the nose.
             p.drawLine(QPointF(7.5, 8.5), QPointF(14.5, 2));
         }},
        {"externaldrive",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             p.drawRoundedRect(QRectF(1.5, 5, 13, 7), 1.5, 1.5);
             p.drawPoint(QPointF(11.5, 8.5));
         }},
        {"doc.text",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             // The top right corner is cut off between (10, 1.5) and (12.5, 4).
             p.drawPolygon(QPolygonF(
                 {QPointF(3.5, 1.5), QPointF(10, 1.5), QPointF(12.5, 4), QPointF(12.5, 14.5), QPointF(3.5, 14.5)}));
             for (int i = 0; i < 3; ++i) p.drawLine(QPointF(5.5, 6.5 + i * 2.5), QPointF(10.5, 6.5 + i * 2.5));
         }},
        {"eye",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             QPainterPath outline;
             outline.moveTo(1.5, 8);
             // A quadratic curve goes only halfway towards its control point: with ends at y 8 and
             // the control at 1 the lid peaks at 4.5, and the lower one at 11.5. That leaves room
             // for the iris of radius 2.2.
             outline.quadTo(8, 1, 14.5, 8);
             outline.quadTo(8, 15, 1.5, 8);
             p.drawPath(outline);
             p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
         }},
        {"slider.horizontal.3",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             const qreal knobs[] = {10, 5, 9};
             for (int i = 0; i < 3; ++i) {
                 // Tracks at y 3.5, 8 and 12.5, each with its knob at the matching x. The knobs
                 // are unfilled, so the track shows through them.
                 const qreal y = 3.5 + i * 4.5;
                 p.drawLine(QPointF(2, y), QPointF(14, y));
                 p.drawEllipse(QPointF(knobs[i], y), 1.4, 1.4);
             }
         }},
        {"chevron.left",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.8));
             p.drawPolyline(QPolygonF({QPointF(10.5, 2.5), QPointF(5, 8), QPointF(10.5, 13.5)}));
         }},
        {"globe",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.2));
             p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
             // A narrow ellipse as high as the globe stands for a meridian.
             p.drawEllipse(QPointF(8, 8), 2.8, 6.5);
             p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
         }},
        {"text.book.closed",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.3));
             // The same cover and spine as character.book.closed, with lines of text in place of
             // the letter.
             p.drawRoundedRect(QRectF(3, 2, 10, 12), 1.5, 1.5);
             p.drawLine(QPointF(5, 2), QPointF(5, 14));
             p.drawLine(QPointF(7, 5.5), QPointF(11, 5.5));
             p.drawLine(QPointF(7, 8), QPointF(11, 8));
         }},
        {"line.3.horizontal",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.4));
             for (int i = 0; i < 3; ++i) p.drawLine(QPointF(2.5, 4.5 + i * 3.5), QPointF(13.5, 4.5 + i * 3.5));
         }},
        {"lightbulb.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             p.drawEllipse(QPointF(8, 6.5), 4.5, 4.5);
             // Overlaps the bulb, which reaches down to y 11, so the two read as one shape. The
             // base below starts at 13, half a unit under this part.
             p.drawRect(QRectF(6, 9.5, 4, 3));
             p.drawRoundedRect(QRectF(6.3, 13, 3.4, 1.6), 0.8, 0.8);
         }},
    };
    return drawings;
}

}  // namespace

// The pixmap has size times ratio device pixels, 28 for size 14 at ratio 2, but measures 14 in
// logical units. An unknown name gives a fully transparent pixmap of the same size, so a caller's
// layout does not change.
QPixmap shellIconPixmap(const QString& name, const QColor& color, int size, qreal ratio) {
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, and it must be filled before a painter opens on it.
    pixmap.fill(Qt::transparent);
    const auto found = table().find(name);
    if (found == table().end()) return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter already accounts for the pixel ratio, so only the logical size counts here: 14 /
    // 16 makes one box unit 0.875 logical pixels.
    painter.scale(size / 16.0, size / 16.0);
    found->second(painter, color);
    return pixmap;
}

// Holds the drawing at ratios 1 and 2, so Qt can pick the sharper one on a dense screen instead of
// enlarging the small one. The colour is fixed when the icon is made, so a palette change needs a
// new icon.
QIcon shellIcon(const QString& name, const QColor& color, int size) {
    QIcon icon;
    icon.addPixmap(shellIconPixmap(name, color, size, 1.0));
    icon.addPixmap(shellIconPixmap(name, color, size, 2.0));
    return icon;
}

}  // namespace orvel::windowkit
