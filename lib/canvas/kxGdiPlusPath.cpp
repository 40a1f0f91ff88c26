/*
 * Turns lists of path segments into Qt paths and Qt paths into GDI+ paths. PathOfSegments checks
 * each segment just before laying it and sends arcs to AddEndPointArc, which replaces them with
 * short straight pieces; AddArc leaves box arcs to Qt. AddToEnginePath walks a finished path's
 * elements, tracking the current point because the engine wants both ends of each segment. A Qt
 * path keeps no mark for a closed figure, so closing is worked out from the positions.
 */
#include "lib/canvas/kxGdiPlusPath_p.h"

#include <algorithm>
#include <cmath>

#include "lib/canvas/kxGdiPlusFunctions_p.h"

namespace rastova {
namespace {

constexpr double kDegreesPerPiece = 6;
constexpr int kFewestPieces = 2;
constexpr int kMostPieces = 96;
constexpr double kSmallestSweep = 1e-9;  // degrees

bool Finite(const TKXPointF& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

QPointF Point(const TKXPointF& p) { return QPointF(p.X, p.Y); }

// Tests only the fields the kind uses, so the others may hold anything; infinities fail as well as
// NaN, and an unknown kind drops out of the switch as false.
bool Valid(const TKXPathSegment& s) {
  switch (s.Kind) {
    case kxsMove:
    case kxsLine: return Finite(s.To);
    case kxsCubic: return Finite(s.To) && Finite(s.Control1) && Finite(s.Control2);
    case kxsQuadratic: return Finite(s.To) && Finite(s.Control1);
    case kxsArc:
      return Finite(s.To) && std::isfinite(s.RadiusX) && std::isfinite(s.RadiusY) && std::isfinite(s.Rotation);
    case kxsClose: return true;
  }
  return false;
}

double AngleBetween(double ux, double uy, double vx, double vy) {
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// On entry i is at a line or at the first element of a cubic; on return it is at the last element
// used, so the caller's ++i reaches the next segment.
void AddFigureElement(const QPainterPath& path, int& i, gdi::GpPath* target, QPointF& current) {
  const auto& f = GdiPlusFunctions();
  const QPainterPath::Element e = path.elementAt(i);
  if (e.isLineTo()) {
    f.GdipAddPathLine(target, static_cast<gdi::REAL>(current.x()), static_cast<gdi::REAL>(current.y()),
                      static_cast<gdi::REAL>(e.x), static_cast<gdi::REAL>(e.y));
    current = e;
    return;
  }
  // A cubic: this element and the two data elements after it.
  const QPainterPath::Element c2 = path.elementAt(i + 1);
  const QPainterPath::Element end = path.elementAt(i + 2);
  f.GdipAddPathBezier(target, static_cast<gdi::REAL>(current.x()), static_cast<gdi::REAL>(current.y()),
                      static_cast<gdi::REAL>(e.x), static_cast<gdi::REAL>(e.y), static_cast<gdi::REAL>(c2.x),
                      static_cast<gdi::REAL>(c2.y), static_cast<gdi::REAL>(end.x), static_cast<gdi::REAL>(end.y));
  current = end;
  i += 2;
}

}  // namespace

void AddArc(QPainterPath& path, const QRectF& box, double startAngle, double sweepAngle) {
  // Qt counts angles counter-clockwise, hence the two minus signs: start 0 and sweep 90 run from
  // the right of the box to its bottom.
  path.arcTo(box, -startAngle, -sweepAngle);
}

void AddEndPointArc(QPainterPath& path, const TKXPathSegment& segment) {
  const QPointF from = path.currentPosition();
  const QPointF to = Point(segment.To);
  double rx = std::abs(segment.RadiusX);
  double ry = std::abs(segment.RadiusY);
  if (from == to) return;
  if (rx == 0 || ry == 0) return path.lineTo(to);
  const double phi = segment.Rotation * M_PI / 180;
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  // The start point in the ellipse's own axes, relative to the chord's middle.
  const double hx = (from.x() - to.x()) / 2, hy = (from.y() - to.y()) / 2;
  const double x1 = cosPhi * hx + sinPhi * hy;
  const double y1 = -sinPhi * hx + cosPhi * hy;
  // Radii too small to reach both points grow by the square root of the excess.
  const double excess = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (excess > 1) {
    // With both radii 5 and end points 20 apart the excess is 100 / 25 = 4, so the radii double to
    // 10 and just reach.
    rx *= std::sqrt(excess);
    ry *= std::sqrt(excess);
  }
  const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // Two ellipses of this size can pass through both points; the sign picks the centre that gives
  // the wanted large or small arc in the wanted direction.
  const double sign = segment.LargeArc == segment.Sweep ? -1 : 1;
  // Rounding can push the numerator just below zero after the radii have grown, and the root would
  // then be NaN. The denominator is positive since from and to differ.
  const double root = sign * std::sqrt(std::max(0.0, numerator / denominator));
  const double cx1 = root * rx * y1 / ry;
  const double cy1 = -root * ry * x1 / rx;
  const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x() + to.x()) / 2;
  const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y() + to.y()) / 2;
  const double start = AngleBetween(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double sweep = AngleBetween((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // AngleBetween gives the shorter way round; a full turn is added or taken when that runs against
  // Sweep, so -90 degrees becomes 270.
  if (!segment.Sweep && sweep > 0) sweep -= 2 * M_PI;
  if (segment.Sweep && sweep < 0) sweep += 2 * M_PI;
  const double sweepDegrees = std::abs(sweep) * 180 / M_PI;
  if (sweepDegrees < kSmallestSweep) return path.lineTo(to);
  const int pieces =
      std::clamp(static_cast<int>(std::ceil(sweepDegrees / kDegreesPerPiece)), kFewestPieces, kMostPieces);
  for (int i = 1; i < pieces; ++i) {
    const double t = start + sweep * i / pieces;
    const double ex = rx * std::cos(t), ey = ry * std::sin(t);
    path.lineTo(cx + cosPhi * ex - sinPhi * ey, cy + sinPhi * ex + cosPhi * ey);
  }
  // Laid to the given point instead of a computed one, so rounding cannot keep a figure from
  // meeting its start.
  path.lineTo(to);
}

QPainterPath PathOfSegments(const std::vector<TKXPathSegment>& segments) {
  if (segments.empty() || segments.front().Kind != kxsMove) throw EKXException("Invalid Path");
  QPainterPath path;
  for (const TKXPathSegment& s : segments) {
    if (!Valid(s)) throw EKXException("Invalid Path");
    switch (s.Kind) {
      case kxsMove: path.moveTo(Point(s.To)); break;
      case kxsLine: path.lineTo(Point(s.To)); break;
      case kxsCubic: path.cubicTo(Point(s.Control1), Point(s.Control2), Point(s.To)); break;
      // Qt lays a quadratic as the cubic whose control points lie two thirds
      // of the way from each end to the quadratic's control point.
      case kxsQuadratic: path.quadTo(Point(s.Control1), Point(s.To)); break;
      case kxsArc: AddEndPointArc(path, s); break;
      case kxsClose: path.closeSubpath(); break;
    }
  }
  return path;
}

void AddToEnginePath(const QPainterPath& path, gdi::GpPath* target) {
  const auto& f = GdiPlusFunctions();
  QPointF figureStart, current;
  bool open = false;
  const auto closeIfReturned = [&] {
    // Right after a move current equals figureStart as well, so open keeps a figure without
    // segments from being closed.
    if (open && current == figureStart) f.GdipClosePathFigure(target);
  };
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (e.isMoveTo()) {
      // The finished figure has to be closed before the next is started, as the engine closes only
      // the current one.
      closeIfReturned();
      f.GdipStartPathFigure(target);
      figureStart = current = e;
      open = false;
      continue;
    }
    AddFigureElement(path, i, target, current);
    open = true;
  }
  closeIfReturned();
}

}  // namespace rastova
