#include "lib/tracking/KXTrackedOutlineRaster_p.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "lib/bitmap/kxxBitmaps.h"

namespace rastova {
namespace {

// An interval of the turned frame's axis: [low, high].
struct TSpan {
  double low, high;
};

// How much of a pixel footprint [centre - 0.5, centre + 0.5] lies in `span`.
double Overlap(double centre, TSpan span) {
  return std::clamp(std::min(centre + 0.5, span.high) - std::max(centre - 0.5, span.low), 0.0, 1.0);
}

// The rectangle [x.low, x.high] x [y.low, y.high] of the turned frame, and
// the pixel rows it is met along.
struct TTurnedBox {
  TSpan x, y;

  TTurnedBox Grown(double by) const { return {{x.low - by, x.high + by}, {y.low - by, y.high + by}}; }
  bool Empty() const { return x.low >= x.high || y.low >= y.high; }
  double Coverage(double u, double v) const { return Empty() ? 0.0 : Overlap(u, x) * Overlap(v, y); }
};

// Where the turned frame's axes run in bitmap coordinates.
struct TAxes {
  double cx, cy, cosine, sine;
  // u = (x - cx) cos + (y - cy) sin,  v = -(x - cx) sin + (y - cy) cos
  double U(double x, double y) const { return (x - cx) * cosine + (y - cy) * sine; }
  double V(double x, double y) const { return -(x - cx) * sine + (y - cy) * cosine; }
};

// Narrows [from, to] to the x where low <= start + slope * x <= high.
void NarrowTo(double start, double slope, TSpan bounds, double& from, double& to) {
  if (std::abs(slope) < 1e-12) {
    if (start < bounds.low || start > bounds.high) from = to + 1;
    return;
  }
  double a = (bounds.low - start) / slope, b = (bounds.high - start) / slope;
  if (a > b) std::swap(a, b);
  from = std::max(from, a);
  to = std::min(to, b);
}

// The real x of row y whose turned coordinates lie in `box`.
TSpan RowSpan(const TAxes& axes, double y, const TTurnedBox& box) {
  double from = -1e300, to = 1e300;
  // Along a row u grows by cos and v falls by sin per pixel.
  NarrowTo(axes.U(0, y), axes.cosine, box.x, from, to);
  NarrowTo(axes.V(0, y), -axes.sine, box.y, from, to);
  return {from, to};
}

void Blend(std::uint8_t* bgr, double coverage, const TTurnedStroke& s) {
  const int alpha = int(coverage * 255.0 + 0.5);
  if (alpha <= 0) return;
  const int keep = 255 - alpha;
  bgr[0] = std::uint8_t((bgr[0] * keep + s.blue * alpha + 127) / 255);
  bgr[1] = std::uint8_t((bgr[1] * keep + s.green * alpha + 127) / 255);
  bgr[2] = std::uint8_t((bgr[2] * keep + s.red * alpha + 127) / 255);
}

}  // namespace

bool RasterDrawsInto(const TKXBitmap& frame) {
  return frame.PixelFormat() == kx24RGB && frame.Location() != kxFile && frame.Width() > 0 && frame.Height() > 0;
}

void RasterTurnedStroke(TKXBitmap& frame, const TTurnedStroke& s) {
  const double radians = s.angleDegrees * std::numbers::pi / 180.0;
  const TAxes axes{s.centreX, s.centreY, std::cos(radians), std::sin(radians)};
  const double pen = s.penWidth / 2;
  const TTurnedBox edges{{double(-s.halfWidth), double(s.halfWidth - 1)},
                         {double(-s.halfHeight), double(s.halfHeight - 1)}};
  const TTurnedBox outer = edges.Grown(pen), inner = edges.Grown(-pen);
  // Pixels whose footprint can meet the outer box, and those wholly inside
  // the inner one, where the stroke leaves nothing.
  const TTurnedBox reach = outer.Grown(0.5), hollow = inner.Grown(-0.5);

  // The outer box's corners bound the rows touched.
  double top = 1e300, bottom = -1e300;
  for (const double u : {reach.x.low, reach.x.high})
    for (const double v : {reach.y.low, reach.y.high}) {
      const double y = s.centreY + u * axes.sine + v * axes.cosine;
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  const int width = frame.Width();
  const int firstRow = std::max(0, int(std::ceil(top))), lastRow = std::min(frame.Height() - 1, int(std::floor(bottom)));
  for (int y = firstRow; y <= lastRow; ++y) {
    const TSpan row = RowSpan(axes, y, reach);
    const int from = std::max(0, int(std::ceil(row.low))), to = std::min(width - 1, int(std::floor(row.high)));
    if (from > to) continue;
    TSpan skip{1, 0};
    if (!hollow.Empty()) {
      const TSpan inside = RowSpan(axes, y, hollow);
      skip = {std::ceil(inside.low), std::floor(inside.high)};
    }
    std::uint8_t* pixels = frame.ScanLine(y);
    for (int x = from; x <= to; ++x) {
      if (x >= skip.low && x <= skip.high) {
        x = int(skip.high);
        continue;
      }
      const double u = axes.U(x, y), v = axes.V(x, y);
      Blend(pixels + 3 * x, outer.Coverage(u, v) - inner.Coverage(u, v), s);
    }
  }
  frame.Changed();
}

}  // namespace rastova
