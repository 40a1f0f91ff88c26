#pragma once
// Row renderers of the image view: a bitmap's pixels into 24-bit rows of
// the back buffer. Not part of the library's surface.

#include <cstdint>
#include <vector>

#include "lib/bitmap/kxxBitmaps.h"

namespace rastova::view_render {

// A row of chosen columns as byte shuffles, planned once for every row of
// a paint: each step takes up to 16 output bytes from one 32-byte window of
// the source row. For kx24RGB and kx8g sources at the SSE2 level (with
// SSSE3) and above; the plain renderers give the same bytes.
class TRowShuffles {
public:
  // Plans rows of `count` pixels, pixel i from column columns[i] (each in
  // 0 .. width - 1) of a source `width` pixels wide of `bytesPerPixel` (3:
  // B, G, R; 1: gray, written three times). False, with nothing planned,
  // where the processor level has no byte shuffles or the rows are too
  // narrow for a window.
  bool Plan(const std::int32_t* columns, std::int32_t count, std::int32_t bytesPerPixel, std::int32_t width);
  // One planned row: source row `in` into the 3 * count bytes at `out`.
  void Render(const std::uint8_t* in, std::uint8_t* out) const;

private:
  struct alignas(32) TStep {
    // Output byte i comes from window byte lanes[i] (first half) or
    // 16 + lanes[16 + i] (second half); 0x80 takes nothing.
    std::uint8_t lanes[32];
    std::int32_t window;   // where the window starts in the source row
    std::int32_t advance;  // output bytes the step settles
  };
  std::vector<TStep> steps_;
  std::vector<std::int32_t> tail_;  // source bytes of the output bytes after the steps
  bool avx2_ = false;
};

// Where the image lands in the target: the destination columns [x0, x0 +
// count) and rows [y0, y0 + rows), and for each the source column / row.
struct TNearestPlan {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  const std::int32_t* columns = nullptr;  // count entries
  std::int32_t count = 0;
  const std::int32_t* sourceRows = nullptr;  // rows entries
  std::int32_t rows = 0;
  TRowShuffles* shuffles = nullptr;  // the caller's, reused from paint to paint; none: plain rows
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
