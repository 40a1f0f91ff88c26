/*
 * Bounds the tracker's rectangle by the frame's size and halves it for drawing.
 */
#include "uTrackedOutline.h"

#include <cmath>

using rastova::TKXVisionRotatedRect;

bool HasArea(const TKXVisionRotatedRect& r) { return r.width > 0.0f && r.height > 0.0f; }

bool IsDrawable(const TKXVisionRotatedRect& r, std::int32_t frameWidth, std::int32_t frameHeight) {
  // Added as doubles, so large sizes cannot overflow; 640x480 gives 1120, letting centerX run from
  // -1120 to 1760.
  const double reach = double(frameWidth) + double(frameHeight);
  const auto within = [](double value, double low, double high) {
    return std::isfinite(value) && value >= low && value <= high;
  };
  return within(r.centerX, -reach, frameWidth + reach) && within(r.centerY, -reach, frameHeight + reach) &&
         within(r.width, 0, 2 * reach) && within(r.height, 0, 2 * reach) && std::isfinite(r.angle);
}

TOutlineHalfSize OutlineHalfSize(const TKXVisionRotatedRect& r) {
  // Casting NaN or an oversized value is undefined, so IsDrawable must pass first.
  return {static_cast<std::int32_t>(double(r.width) / 2), static_cast<std::int32_t>(double(r.height) / 2)};
}
