// Lines, shapes, curves and paths of the vector engine.

#include <algorithm>

#include <QPainter>
#include <QPolygonF>

#include "plugins/vector/VectorObjects_p.h"

namespace rastova::gdi {
namespace {

// Catmull-Rom: the cardinal spline of tension 0.5.
constexpr qreal kCurveTension = 0.5;

// Alpha is the top byte: 0x00FFFFFF is invisible although its colour bits are set, 0x01000000 is
// not.
bool Invisible(ARGB color) { return (color >> 24) == 0; }

// A solid brush is judged by Color alone. Hatches and gradients also paint BackColor, so a hatch
// with transparent lines over an opaque back still has to be filled.
bool Invisible(const GpBrush& brush) {
  return Invisible(brush.Color) && (brush.Kind == TBrushKind::Solid || Invisible(brush.BackColor));
}

// Over the existing pixels a fully transparent pen or brush changes nothing;
// only copying the source colour would.
bool ChangesNothing(const GpGraphics& graphics, bool invisible) {
  return invisible && graphics.Compositing == CompositingModeSourceOver;
}

// Callers must have checked both pointers. The paint kind is passed because PaintOn takes Area by
// default, and aliased strokes are placed differently.
GpStatus Stroke(GpGraphics* graphics, const GpPen* pen, const QPainterPath& shape) {
  if (ChangesNothing(*graphics, Invisible(pen->Color))) return Ok;
  PaintOn(*graphics, [&](QPainter& painter) { StrokeWith(painter, shape, *pen); }, TPaintKind::Stroke);
  return Ok;
}

GpStatus Fill(GpGraphics* graphics, const GpBrush* brush, const QPainterPath& shape) {
  if (ChangesNothing(*graphics, Invisible(*brush))) return Ok;
  PaintOn(*graphics, [&](QPainter& painter) { FillWith(painter, shape, *brush); });
  return Ok;
}

// Serves float and integer points alike; the cast lets one finiteness check handle both. Null and
// short or negative counts are refused before the first element is read.
template <class TPointType>
bool ValidPoints(const TPointType* points, INT count, INT least) {
  if (!points || count < least) return false;
  for (INT i = 0; i < count; ++i)
    if (!AllFinite({static_cast<REAL>(points[i].X), static_cast<REAL>(points[i].Y)})) return false;
  return true;
}

template <class TPointType>
QPolygonF PolygonOf(const TPointType* points, INT count) {
  QPolygonF polygon;
  polygon.reserve(count);
  for (INT i = 0; i < count; ++i) polygon << QPointF(points[i].X, points[i].Y);
  return polygon;
}

// The figure stays open, so its ends get the pen's caps, unless the last point repeats the first.
QPainterPath Lines(const QPolygonF& points) {
  QPainterPath path;
  path.addPolygon(points);
  return path;
}

// closeSubpath adds the edge back to the first point, so that this corner gets a line join instead
// of two caps. Any fill mode but FillModeWinding acts as alternate.
QPainterPath ClosedPolygon(const QPolygonF& points, INT fillMode) {
  QPainterPath path;
  path.addPolygon(points);
  path.closeSubpath();
  path.setFillRule(fillMode == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
  return path;
}

// Turns each span between neighbouring points into one cubic Bezier through both, with controls
// offset by a sixth (0.5 / 3) of the vector between a point's two neighbours. For (0,0), (6,0),
// (12,6) the first span has controls (1,0) and (4,-1), the second (8,1) and (11,5); (4,-1), (6,0)
// and (8,1) are in line, which keeps the curve smooth there. The list must not be empty.
QPainterPath CardinalCurve(const QPolygonF& points) {
  QPainterPath path(points.front());
  const qsizetype last = points.size() - 1;
  const qreal k = kCurveTension / 3;
  for (qsizetype i = 0; i < last; ++i) {
    // At the ends the end point itself replaces the missing neighbour. Two points thus give a
    // straight line: (0,0) to (6,0) has its controls at (1,0) and (5,0).
    const QPointF before = points[std::max<qsizetype>(i - 1, 0)];
    const QPointF after = points[std::min(i + 2, last)];
    path.cubicTo(points[i] + (points[i + 1] - before) * k, points[i + 1] - (after - points[i]) * k, points[i + 1]);
  }
  return path;
}

QPainterPath Box(REAL x, REAL y, REAL width, REAL height, bool ellipse) {
  QPainterPath path;
  // A negative extent gives an empty path, so the caller draws no shape and still returns Ok; as a
  // QRectF it would extend to the left or upwards.
  if (width < 0 || height < 0) return path;
  if (ellipse)
    path.addEllipse(QRectF(x, y, width, height));
  else
    path.addRect(QRectF(x, y, width, height));
  return path;
}

// Starting at the centre makes arcTo draw the first radius, and closeSubpath the second. The
// angles are negated for Qt: start 0 and sweep 90 run from the right edge of the box down to its
// bottom.
QPainterPath Pie(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  const QRectF box(x, y, width, height);
  QPainterPath path(box.center());
  path.arcTo(box, -startAngle, -sweepAngle);
  path.closeSubpath();
  return path;
}

// `tool` is a pen or a brush. The values may be coordinates, extents or angles; they need only be
// finite, and their signs are not judged here.
bool ValidBox(GpGraphics* graphics, const void* tool, std::initializer_list<REAL> values) {
  return graphics && tool && AllFinite(values);
}

// Starts a new figure at `point`, or joins the open one with a line to it.
void JoinFigure(GpPath& path, const QPointF& point) {
  // The flag is needed because a QPainterPath has a current position even when empty or just
  // closed. After a line to (10,0), a start at (10,0) adds nothing and one at (20,0) adds a
  // connecting line.
  if (!path.FigureOpen)
    path.Path.moveTo(point);
  else if (path.Path.currentPosition() != point)
    path.Path.lineTo(point);
  path.FigureOpen = true;
}

// Qt measures angles counter-clockwise on the screen, the engine clockwise.
QPainterPath ArcPath(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  const QRectF box(x, y, width, height);
  QPainterPath path;
  // Without this move arcTo would first draw a line from the new path's origin (0,0) to the arc.
  path.arcMoveTo(box, -startAngle);
  path.arcTo(box, -startAngle, -sweepAngle);
  return path;
}

}  // namespace

extern "C" {

GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!ValidBox(graphics, pen, {x1, y1, x2, y2})) return InvalidParameter;
  return Guarded([&] {
    QPainterPath path(QPointF(x1, y1));
    path.lineTo(x2, y2);
    return Stroke(graphics, pen, path);
  });
}

GpStatus GdipDrawLines(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count) {
  if (!graphics || !pen || !ValidPoints(points, count, 2)) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, Lines(PolygonOf(points, count))); });
}

GpStatus GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count) {
  if (!graphics || !pen || !ValidPoints(points, count, 2)) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, Lines(PolygonOf(points, count))); });
}

GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
  if (!ValidBox(graphics, pen, {x, y, width, height})) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, Box(x, y, width, height, false)); });
}

GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
  if (!ValidBox(graphics, brush, {x, y, width, height})) return InvalidParameter;
  return Guarded([&] { return Fill(graphics, brush, Box(x, y, width, height, false)); });
}

GpStatus GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height) {
  if (!ValidBox(graphics, pen, {x, y, width, height})) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, Box(x, y, width, height, true)); });
}

GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height) {
  if (!ValidBox(graphics, brush, {x, y, width, height})) return InvalidParameter;
  return Guarded([&] { return Fill(graphics, brush, Box(x, y, width, height, true)); });
}

GpStatus GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                     REAL sweepAngle) {
  if (!ValidBox(graphics, pen, {x, y, width, height, startAngle, sweepAngle})) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, ArcPath(x, y, width, height, startAngle, sweepAngle)); });
}

GpStatus GdipDrawPie(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                     REAL sweepAngle) {
  if (!ValidBox(graphics, pen, {x, y, width, height, startAngle, sweepAngle})) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, Pie(x, y, width, height, startAngle, sweepAngle)); });
}

GpStatus GdipFillPie(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle) {
  if (!ValidBox(graphics, brush, {x, y, width, height, startAngle, sweepAngle})) return InvalidParameter;
  return Guarded([&] { return Fill(graphics, brush, Pie(x, y, width, height, startAngle, sweepAngle)); });
}

// The closing edge is added here, so the first point need not be repeated. The fill mode has no
// effect on an outline.
GpStatus GdipDrawPolygon(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count) {
  if (!graphics || !pen || !ValidPoints(points, count, 2)) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, ClosedPolygon(PolygonOf(points, count), FillModeAlternate)); });
}

GpStatus GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count) {
  if (!graphics || !pen || !ValidPoints(points, count, 2)) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, ClosedPolygon(PolygonOf(points, count), FillModeAlternate)); });
}

// The fill mode matters where edges cross: the middle of a five-pointed star drawn in one line is
// filled in winding mode and left out in alternate mode.
GpStatus GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, INT count, INT fillMode) {
  if (!graphics || !brush || !ValidPoints(points, count, 2)) return InvalidParameter;
  return Guarded([&] { return Fill(graphics, brush, ClosedPolygon(PolygonOf(points, count), fillMode)); });
}

GpStatus GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count, INT fillMode) {
  if (!graphics || !brush || !ValidPoints(points, count, 2)) return InvalidParameter;
  return Guarded([&] { return Fill(graphics, brush, ClosedPolygon(PolygonOf(points, count), fillMode)); });
}

GpStatus GdipDrawCurveI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count) {
  if (!graphics || !pen || !ValidPoints(points, count, 2)) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, CardinalCurve(PolygonOf(points, count))); });
}

// The fill mode is kept in the Qt path itself, so GdipFillPath needs none. On success the caller
// owns the handle and frees it with GdipDeletePath.
GpStatus GdipCreatePath(INT fillMode, GpPath** path) {
  if (!path) return InvalidParameter;
  *path = nullptr;
  if (fillMode != FillModeAlternate && fillMode != FillModeWinding) return InvalidParameter;
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    auto* made = new GpPath;
    made->Path.setFillRule(fillMode == FillModeWinding ? Qt::WindingFill : Qt::OddEvenFill);
    *path = made;
    return Ok;
  });
}

GpStatus GdipDeletePath(GpPath* path) {
  if (!path) return InvalidParameter;
  delete path;
  return Ok;
}

GpStatus GdipResetPath(GpPath* path) {
  if (!path) return InvalidParameter;
  path->Path.clear();
  // Were the flag kept, the next element would be tied by a line to (0,0), where an emptied path
  // stands.
  path->FigureOpen = false;
  return Ok;
}

// Adds nothing to the path: the next element moves to its own start, and the figure before stays
// unclosed.
GpStatus GdipStartPathFigure(GpPath* path) {
  if (!path) return InvalidParameter;
  path->FigureOpen = false;
  return Ok;
}

GpStatus GdipClosePathFigure(GpPath* path) {
  if (!path) return InvalidParameter;
  if (path->FigureOpen) path->Path.closeSubpath();
  path->FigureOpen = false;
  return Ok;
}

GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
  if (!path || !AllFinite({x1, y1, x2, y2})) return InvalidParameter;
  return Guarded([&] {
    JoinFigure(*path, QPointF(x1, y1));
    path->Path.lineTo(x2, y2);
    return Ok;
  });
}

GpStatus GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
  if (!path || !AllFinite({x, y, width, height, startAngle, sweepAngle})) return InvalidParameter;
  return Guarded([&] {
    const QRectF box(x, y, width, height);
    // The start of the arc is worked out on a scratch path, since arcMoveTo on the real one would
    // break an open figure. In the box (0,0,10,10) start angle 0 gives (10,5).
    QPainterPath start;
    start.arcMoveTo(box, -startAngle);
    JoinFigure(*path, start.currentPosition());
    path->Path.arcTo(box, -startAngle, -sweepAngle);
    return Ok;
  });
}

GpStatus GdipAddPathBezier(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4) {
  if (!path || !AllFinite({x1, y1, x2, y2, x3, y3, x4, y4})) return InvalidParameter;
  return Guarded([&] {
    JoinFigure(*path, QPointF(x1, y1));
    path->Path.cubicTo(x2, y2, x3, y3, x4, y4);
    return Ok;
  });
}

GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
  if (!graphics || !pen || !path) return InvalidParameter;
  return Guarded([&] { return Stroke(graphics, pen, path->Path); });
}

// Fills by the rule chosen in GdipCreatePath; Qt closes open figures for the fill without changing
// the path.
GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
  if (!graphics || !brush || !path) return InvalidParameter;
  return Guarded([&] { return Fill(graphics, brush, path->Path); });
}

GpStatus GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen) {
  if (!path || !bounds) return InvalidParameter;
  return Guarded([&] {
    // The matrix goes first and the pen second, so the pen's width is not scaled: the line (0,0)
    // to (10,0), scaled by 10 and stroked 2 wide with flat caps, has its bounds at (0,-1), 100
    // wide and 2 high.
    QPainterPath shape = matrix ? matrix->Transform.map(path->Path) : path->Path;
    // A hairline of width 0 has no area, so the bare path is measured.
    if (pen && pen->Width > 0) shape = StrokeArea(*pen, shape);
    const QRectF box = shape.boundingRect();
    *bounds = GpRectF{static_cast<REAL>(box.x()), static_cast<REAL>(box.y()), static_cast<REAL>(box.width()),
                      static_cast<REAL>(box.height())};
    return Ok;
  });
}

}  // extern "C"

}  // namespace rastova::gdi
