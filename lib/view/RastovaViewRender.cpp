// Row renderers of the image view. kx24RGB and kx8g are read directly; the
// other formats through their own small readers, or the bitmap's pixel
// reader for the rare ones.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/view/kxViewRender_p.h"
#include "platform/win/SimdLevel.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rastova::view_render {

namespace {

bool Avx2Rows() {
#if defined(__x86_64__)
  return win::SimdLevel() >= win::TSimdLevel::Avx2;
#else
  return false;
#endif
}

#if defined(__x86_64__)
// The gathers below do eight pixels a step, as B, G, R bytes: four bytes
// gathered for each pixel, the fourth dropped by one shuffle in each half
// and the halves set side by side. A step stores 8 bytes past its 24,
// which the next step overwrites, so the steps stop 3 pixels short of the
// end. They return the pixels done; the caller does the rest.
[[gnu::target("avx2")]] inline void StoreDroppingFourthBytes(__m256i pixels, std::uint8_t* out) {
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i sideBySide = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, pack), sideBySide));
}

// Colour pixels: a gather reads a byte past each pixel, so a step runs only
// while none of its columns is the row's last.
[[gnu::target("avx2")]] std::int32_t GatherColourAvx2(const std::uint8_t* in, const std::int32_t* cols,
                                                      std::int32_t count, std::int32_t lastColumn, std::uint8_t* out) {
  const __m256i limit = _mm256_set1_epi32(lastColumn - 1);
  std::int32_t i = 0;
  for (; i + 11 <= count; i += 8, out += 24) {
    const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + i));
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(columns, limit)) != 0) break;
    const __m256i offsets = _mm256_add_epi32(columns, _mm256_add_epi32(columns, columns));
    StoreDroppingFourthBytes(_mm256_i32gather_epi32(reinterpret_cast<const int*>(in), offsets, 1), out);
  }
  return i;
}

// Gray pixels: a gather reads three bytes past each pixel, so a step runs
// only while its columns lie three short of the row's end.
[[gnu::target("avx2")]] std::int32_t GatherGrayAvx2(const std::uint8_t* in, const std::int32_t* cols,
                                                    std::int32_t count, std::int32_t width, std::uint8_t* out) {
  const __m256i limit = _mm256_set1_epi32(width - 4);
  const __m256i low = _mm256_set1_epi32(0xFF), spread = _mm256_set1_epi32(0x010101);
  std::int32_t i = 0;
  for (; i + 11 <= count; i += 8, out += 24) {
    const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + i));
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(columns, limit)) != 0) break;
    const __m256i gray = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(in), columns, 1), low);
    StoreDroppingFourthBytes(_mm256_mullo_epi32(gray, spread), out);
  }
  return i;
}
#else
std::int32_t GatherColourAvx2(const std::uint8_t*, const std::int32_t*, std::int32_t, std::int32_t, std::uint8_t*) {
  return 0;
}
std::int32_t GatherGrayAvx2(const std::uint8_t*, const std::int32_t*, std::int32_t, std::int32_t, std::uint8_t*) {
  return 0;
}
#endif

// Writes `count` pixels of source row `row`, columns cols[i], as B, G, R.
void RenderRow(TKXBitmap& source, std::int32_t row, const std::int32_t* cols, std::int32_t count, std::uint8_t* out) {
  const TKXPixelFormat format = source.PixelFormat();
  const std::uint8_t* in = source.ScanLine(row);
  switch (format) {
    case kx24RGB: {
      // Four bytes at a time, the fourth overwritten by the next pixel;
      // the last column of the source and the last pixel written go
      // byte by byte, so nothing outside either row is touched.
      const std::int32_t lastColumn = source.Width() - 1;
      std::int32_t i = Avx2Rows() ? GatherColourAvx2(in, cols, count, lastColumn, out) : 0;
      out += 3 * static_cast<std::ptrdiff_t>(i);
      for (; i + 1 < count; ++i, out += 3) {
        const std::uint8_t* p = in + 3 * static_cast<std::ptrdiff_t>(cols[i]);
        if (cols[i] < lastColumn) {
          std::memcpy(out, p, 4);
        } else {
          out[0] = p[0], out[1] = p[1], out[2] = p[2];
        }
      }
      if (i < count) {
        const std::uint8_t* p = in + 3 * static_cast<std::ptrdiff_t>(cols[i]);
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
      }
      return;
    }
    case kx8g: {
      // The gray byte in all three places with one four-byte store.
      std::int32_t i = Avx2Rows() ? GatherGrayAvx2(in, cols, count, source.Width(), out) : 0;
      out += 3 * static_cast<std::ptrdiff_t>(i);
      for (; i + 1 < count; ++i, out += 3) {
        const std::uint32_t v = in[cols[i]] * 0x010101u;
        std::memcpy(out, &v, 4);
      }
      if (i < count) out[0] = out[1] = out[2] = in[cols[i]];
      return;
    }
    case kx32RGB:
      for (std::int32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = in + 4 * static_cast<std::ptrdiff_t>(cols[i]);
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out += 3;
      }
      return;
    case kx8p: {
      const TKXBitmap& palettized = source;
      for (std::int32_t i = 0; i < count; ++i) {
        const TRGB c = palettized.PaletteEntry(in[cols[i]]);
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
        out += 3;
      }
      return;
    }
    case kx16g:
      for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t v;
        std::memcpy(&v, in + 2 * static_cast<std::ptrdiff_t>(cols[i]), 2);
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(v >> 8);
        out += 3;
      }
      return;
    case kx1g:
      for (std::int32_t i = 0; i < count; ++i) {
        const bool on = (in[cols[i] >> 3] & (0x80 >> (cols[i] & 7))) != 0;
        out[0] = out[1] = out[2] = on ? 255 : 0;
        out += 3;
      }
      return;
    default:
      // kx32f, kxCMYK, kx48RGB, kxCIELab: the bitmap's own conversion.
      for (std::int32_t i = 0; i < count; ++i) {
        const TRGB c = source.GetPixelRGB(cols[i], row);
        out[0] = c.b;
        out[1] = c.g;
        out[2] = c.r;
        out += 3;
      }
      return;
  }
}

// The alpha value of each listed column of source row `row` into `alpha`;
// false when the bitmap has no alpha to blend with.
bool ReadAlphaRow(TKXBitmap& source, std::int32_t row, const std::int32_t* cols, std::int32_t count,
                  std::vector<std::uint8_t>& alpha) {
  alpha.resize(static_cast<std::size_t>(count));
  if (source.AlphaMode() == kxamEmbedded && source.PixelFormat() == kx32RGB) {
    const std::uint8_t* in = source.ScanLine(row);
    for (std::int32_t i = 0; i < count; ++i) alpha[static_cast<std::size_t>(i)] = in[4 * cols[i] + 3];
    return true;
  }
  TKXBitmap* channel = source.AlphaChannelIfAny();
  if (!channel || channel->PixelFormat() != kx8g) return false;
  const std::uint8_t* in = channel->ScanLine(row);
  for (std::int32_t i = 0; i < count; ++i) alpha[static_cast<std::size_t>(i)] = in[cols[i]];
  return true;
}

void BlendRow(const std::uint8_t* over, const std::uint8_t* alpha, std::int32_t count, std::uint8_t* under) {
  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned a = alpha[i];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = over[3 * i + c] * a + under[3 * i + c] * (255 - a);
      under[3 * i + c] = static_cast<std::uint8_t>((v + 127) / 255);
    }
  }
}

// Whether the columns are one run of neighbours (an image at 100 %).
bool ConsecutiveColumns(const TNearestPlan& plan) {
  for (std::int32_t i = 1; i < plan.count; ++i)
    if (plan.columns[i] != plan.columns[0] + i) return false;
  return true;
}

}  // namespace

void RenderNearest(TKXBitmap& source, TKXBitmap& target, const TNearestPlan& plan, bool blendAlpha) {
  if (plan.count <= 0 || plan.rows <= 0) return;
  if (!blendAlpha && source.PixelFormat() == kx24RGB && ConsecutiveColumns(plan)) {
    // A row of a 24-bit image shown at its own size is one block copy.
    const auto bytes = 3 * static_cast<std::size_t>(plan.count);
    for (std::int32_t r = 0; r < plan.rows; ++r)
      std::memcpy(target.ScanLine(plan.y0 + r) + 3 * static_cast<std::ptrdiff_t>(plan.x0),
                  source.ScanLine(plan.sourceRows[r]) + 3 * static_cast<std::ptrdiff_t>(plan.columns[0]), bytes);
    return;
  }
  if (!blendAlpha) {
    std::int32_t previousRow = -1;
    std::uint8_t* previousOut = nullptr;
    for (std::int32_t r = 0; r < plan.rows; ++r) {
      std::uint8_t* out = target.ScanLine(plan.y0 + r) + 3 * static_cast<std::ptrdiff_t>(plan.x0);
      const std::int32_t row = plan.sourceRows[r];
      // Enlarged images repeat rows: copy the row just drawn.
      if (row == previousRow && previousOut)
        std::memcpy(out, previousOut, 3 * static_cast<std::size_t>(plan.count));
      else
        RenderRow(source, row, plan.columns, plan.count, out);
      previousRow = row;
      previousOut = out;
    }
    return;
  }
  std::vector<std::uint8_t> scratch(3 * static_cast<std::size_t>(plan.count));
  std::vector<std::uint8_t> alpha;
  for (std::int32_t r = 0; r < plan.rows; ++r) {
    std::uint8_t* out = target.ScanLine(plan.y0 + r) + 3 * static_cast<std::ptrdiff_t>(plan.x0);
    const std::int32_t row = plan.sourceRows[r];
    RenderRow(source, row, plan.columns, plan.count, scratch.data());
    if (ReadAlphaRow(source, row, plan.columns, plan.count, alpha)) {
      BlendRow(scratch.data(), alpha.data(), plan.count, out);
    } else {
      std::memcpy(out, scratch.data(), scratch.size());
    }
  }
}

void RenderLinear(TKXBitmap& source, TKXBitmap& target, const TLinearPlan& plan, bool blendAlpha) {
  const std::int32_t x0 = std::max(plan.destLeft, plan.clipLeft);
  const std::int32_t x1 = std::min(plan.destLeft + plan.destWidth, plan.clipRight);
  const std::int32_t y0 = std::max(plan.destTop, plan.clipTop);
  const std::int32_t y1 = std::min(plan.destTop + plan.destHeight, plan.clipBottom);
  if (x0 >= x1 || y0 >= y1 || plan.sourceWidth <= 0 || plan.sourceHeight <= 0) return;
  const std::int32_t count = x1 - x0;

  // Horizontal taps and weights (8-bit fixed point), shared by every row.
  std::vector<std::int32_t> identity(static_cast<std::size_t>(plan.sourceWidth));
  for (std::int32_t i = 0; i < plan.sourceWidth; ++i) identity[static_cast<std::size_t>(i)] = plan.sourceLeft + i;
  std::vector<std::int32_t> left(static_cast<std::size_t>(count));
  std::vector<std::int32_t> weight(static_cast<std::size_t>(count));
  const double sx = double(plan.sourceWidth) / plan.destWidth;
  for (std::int32_t i = 0; i < count; ++i) {
    const double pos = std::clamp((x0 - plan.destLeft + i + 0.5) * sx - 0.5, 0.0, plan.sourceWidth - 1.0);
    const auto base = static_cast<std::int32_t>(pos);
    left[static_cast<std::size_t>(i)] = base;
    weight[static_cast<std::size_t>(i)] = static_cast<std::int32_t>((pos - base) * 256);
  }
  const double sy = double(plan.sourceHeight) / plan.destHeight;
  const auto rowBytes = 3 * static_cast<std::size_t>(plan.sourceWidth);
  std::vector<std::uint8_t> upper(rowBytes);
  std::vector<std::uint8_t> lower(rowBytes);
  std::vector<std::uint8_t> line(3 * static_cast<std::size_t>(count));
  std::vector<std::int32_t> nearestColumns(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i)
    nearestColumns[static_cast<std::size_t>(i)] = plan.sourceLeft + left[static_cast<std::size_t>(i)];
  std::vector<std::uint8_t> alpha;
  std::int32_t upperRow = -1;
  std::int32_t lowerRow = -1;
  for (std::int32_t y = y0; y < y1; ++y) {
    const double pos = std::clamp((y - plan.destTop + 0.5) * sy - 0.5, 0.0, plan.sourceHeight - 1.0);
    const auto top = static_cast<std::int32_t>(pos);
    const auto wy = static_cast<std::int32_t>((pos - top) * 256);
    const std::int32_t bottom = std::min(top + 1, plan.sourceHeight - 1);
    if (top != upperRow) {
      if (top == lowerRow) {
        std::swap(upper, lower);
      } else {
        RenderRow(source, plan.sourceTop + top, identity.data(), plan.sourceWidth, upper.data());
      }
      upperRow = top;
    }
    if (bottom != lowerRow) {
      RenderRow(source, plan.sourceTop + bottom, identity.data(), plan.sourceWidth, lower.data());
      lowerRow = bottom;
    }
    std::uint8_t* out = target.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(x0);
    std::uint8_t* dst = blendAlpha ? line.data() : out;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::size_t a = 3 * static_cast<std::size_t>(left[static_cast<std::size_t>(i)]);
      const std::size_t b = std::min(a + 3, rowBytes - 3);
      const std::int32_t wx = weight[static_cast<std::size_t>(i)];
      for (int c = 0; c < 3; ++c) {
        const std::int32_t t = upper[a + c] * (256 - wx) + upper[b + c] * wx;
        const std::int32_t u = lower[a + c] * (256 - wx) + lower[b + c] * wx;
        dst[3 * i + c] = static_cast<std::uint8_t>((t * (256 - wy) + u * wy + 32768) >> 16);
      }
    }
    if (blendAlpha) {
      if (ReadAlphaRow(source, plan.sourceTop + top, nearestColumns.data(), count, alpha)) {
        BlendRow(line.data(), alpha.data(), count, out);
      } else {
        std::memcpy(out, line.data(), line.size());
      }
    }
  }
}

void FillRect(TKXBitmap& target, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
              TColor color) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, target.Width());
  bottom = std::min(bottom, target.Height());
  if (left >= right || top >= bottom) return;
  const std::uint8_t r = color & 0xFF;
  const std::uint8_t g = (color >> 8) & 0xFF;
  const std::uint8_t b = (color >> 16) & 0xFF;
  const auto bytes = 3 * static_cast<std::size_t>(right - left);
  std::uint8_t* first = target.ScanLine(top) + 3 * static_cast<std::ptrdiff_t>(left);
  for (std::size_t i = 0; i < bytes; i += 3) {
    first[i] = b;
    first[i + 1] = g;
    first[i + 2] = r;
  }
  for (std::int32_t y = top + 1; y < bottom; ++y)
    std::memcpy(target.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(left), first, bytes);
}

}  // namespace rastova::view_render
