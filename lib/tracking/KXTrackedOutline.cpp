#include "lib/tracking/KXTrackedOutline.h"

#include <cmath>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/kxGdiPlus.h"

namespace rastova {
namespace {

constexpr TColor kOutlineColor = 255;  // pure red
constexpr float kOutlineWidth = 4.0f;
constexpr std::uint8_t kClearBrush = 1;

bool Within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

bool HasArea(const TKXVisionRotatedRect& r) { return r.width > 0.0f && r.height > 0.0f; }

bool OutlineIsDrawable(const TKXVisionRotatedRect& r, std::int32_t frameWidth, std::int32_t frameHeight) {
  const double reach = double(frameWidth) + double(frameHeight);
  return HasArea(r) && Within(r.centerX, -reach, frameWidth + reach) &&
         Within(r.centerY, -reach, frameHeight + reach) && Within(r.width, 0, 2 * reach) &&
         Within(r.height, 0, 2 * reach) && std::isfinite(r.angle);
}

TOutlineHalfSize OutlineHalfSize(const TKXVisionRotatedRect& r) {
  return {static_cast<std::int32_t>(double(r.width) / 2), static_cast<std::int32_t>(double(r.height) / 2)};
}

void DrawTrackedOutline(TKXBitmap& frame, const TKXVisionRotatedRect& r) {
  if (!OutlineIsDrawable(r, frame.Width(), frame.Height())) return;
  TKXCanvas canvas(frame.PlatformCanvas(), true, true, nullptr);
  canvas.Translate(r.centerX, r.centerY);
  canvas.Rotate(r.angle);
  canvas.Pen().SetColor(kOutlineColor);
  canvas.Pen().SetWidth(kOutlineWidth);
  canvas.Brush().SetStyle(kClearBrush);
  const TOutlineHalfSize half = OutlineHalfSize(r);
  canvas.Rectangle(-half.width, -half.height, half.width, half.height);
}

}  // namespace rastova
