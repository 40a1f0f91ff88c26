// Pens and brushes of the vector engine and how Qt draws with them.

#include <cmath>
#include <optional>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QPolygonF>

#include "plugins/vector/VectorObjects_p.h"

namespace rastova::gdi {
namespace {

bool ValidWidth(REAL width) { return AllFinite({width}) && width >= 0; }

bool ValidCap(INT cap) { return cap >= LineCapFlat && cap <= LineCapTriangle; }

// The dash and gap lengths, in pen widths, of the predefined dash styles.
QList<qreal> DashPattern(const GpPen& pen) {
  switch (pen.DashStyle) {
    case DashStyleDash: return {3, 1};
    case DashStyleDot: return {1, 1};
    case DashStyleDashDot: return {3, 1, 1, 1};
    case DashStyleDashDotDot: return {3, 1, 1, 1, 1, 1};
    case DashStyleCustom: {
      QList<qreal> pattern(pen.DashArray.begin(), pen.DashArray.end());
      // Dashes and gaps alternate: an odd list runs through twice.
      if (pattern.size() % 2 == 1) pattern += pattern;
      return pattern;
    }
    default: return {};
  }
}

// Qt gives a stroke one cap for both ends and knows no triangle: a pen whose
// ends differ, or that ends in triangles, is stroked flat and gets its caps
// laid on as shapes of their own.
bool QtDrawsCaps(const GpPen& pen) { return pen.StartCap == pen.EndCap && pen.StartCap != LineCapTriangle; }

Qt::PenCapStyle QtCap(const GpPen& pen) {
  if (!QtDrawsCaps(pen)) return Qt::FlatCap;
  if (pen.StartCap == LineCapRound) return Qt::RoundCap;
  return pen.StartCap == LineCapSquare ? Qt::SquareCap : Qt::FlatCap;
}

QPointF Unit(const QPointF& v) { return v / std::hypot(v.x(), v.y()); }

// The cap at `end` of a stroke `half` a pen wide to each side, `outward`
// pointing away from the line (unit length).
QPainterPath CapShape(INT cap, const QPointF& end, const QPointF& outward, qreal half) {
  const QPointF side = QPointF(-outward.y(), outward.x()) * half;
  const QPointF ahead = outward * half;
  QPainterPath shape;
  switch (cap) {
    case LineCapSquare:
      shape.addPolygon(QPolygonF{end + side, end + side + ahead, end - side + ahead, end - side});
      break;
    case LineCapRound: shape.addEllipse(end, half, half); break;
    case LineCapTriangle: shape.addPolygon(QPolygonF{end + side, end + ahead, end - side}); break;
    default: return shape;
  }
  shape.closeSubpath();
  return shape;
}

// The outward direction at the first point of `points`: away from the first
// point that differs from it. None for a figure without length.
std::optional<QPointF> OutwardAtStart(const QPolygonF& points) {
  for (const QPointF& p : points)
    if (p != points.front()) return Unit(points.front() - p);
  return std::nullopt;
}

// Caps for both ends of every open figure of `shape`; closed figures have none.
QPainterPath Caps(const GpPen& pen, const QPainterPath& shape) {
  QPainterPath caps;
  const qreal half = pen.Width / 2.0;
  for (const QPolygonF& figure : shape.toSubpathPolygons()) {
    if (figure.size() < 2 || figure.isClosed()) continue;
    QPolygonF reversed(figure.rbegin(), figure.rend());
    const std::optional<QPointF> atStart = OutwardAtStart(figure);
    if (!atStart) continue;
    caps.addPath(CapShape(pen.StartCap, figure.front(), *atStart, half));
    caps.addPath(CapShape(pen.EndCap, figure.back(), *OutwardAtStart(reversed), half));
  }
  return caps;
}

Qt::PenJoinStyle QtJoin(INT join) {
  switch (join) {
    case LineJoinBevel: return Qt::BevelJoin;
    case LineJoinRound: return Qt::RoundJoin;
    case LineJoinMiterClipped: return Qt::SvgMiterJoin;
    default: return Qt::MiterJoin;
  }
}

Qt::BrushStyle QtHatch(INT hatch) {
  switch (hatch) {
    case HatchStyleVertical: return Qt::VerPattern;
    case HatchStyleForwardDiagonal: return Qt::FDiagPattern;
    case HatchStyleBackwardDiagonal: return Qt::BDiagPattern;
    case HatchStyleCross: return Qt::CrossPattern;
    case HatchStyleDiagonalCross: return Qt::DiagCrossPattern;
    default: return Qt::HorPattern;
  }
}

QGradient::Spread QtSpread(INT wrap) {
  switch (wrap) {
    case WrapModeTile: return QGradient::RepeatSpread;
    case WrapModeClamp: return QGradient::PadSpread;
    default: return QGradient::ReflectSpread;
  }
}

GpStatus MadeBrush(const GpBrush& value, GpBrush** brush) {
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    *brush = new GpBrush(value);
    return Ok;
  });
}

}  // namespace

QColor QtColor(ARGB argb) {
  return QColor(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                static_cast<int>(argb & 0xFF), static_cast<int>(argb >> 24));
}

QPen QtPen(const GpPen& pen) {
  QPen result(QtColor(pen.Color));
  result.setWidthF(pen.Width);
  result.setJoinStyle(QtJoin(pen.LineJoin));
  result.setCapStyle(QtCap(pen));
  const QList<qreal> pattern = DashPattern(pen);
  if (!pattern.isEmpty()) result.setDashPattern(pattern);
  return result;
}

QBrush QtBrush(const GpBrush& brush) {
  switch (brush.Kind) {
    case TBrushKind::Hatch: return QBrush(QtColor(brush.Color), QtHatch(brush.Hatch));
    case TBrushKind::Linear: {
      QLinearGradient gradient(brush.From.X, brush.From.Y, brush.To.X, brush.To.Y);
      gradient.setColorAt(0, QtColor(brush.Color));
      gradient.setColorAt(1, QtColor(brush.BackColor));
      gradient.setSpread(QtSpread(brush.Wrap));
      return QBrush(gradient);
    }
    case TBrushKind::Solid: break;
  }
  return QBrush(QtColor(brush.Color));
}

void StrokeWith(QPainter& painter, const QPainterPath& shape, const GpPen& pen) {
  // Qt strokes pens up to one pixel wide segment by segment, leaving the
  // corners of a figure part-covered: only the hairline is drawn that way.
  if (pen.Width <= 0) {
    painter.setPen(QtPen(pen));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    return;
  }
  painter.fillPath(StrokeArea(pen, shape), QtColor(pen.Color));
}

QPainterPath StrokeArea(const GpPen& pen, const QPainterPath& shape) {
  QPainterPathStroker stroker(QtPen(pen));
  QPainterPath area = stroker.createStroke(shape);
  if (QtDrawsCaps(pen)) return area;
  // One shape, so that a translucent pen is not laid twice where cap and
  // line overlap.
  area = area.united(Caps(pen, shape));
  area.setFillRule(Qt::WindingFill);
  return area;
}

void FillWith(QPainter& painter, const QPainterPath& shape, const GpBrush& brush) {
  // The hatch lies over its back colour; Qt draws only the hatch.
  if (brush.Kind == TBrushKind::Hatch && (brush.BackColor >> 24) != 0)
    painter.fillPath(shape, QtColor(brush.BackColor));
  painter.fillPath(shape, QtBrush(brush));
}

extern "C" {

GpStatus GdipCreatePen1(ARGB color, REAL width, INT unit, GpPen** pen) {
  if (!pen) return InvalidParameter;
  *pen = nullptr;
  if (!ValidWidth(width) || (unit != UnitWorld && unit != UnitPixel)) return InvalidParameter;
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    auto* made = new GpPen;
    made->Color = color;
    made->Width = width;
    *pen = made;
    return Ok;
  });
}

GpStatus GdipDeletePen(GpPen* pen) {
  if (!pen) return InvalidParameter;
  delete pen;
  return Ok;
}

GpStatus GdipSetPenWidth(GpPen* pen, REAL width) {
  if (!pen || !ValidWidth(width)) return InvalidParameter;
  pen->Width = width;
  return Ok;
}

GpStatus GdipSetPenColor(GpPen* pen, ARGB argb) {
  if (!pen) return InvalidParameter;
  pen->Color = argb;
  return Ok;
}

GpStatus GdipSetPenDashStyle(GpPen* pen, INT dashStyle) {
  if (!pen || dashStyle < DashStyleSolid || dashStyle > DashStyleCustom) return InvalidParameter;
  pen->DashStyle = dashStyle;
  return Ok;
}

GpStatus GdipSetPenDashArray(GpPen* pen, const REAL* dashes, INT count) {
  if (!pen || !dashes || count <= 0) return InvalidParameter;
  for (INT i = 0; i < count; ++i)
    if (!AllFinite({dashes[i]}) || dashes[i] <= 0) return InvalidParameter;
  return Guarded([&] {
    pen->DashArray.assign(dashes, dashes + count);
    pen->DashStyle = DashStyleCustom;
    return Ok;
  });
}

GpStatus GdipSetPenLineJoin(GpPen* pen, INT lineJoin) {
  if (!pen || lineJoin < LineJoinMiter || lineJoin > LineJoinMiterClipped) return InvalidParameter;
  pen->LineJoin = lineJoin;
  return Ok;
}

GpStatus GdipSetPenStartCap(GpPen* pen, INT startCap) {
  if (!pen || !ValidCap(startCap)) return InvalidParameter;
  pen->StartCap = startCap;
  return Ok;
}

GpStatus GdipSetPenEndCap(GpPen* pen, INT endCap) {
  if (!pen || !ValidCap(endCap)) return InvalidParameter;
  pen->EndCap = endCap;
  return Ok;
}

GpStatus GdipCreateSolidFill(ARGB color, GpBrush** brush) {
  if (!brush) return InvalidParameter;
  *brush = nullptr;
  return MadeBrush(GpBrush{TBrushKind::Solid, color}, brush);
}

GpStatus GdipCreateHatchBrush(INT hatchStyle, ARGB foreColor, ARGB backColor, GpBrush** brush) {
  if (!brush) return InvalidParameter;
  *brush = nullptr;
  if (hatchStyle < HatchStyleHorizontal || hatchStyle > HatchStyleDiagonalCross) return InvalidParameter;
  return MadeBrush(GpBrush{TBrushKind::Hatch, foreColor, backColor, hatchStyle}, brush);
}

GpStatus GdipCreateLineBrush(const GpPointF* point1, const GpPointF* point2, ARGB color1, ARGB color2,
                             INT wrapMode, GpBrush** brush) {
  if (!brush) return InvalidParameter;
  *brush = nullptr;
  if (!point1 || !point2 || !AllFinite({point1->X, point1->Y, point2->X, point2->Y}) ||
      (point1->X == point2->X && point1->Y == point2->Y) || wrapMode < WrapModeTile || wrapMode > WrapModeClamp)
    return InvalidParameter;
  return MadeBrush(GpBrush{TBrushKind::Linear, color1, color2, HatchStyleHorizontal, *point1, *point2, wrapMode},
                   brush);
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
  if (!brush) return InvalidParameter;
  delete brush;
  return Ok;
}

}  // extern "C"

}  // namespace rastova::gdi
