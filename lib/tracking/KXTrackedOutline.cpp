/*
 * Draws a tracked object's turned box, and the path of its centre over a time window, into a
 * frame. Both drawing routines first pass regions through OutlineIsDrawable, so that unusable
 * tracker numbers never reach the drawing code. The box then goes to the in-place raster or to a
 * canvas, both using the half sizes from OutlineHalfSize.
 */
#include "lib/tracking/KXTrackedOutline.h"

#include <algorithm>
#include <cmath>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/kxGdiPlus.h"
#include "lib/tracking/KXTrackedOutlineRaster_p.h"

namespace rastova {
namespace {

constexpr TColor kOutlineColor = 255;  // pure red
constexpr float kOutlineWidth = 4.0f;
// Red is the lowest byte of a TColor, then green, then blue, so red and green at full give yellow.
constexpr TColor kPathColor = 0x00FFFF;  // yellow
constexpr float kPathWidth = 2.0f;
constexpr std::uint8_t kClearBrush = 1;

bool Within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

bool HasArea(const TKXVisionRotatedRect& r) { return r.width > 0.0f && r.height > 0.0f; }

// For a 640 by 480 frame, reach is 1120: the centre's x may lie from -1120 to 1760 and each side
// may measure up to 2240. The limits also keep the integer casts in OutlineHalfSize within range.
bool OutlineIsDrawable(const TKXVisionRotatedRect& r, std::int32_t frameWidth, std::int32_t frameHeight) {
  const double reach = double(frameWidth) + double(frameHeight);
  return HasArea(r) && Within(r.centerX, -reach, frameWidth + reach) &&
         Within(r.centerY, -reach, frameHeight + reach) && Within(r.width, 0, 2 * reach) &&
         Within(r.height, 0, 2 * reach) && std::isfinite(r.angle);
}

// Compares the centre's distance to the frame with half the box's diagonal, which covers every
// angle. A 60 by 80 box reaches 50, so a centre 30 pixels outside passes and one 50 outside does
// not. True can still mean a near miss.
bool OutlineMeetsFrame(const TKXVisionRotatedRect& r, std::int32_t frameWidth, std::int32_t frameHeight) {
  const double dx = r.centerX - std::clamp(double(r.centerX), 0.0, double(frameWidth));
  const double dy = r.centerY - std::clamp(double(r.centerY), 0.0, double(frameHeight));
  const double reach = std::hypot(double(r.width), double(r.height)) / 2;
  return std::hypot(dx, dy) < reach;
}

TOutlineHalfSize OutlineHalfSize(const TKXVisionRotatedRect& r) {
  // The casts drop the fraction: a width of 61 gives 30 and is drawn 60 wide.
  return {static_cast<std::int32_t>(double(r.width) / 2), static_cast<std::int32_t>(double(r.height) / 2)};
}

void DrawTrackedOutline(TKXBitmap& frame, const TKXVisionRotatedRect& r) {
  if (!OutlineIsDrawable(r, frame.Width(), frame.Height())) return;
  const TOutlineHalfSize half = OutlineHalfSize(r);
  // Video frames take the raster: it draws the engine's shape in place, in
  // a fraction of the time and without allocating. The rule that nothing is
  // drawn without the drawing module holds for both paths.
  if (RasterDrawsInto(frame)) {
    if (GdiPlusUsable())
      RasterTurnedStroke(frame, {r.centerX, r.centerY, r.angle, half.width, half.height, kOutlineWidth,
                                 std::uint8_t(kOutlineColor & 0xFF), std::uint8_t((kOutlineColor >> 8) & 0xFF),
                                 std::uint8_t((kOutlineColor >> 16) & 0xFF)});
    // Returns even when nothing was drawn, so a raster frame never falls through to the canvas.
    return;
  }
  TKXCanvas canvas(frame.PlatformCanvas(), true, true, nullptr);
  // Without the drawing module (the programs say so once at start-up) the
  // turned outline cannot be drawn: the frame stays as it came.
  if (!canvas.UsesGdiPlus()) return;
  canvas.Translate(r.centerX, r.centerY);
  canvas.Rotate(r.angle);
  canvas.Pen().SetColor(kOutlineColor);
  canvas.Pen().SetWidth(kOutlineWidth);
  canvas.Brush().SetStyle(kClearBrush);
  canvas.Rectangle(-half.width, -half.height, half.width, half.height);
}

void DrawTrackPath(TKXBitmap& frame, const std::vector<TKXTrackRow>& rows, double fromSeconds, double toSeconds) {
  std::vector<std::vector<TKXPointF>> runs(1);
  for (const TKXTrackRow& row : rows) {
    if (row.seconds < fromSeconds || row.seconds > toSeconds) continue;
    // A lost or undrawable row ends the current run, so no line bridges the gap. Found, found,
    // lost, lost, found gives runs of 2 and 1 points, and only the first is drawn.
    if (row.region && OutlineIsDrawable(*row.region, frame.Width(), frame.Height()))
      runs.back().push_back({row.region->centerX, row.region->centerY});
    else if (!runs.back().empty())
      runs.emplace_back();
  }
  if (std::none_of(runs.begin(), runs.end(), [](const auto& run) { return run.size() >= 2; })) return;
  TKXCanvas canvas(frame.PlatformCanvas(), true, true, nullptr);
  canvas.Pen().SetColor(kPathColor);
  canvas.Pen().SetWidth(kPathWidth);
  canvas.Brush().SetStyle(kClearBrush);
  for (const auto& run : runs)
    if (run.size() >= 2) canvas.DrawPath(run, false);
}

}  // namespace rastova
