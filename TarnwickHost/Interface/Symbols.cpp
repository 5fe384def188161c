/*
 * Paints each symbol from lines, arcs and filled shapes on a grid of 24 units. symbolIcon()
 * collects pixmaps of six sizes from symbolPixmap(), which scales the grid to the size asked for
 * and hands the painter to draw(), where the name picks the shapes. Nothing is kept between calls,
 * so each one paints anew. The helpers leave their pen and brush set on the painter, and some
 * symbols build on that. As with any QPixmap, the GUI application must exist first.
 */
#include "TarnwickHost/Interface/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace tarnwick {

namespace {

// Draws on a 24 × 24 grid.
void drawCheck(QPainter& p, const QColor& color, qreal width) {
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(7, 12.5);
  path.lineTo(10.5, 16);
  path.lineTo(17, 8.5);
  p.drawPath(path);
}

// The mark is placed by fractions of the box, so it fits any size. In the box (2, 3, 20, 18) the
// bar runs from y 9.3 to 15.24 and the dot sits at 18.12, both about 2.2 wide.
void drawTriangle(QPainter& p, const QColor& color, const QRectF& box) {
  QPainterPath path;
  path.moveTo(box.center().x(), box.top());
  path.lineTo(box.right(), box.bottom());
  path.lineTo(box.left(), box.bottom());
  path.closeSubpath();
  p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(color);
  p.drawPath(path);
  const qreal x = box.center().x();
  // The mark in white, or dark on a light triangle (a tray icon on a dark panel).
  const QColor mark = color.lightness() > 160 ? QColor(0x2e, 0x34, 0x36) : QColor(Qt::white);
  p.setPen(QPen(mark, box.width() / 9, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(x, box.top() + box.height() * 0.35), QPointF(x, box.top() + box.height() * 0.68));
  // A point drawn with a round cap becomes a dot as wide as the pen.
  p.drawPoint(QPointF(x, box.top() + box.height() * 0.84));
}

void drawDisplay(QPainter& p, const QColor& color) {
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(2, 3, 20, 14), 2, 2);
  p.drawLine(QPointF(12, 17), QPointF(12, 20.5));
  p.drawLine(QPointF(8, 21), QPointF(16, 21));
}

// Angles are given in degrees, counted anticlockwise from three o'clock; QPainter wants sixteenths
// of a degree, hence the factor 16. From 135 with a span of 90 gives the arcs on the left, from
// -45 those on the right.
void drawArcs(QPainter& p, const QColor& color, const QPointF& centre, int from, int span) {
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  for (qreal r : {4.5, 8.5}) p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), from * 16, span * 16);
}

// Names must match exactly. Branches that set just the outline pen rely on the empty brush of a
// fresh painter; with a brush left over from an earlier symbol their shapes would be filled.
void draw(QPainter& p, const std::string& name, const QColor& color) {
  const QPen outline(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  if (name == "exclamationmark.triangle.fill") {
    drawTriangle(p, color, QRectF(2, 3, 20, 18));
  } else if (name == "checkmark.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    drawCheck(p, Qt::white, 2.4);
  } else if (name == "checkmark") {
    drawCheck(p, color, 3);
  } else if (name == "minus.circle") {
    p.setPen(outline);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(8, 12), QPointF(16, 12));
  } else if (name == "hourglass") {
    p.setPen(outline);
    QPainterPath path;
    // The corners are joined crosswise, so the two slanted sides meet at (12, 12) and form the
    // waist.
    path.moveTo(6, 3);
    path.lineTo(18, 3);
    path.lineTo(6, 21);
    path.lineTo(18, 21);
    path.closeSubpath();
    p.drawPath(path);
  } else if (name == "display") {
    drawDisplay(p, color);
  } else if (name == "display.trianglebadge.exclamationmark") {
    drawDisplay(p, color);
    drawTriangle(p, color, QRectF(12, 10, 12, 11));
  } else if (name == "display.and.arrow.down") {
    drawDisplay(p, color);
    // The arrow uses the pen that drawDisplay() has just set.
    p.drawLine(QPointF(12, 6), QPointF(12, 13));
    p.drawLine(QPointF(9, 10.5), QPointF(12, 13.5));
    p.drawLine(QPointF(15, 10.5), QPointF(12, 13.5));
  } else if (name == "dot.radiowaves.left.and.right") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 12), 2.2, 2.2);
    drawArcs(p, color, QPointF(12, 12), 135, 90);
    drawArcs(p, color, QPointF(12, 12), -45, 90);
  } else if (name == "wifi") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 19), 1.8, 1.8);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    for (qreal r : {6.0, 10.5}) p.drawArc(QRectF(12 - r, 19 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
  } else if (name == "gearshape") {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.save();
    p.translate(12, 12);
    // Eight teeth, 45 degrees apart, are drawn around the origin, which was moved to the centre.
    // restore() must come before the ring, whose coordinates are those of the grid again.
    for (int i = 0; i < 8; ++i) {
      p.drawRoundedRect(QRectF(-1.8, -10.5, 3.6, 5), 1, 1);
      p.rotate(45);
    }
    p.restore();
    // The ring covers radius 4 to 7 and so overlaps the teeth, which start at 5.5; the empty brush
    // leaves the hole in the middle.
    p.setPen(QPen(color, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 5.5, 5.5);
  } else if (name == "hand.raised") {
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap));
    // Four fingers at x 7.5, 10.5, 13.5 and 16.5. The outer two start at y 6 and the inner two at
    // 4, and all run to 13, under the palm that begins at 11.
    for (int i = 0; i < 4; ++i)
      p.drawLine(QPointF(7.5 + 3 * i, 4 + (i == 0 || i == 3 ? 2 : 0)), QPointF(7.5 + 3 * i, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(6, 11, 12.5, 10), 4, 4);
  } else if (name == "ipad.landscape") {
    p.setPen(outline);
    p.drawRoundedRect(QRectF(2, 5, 20, 14), 2.5, 2.5);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QPointF(19.5, 12), 1, 1);
  } else if (name == "network") {
    p.setPen(outline);
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawEllipse(QRectF(8, 3, 8, 18));
    p.drawLine(QPointF(3, 12), QPointF(21, 12));
  } else {
    // An unknown name gives a plain circle rather than an empty picture.
    p.setPen(outline);
    p.drawEllipse(QRectF(5, 5, 14, 14));
  }
}

}  // namespace

QPixmap symbolPixmap(const std::string& name, const QColor& color, int size) {
  constexpr qreal scale = 2;  // sharp on high-density screens
  // Size 16 gives 32 × 32 real pixels. The ratio is set before the painter starts, so painting is
  // in logical units, and the scale 16/24 makes the grid fill the 16.
  QPixmap pixmap(QSize(size, size) * scale);
  pixmap.setDevicePixelRatio(scale);
  // A new pixmap's contents are undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 24.0, size / 24.0);
  draw(painter, name, color);
  return pixmap;
}

QIcon symbolIcon(const std::string& name, const QColor& color) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(symbolPixmap(name, color, size));
  return icon;
}

}  // namespace tarnwick
