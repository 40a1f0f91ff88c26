#pragma once
// Row renderers of the image view: a bitmap's pixels into 24-bit rows of
// the back buffer. Not part of the library's surface.

#include <cstdint>
#include <vector>

#include "lib/bitmap/kxxBitmaps.h"

namespace rastova::view_render {

// Where the image lands in the target: the destination columns [x0, x0 +
// count) and rows [y0, y0 + rows), and for each the source column / row.
struct TNearestPlan {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  const std::int32_t* columns = nullptr;  // count entries
  std::int32_t count = 0;
  const std::int32_t* sourceRows = nullptr;  // rows entries
  std::int32_t rows = 0;
};

// Source-column / row lookups of nearest-neighbour sampling.
void RenderNearest(TKXBitmap& source, TKXBitmap& target, const TNearestPlan& plan, bool blendAlpha);

// The source rectangle resampled into the destination rectangle with
// bilinear weights; only the part of the destination inside [clip) is written.
struct TLinearPlan {
  std::int32_t sourceLeft = 0, sourceTop = 0, sourceWidth = 0, sourceHeight = 0;
  std::int32_t destLeft = 0, destTop = 0, destWidth = 0, destHeight = 0;
  std::int32_t clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
};
void RenderLinear(TKXBitmap& source, TKXBitmap& target, const TLinearPlan& plan, bool blendAlpha);

// Fills [left, right) x [top, bottom) of a kx24RGB target with a colour.
void FillRect(TKXBitmap& target, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
              TColor color);

}  // namespace rastova::view_render
