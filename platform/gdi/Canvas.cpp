/*
 * Draws lines, shapes, text and bitmaps on a platform bitmap with Qt's painter. Each drawing call
 * ends in Paint, which opens a painter over the pixels and handles the 8-bit formats; PaintPen and
 * PaintFill sit in between and set up the current pen or brush. Coordinates pass through the
 * transforms of the canvas's device context, the pixel map for outlines and the area map for
 * filled boxes. Shapes with both are filled first, so that the outline stays on top.
 */
#include "platform/gdi/Canvas.h"

#include <cstring>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include "platform/gdi/Bitmap.h"

namespace rastova::gdi {
namespace {

QColor QtColor(TColor color) {
  // Red sits in the low byte, so 0x0000FF becomes QColor(255, 0, 0). The top byte is ignored,
  // which makes clNone draw as white.
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

TColor PlatformColor(QRgb rgb) {
  // The top byte stays 0, so the colour of a real pixel can never equal clInvalid.
  return static_cast<TColor>(qRed(rgb)) | (static_cast<TColor>(qGreen(rgb)) << 8) |
         (static_cast<TColor>(qBlue(rgb)) << 16);
}

Qt::PenStyle QtPenStyle(TPenStyle style) {
  switch (style) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    case psSolid:
    case psInsideFrame: return Qt::SolidLine;
  }
  // Reached only by a value outside the enumeration.
  return Qt::SolidLine;
}

Qt::BrushStyle QtBrushStyle(TBrushStyle style) {
  switch (style) {
    case bsSolid: return Qt::SolidPattern;
    case bsClear: return Qt::NoBrush;
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::FDiagPattern;
    case bsBDiagonal: return Qt::BDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
  }
  return Qt::SolidPattern;
}

QFont QtFont(const TFont& font) {
  return QFont(QString::fromStdString(font.Name()), font.Size());
}

QRectF BoxOf(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  // Sorting the corners lets callers give them in either order: (10, 2, 4, 8) and (4, 2, 10, 8)
  // name the same box.
  return QRectF(QPointF(std::min(x1, x2), std::min(y1, y2)), QPointF(std::max(x1, x2), std::max(y1, y2)));
}

// The outline of a box [x1, x2) x [y1, y2) for an aliased pen, which Qt draws
// one pixel to the right of and below the mathematical rectangle.
QRectF OutlineOf(const QRectF& box) { return box.adjusted(0, 0, -1, -1); }

}  // namespace

// The context gets the canvas itself as its surface, so drawing through Handle() also passes
// through Paint and its palette handling. It keeps a pointer to font_, so later changes to the
// font are seen there.
TCanvas::TCanvas(TBitmap& bitmap) : bitmap_(bitmap), dc_(this) { dc_.SelectFont(&font_); }

void TCanvas::Paint(const QTransform& transform, const std::function<void(QPainter&)>& draw) {
  if (bitmap_.Empty()) return;
  const bool indexed = bitmap_.PixelFormat() == pf8bit;
  const bool gray = indexed && bitmap_.ColorTableIsGrayRamp();
  QImage target;
  if (gray) {
    // With the gray ramp an index equals its gray value, so the same bytes can be painted on
    // directly as a grayscale image.
    target = QImage(bitmap_.ScanLine(0), bitmap_.Width(), bitmap_.Height(),
                    static_cast<qsizetype>(bitmap_.BytesPerLine()), QImage::Format_Grayscale8);
  } else if (indexed) {
    // Qt cannot paint on indexed pixels: paint a colour copy and map back.
    target = bitmap_.Image().convertToFormat(QImage::Format_RGB32);
  } else {
    target = bitmap_.WritableImage();
  }
  {
    // The enclosing block ends the painter before target is read back below.
    QPainter painter(&target);
    painter.setTransform(transform);
    draw(painter);
  }
  if (indexed && !gray) {
    // Passing the bitmap's own table keeps the table unchanged and picks indices from it. The
    // whole picture is converted both ways on each call, so many small drawings are costly here.
    // Where the table holds a colour twice, even untouched pixels may come back with the other
    // index, though with the same colour.
    const QImage back = target.convertToFormat(QImage::Format_Indexed8,
                                               bitmap_.Image().colorTable(), Qt::ThresholdDither);
    // One byte per pixel: copying Width() bytes leaves the row padding alone.
    for (std::int32_t r = 0; r < bitmap_.Height(); ++r)
      std::memcpy(bitmap_.ScanLine(r), back.constScanLine(r), static_cast<std::size_t>(bitmap_.Width()));
  }
}

void TCanvas::PaintPen(const std::function<void(QPainter&)>& draw) {
  if (pen_.Style() == psClear) return;
  Paint(dc_.PixelTransform(), [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    // Width 0 is Qt's cosmetic pen, which stays one pixel wide under any world transform; wider
    // pens scale with it.
    QPen pen(QtColor(pen_.Color()), pen_.Width() > 1 ? pen_.Width() : 0, QtPenStyle(pen_.Style()));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw(p);
  });
}

void TCanvas::PaintFill(const std::function<void(QPainter&)>& draw) {
  if (brush_.Style() == bsClear) return;
  // The area map keeps the half-open box on the right pixels even when the world transform mirrors
  // it.
  Paint(dc_.AreaTransform(), [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(QBrush(QtColor(brush_.Color()), QtBrushStyle(brush_.Style())));
    draw(p);
  });
}

void TCanvas::LineTo(std::int32_t x, std::int32_t y) {
  const TPoint from = penPos_;
  PaintPen([&](QPainter& p) { p.drawLine(from.X, from.Y, x, y); });
  // The position moves even when nothing was drawn, as with a psClear pen or an empty bitmap.
  penPos_ = {x, y};
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  QPolygon polygon;
  for (const TPoint& pt : points) polygon << QPoint(pt.X, pt.Y);
  PaintPen([&](QPainter& p) { p.drawPolyline(polygon); });
}

void TCanvas::Polygon(const std::vector<TPoint>& points) {
  QPolygon polygon;
  for (const TPoint& pt : points) polygon << QPoint(pt.X, pt.Y);
  // The fill bypasses PaintFill to use the pixel map, so that its corners are mapped exactly as
  // those of the outline; it therefore has to test for bsClear itself.
  if (brush_.Style() != bsClear) {
    Paint(dc_.PixelTransform(), [&](QPainter& p) {
      p.setPen(Qt::NoPen);
      p.setBrush(QBrush(QtColor(brush_.Color()), QtBrushStyle(brush_.Style())));
      p.drawPolygon(polygon);
    });
  }
  PaintPen([&](QPainter& p) { p.drawPolygon(polygon); });
}

void TCanvas::Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  const QRectF box = BoxOf(x1, y1, x2, y2);
  PaintFill([&](QPainter& p) { p.drawRect(box); });
  // For (2, 2, 6, 5) without a transform, the fill covers columns 2 to 5 and rows 2 to 4. The
  // outline box shrinks to (2, 2)-(5, 4), whose right and bottom lines fall on column 5 and row 4,
  // inside the fill.
  PaintPen([&](QPainter& p) { p.drawRect(OutlineOf(box)); });
}

void TCanvas::FillRect(const TRect& r) {
  const QRectF box = BoxOf(r.Left, r.Top, r.Right, r.Bottom);
  PaintFill([&](QPainter& p) { p.drawRect(box); });
}

void TCanvas::Ellipse(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  const QRectF box = BoxOf(x1, y1, x2, y2);
  PaintFill([&](QPainter& p) { p.drawEllipse(box); });
  PaintPen([&](QPainter& p) { p.drawEllipse(OutlineOf(box)); });
}

TColor TCanvas::Pixel(std::int32_t x, std::int32_t y) {
  const QPoint at = dc_.PixelTransform().map(QPoint(x, y));
  const QImage image = bitmap_.Image();
  // An empty bitmap gives a null image, for which no point is valid, so it reads as clInvalid too.
  if (!image.valid(at)) return clInvalid;
  return PlatformColor(image.pixel(at));
}

void TCanvas::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
  Paint(dc_.AreaTransform(), [&](QPainter& p) {
    // A pixel is a 1 x 1 box in logical units: under a world transform that scales by 3 it fills a
    // 3 x 3 block. Pen and brush play no part.
    p.fillRect(QRectF(x, y, 1, 1), QtColor(color));
  });
}

void TCanvas::TextOut(std::int32_t x, std::int32_t y, const std::string& text) {
  Paint(dc_.AreaTransform(), [&](QPainter& p) {
    p.setFont(QtFont(font_));
    p.setPen(QtColor(font_.Color()));
    const QString string = QString::fromStdString(text);
    const QFontMetrics metrics(p.font());
    // The box behind the text takes the plain brush colour, whatever the hatch style; bsClear
    // leaves the background as it is.
    if (brush_.Style() != bsClear)
      p.fillRect(QRect(x, y, metrics.horizontalAdvance(string), metrics.height()), QtColor(brush_.Color()));
    // The platform places text by its top left corner, Qt by the baseline.
    p.drawText(QPoint(x, y + metrics.ascent()), string);
  });
}

std::int32_t TCanvas::TextWidth(const std::string& text) const {
  // Measured in logical units, since the context's world transform is not applied.
  return QFontMetrics(QtFont(font_)).horizontalAdvance(QString::fromStdString(text));
}

std::int32_t TCanvas::TextHeight(const std::string& text) const {
  // This is the height of the text's bounding rectangle, while TextOut sizes its background by the
  // font's metrics.height().
  return QFontMetrics(QtFont(font_)).boundingRect(QString::fromStdString(text)).height();
}

void TCanvas::Draw(std::int32_t x, std::int32_t y, const TBitmap& source) {
  StretchDraw(TRect{x, y, x + source.Width(), y + source.Height()}, source);
}

void TCanvas::StretchDraw(const TRect& dest, const TBitmap& source) {
  const QImage image = source.Image();
  Paint(dc_.AreaTransform(), [&](QPainter& p) {
    // Source mode overwrites the destination instead of blending with it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(dest.Left, dest.Top, dest.Width(), dest.Height()), image);
  });
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
  // The image below is in device pixels, so the rectangle goes through the source's own context
  // first: with a viewport origin of (10, 0), a left edge of 5 reads from column 15.
  const QRectF from = source.dc_.AreaTransform().mapRect(
      QRectF(sourceRect.Left, sourceRect.Top, sourceRect.Width(), sourceRect.Height()));
  // A copy from this very canvas must not read what it is writing.
  const QImage image = source.bitmap_.Image().copy();
  Paint(dc_.AreaTransform(), [&](QPainter& p) {
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(dest.Left, dest.Top, dest.Width(), dest.Height()), image, from);
  });
}

}  // namespace rastova::gdi
