/*
 * Draws a tool bar picture in code on a transparent square pixmap and returns it as an icon.
 * Shapes are laid out on a 22-unit grid that the painter scales to the requested size. Two local
 * helpers, for a sheet of paper and a round badge, share that painter with the switch, so pen and
 * brush carry over from one step to the next.
 */
#include "ui/PaintedIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tonmeld {

QIcon PaintedIcon(TGlyph glyph, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The floating divisor matters: size 16 gives about 0.73, where integer division would give 0.
  p.scale(size / 22.0, size / 22.0);
  const QColor paper(250, 250, 250), edge(90, 100, 115), green(40, 150, 60), red(200, 50, 45);
  auto page = [&](qreal x, qreal y) {
    QPainterPath path;
    path.moveTo(x, y);
    path.lineTo(x + 9, y);
    path.lineTo(x + 13, y + 4);
    path.lineTo(x + 13, y + 17);
    path.lineTo(x, y + 17);
    path.closeSubpath();
    p.setPen(QPen(edge, 1));
    p.setBrush(paper);
    p.drawPath(path);
    p.drawLine(QPointF(x + 3, y + 7), QPointF(x + 10, y + 7));
    p.drawLine(QPointF(x + 3, y + 10), QPointF(x + 10, y + 10));
  };
  // Must come after the picture it marks, since it paints over the lower right corner: the circle
  // spans 11 to 21 both ways, while a page at (2, 1) ends at (15, 18).
  auto badge = [&](const QColor& colour, bool plus) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(11, 11, 10, 10));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(13.5, 16), QPointF(18.5, 16));
    if (plus) p.drawLine(QPointF(16, 13.5), QPointF(16, 18.5));
  };
  switch (glyph) {
    case TGlyph::AddFile:
      page(2, 1);
      badge(green, true);
      break;
    case TGlyph::AddFolder: {
      p.setPen(QPen(QColor(150, 110, 30), 1));
      p.setBrush(QColor(240, 200, 90));
      QPainterPath folder;
      folder.moveTo(1, 5);
      folder.lineTo(7, 5);
      folder.lineTo(9, 7);
      folder.lineTo(18, 7);
      folder.lineTo(18, 18);
      folder.lineTo(1, 18);
      folder.closeSubpath();
      p.drawPath(folder);
      badge(green, true);
      break;
    }
    case TGlyph::Remove:
      page(2, 1);
      badge(red, false);
      break;
    case TGlyph::Clear:
      p.setPen(QPen(red, 3, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(5, 5), QPointF(17, 17));
      p.drawLine(QPointF(17, 5), QPointF(5, 17));
      break;
    case TGlyph::Convert: {
      page(1, 2);
      // The page leaves its grey pen set, which would outline the arrow.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(40, 110, 200));
      QPainterPath arrow;
      arrow.moveTo(12, 8);
      arrow.lineTo(16, 8);
      arrow.lineTo(16, 5);
      arrow.lineTo(21, 11);
      arrow.lineTo(16, 17);
      arrow.lineTo(16, 14);
      arrow.lineTo(12, 14);
      arrow.closeSubpath();
      p.drawPath(arrow);
      break;
    }
  }
  return QIcon(pixmap);
}

}  // namespace tonmeld
