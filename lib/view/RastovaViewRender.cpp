// Row renderers of the image view. kx24RGB and kx8g are read directly (by
// byte shuffles where the processor has them); the other formats through
// their own small readers, or the bitmap's pixel reader for the rare ones.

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

// Draws image rows into a 24-bit B, G, R target, by nearest neighbour or by linear interpolation,
// and fills rectangles with one colour. For suitable formats the column list is first compiled by
// TRowShuffles::Plan into byte shuffles that Render replays for each row; where that is not
// possible, RenderRow picks the pixels one at a time. Render is valid only after a Plan that
// returned true, and for rows of the planned width. When alpha is wanted, a row is composed in a
// separate buffer and BlendRow mixes it over what the target already holds, so the background must
// be painted before the image.
enum class TShuffleLevel { None, Ssse3, Avx2 };

// Picks the widest instruction set in force. The level decides whether Plan succeeds and which
// loop Render runs, not the layout of the steps.
TShuffleLevel ShuffleLevel() {
  if (win::SimdLevel() >= win::TSimdLevel::Avx2) return TShuffleLevel::Avx2;
  if (win::Ssse3InForce()) return TShuffleLevel::Ssse3;
  return TShuffleLevel::None;
}

// One step reads 32 source bytes and stores 16: one AVX2 register or two SSE ones. Plan turns down
// rows too short for such a read or store.
constexpr std::int32_t kWindowBytes = 32;
constexpr std::int32_t kStepBytes = 16;

// The steps below each store 16 bytes and move on by their advance: what
// lies past the advance is written again by the next step.
#if defined(__x86_64__)
template <typename Step>
[[gnu::target("avx2")]] std::uint8_t* ShuffleStepsAvx2(const std::uint8_t* in, const Step* step, const Step* end,
                                                       std::uint8_t* out) {
  for (; step != end; ++step) {
    const __m256i window = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + step->window));
    // This is an aligned load, so the lanes of a step must lie on a 32-byte boundary; the window
    // may start at any byte.
    const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(step->lanes));
    // The shuffle works within each 16-byte half and cannot fetch from the other one. Each output
    // byte therefore has an entry in both halves, one of them 0x80, which yields zero, and the OR
    // below joins the two results.
    const __m256i picked = _mm256_shuffle_epi8(window, lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm256_castsi256_si128(picked), _mm256_extracti128_si256(picked, 1)));
    out += step->advance;
  }
  return out;
}

// The AVX2 step done with two 16-byte loads. It reads the same lanes, first half for the low part
// of the window and second half for the high part, so one plan layout suits both loops.
template <typename Step>
[[gnu::target("ssse3")]] std::uint8_t* ShuffleStepsSsse3(const std::uint8_t* in, const Step* step, const Step* end,
                                                         std::uint8_t* out) {
  for (; step != end; ++step) {
    const std::uint8_t* window = in + step->window;
    const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window)),
                                         _mm_load_si128(reinterpret_cast<const __m128i*>(step->lanes)));
    const __m128i high =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + kStepBytes)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(step->lanes + kStepBytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(low, high));
    out += step->advance;
  }
  return out;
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
      std::int32_t i = 0;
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
      std::int32_t i = 0;
      for (; i + 1 < count; ++i, out += 3) {
        // The multiplication repeats the byte: 0x7F becomes 0x007F7F7F. The zero in the fourth
        // byte falls on the next pixel, which then overwrites it, and this is why the last pixel
        // is written separately.
        const std::uint32_t v = in[cols[i]] * 0x010101u;
        std::memcpy(out, &v, 4);
      }
      if (i < count) out[0] = out[1] = out[2] = in[cols[i]];
      return;
    }
    // The fourth byte is left out here; ReadAlphaRow fetches it when the bitmap's alpha is
    // embedded.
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
        // Copied by memcpy because a row pointer need not be aligned for a 16-bit read.
        std::memcpy(&v, in + 2 * static_cast<std::ptrdiff_t>(cols[i]), 2);
        // Keeps the high byte, so 0xABCD is shown as 0xAB.
        out[0] = out[1] = out[2] = static_cast<std::uint8_t>(v >> 8);
        out += 3;
      }
      return;
    case kx1g:
      for (std::int32_t i = 0; i < count; ++i) {
        // The leftmost pixel is the highest bit of its byte. Column 10 is in byte 1 under the mask
        // 0x80 >> 2, that is 0x20.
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
  // The caller passes the same vector for row after row, so the memory is allocated once and then
  // reused.
  alpha.resize(static_cast<std::size_t>(count));
  if (source.AlphaMode() == kxamEmbedded && source.PixelFormat() == kx32RGB) {
    const std::uint8_t* in = source.ScanLine(row);
    for (std::int32_t i = 0; i < count; ++i) alpha[static_cast<std::size_t>(i)] = in[4 * cols[i] + 3];
    return true;
  }
  TKXBitmap* channel = source.AlphaChannelIfAny();
  // A separate alpha channel counts only as 8-bit gray. On false the callers copy the row as
  // opaque. The channel is read with the image's own row and columns, so it must be at least as
  // large as the image.
  if (!channel || channel->PixelFormat() != kx8g) return false;
  const std::uint8_t* in = channel->ScanLine(row);
  for (std::int32_t i = 0; i < count; ++i) alpha[static_cast<std::size_t>(i)] = in[cols[i]];
  return true;
}

// Mixes `over` into `under` in place, rounding to nearest. For 200 over 100 at alpha 128: 200 *
// 128 + 100 * 127 = 38300, plus 127 and divided by 255 gives 150. Alpha 255 gives exactly `over`,
// and alpha 0 leaves `under` as it was.
void BlendRow(const std::uint8_t* over, const std::uint8_t* alpha, std::int32_t count, std::uint8_t* under) {
  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned a = alpha[i];
    for (int c = 0; c < 3; ++c) {
      const unsigned v = over[3 * i + c] * a + under[3 * i + c] * (255 - a);
      under[3 * i + c] = static_cast<std::uint8_t>((v + 127) / 255);
    }
  }
}

// In these two formats each output byte is an unchanged copy of one source byte, and Plan's byte
// mapping is written for just these two. A further format needs its own case there and in
// BytesPerPixel.
bool PlansShuffles(const TKXBitmap& source) {
  return source.PixelFormat() == kx24RGB || source.PixelFormat() == kx8g;
}
// Meaningful for formats that PlansShuffles accepts; anything but kx24RGB counts as one byte.
std::int32_t BytesPerPixel(const TKXBitmap& source) { return source.PixelFormat() == kx24RGB ? 3 : 1; }

// Whether the columns are one run of neighbours (an image at 100 %).
bool ConsecutiveColumns(const TNearestPlan& plan) {
  // Starts at 1, so a single column counts as a run. RenderNearest has already turned away an
  // empty plan.
  for (std::int32_t i = 1; i < plan.count; ++i)
    if (plan.columns[i] != plan.columns[0] + i) return false;
  return true;
}

}  // namespace

// Walks over the output bytes and packs as many as it can, up to 16, into each step. The columns
// must lie within 0 ... width - 1. On false there are no steps and no tail, and the caller has to
// use RenderRow instead.
bool TRowShuffles::Plan(const std::int32_t* columns, std::int32_t count, std::int32_t bytesPerPixel,
                        std::int32_t width) {
  steps_.clear();
  tail_.clear();
  const TShuffleLevel level = ShuffleLevel();
  const std::int64_t rowBytes = std::int64_t(width) * bytesPerPixel;
  const std::int32_t outBytes = 3 * count;
  // A shorter row could not hold a 32-byte window, and a shorter output could not take a 16-byte
  // store.
  if (level == TShuffleLevel::None || rowBytes < kWindowBytes || outBytes < kStepBytes) return false;
  avx2_ = level == TShuffleLevel::Avx2;
  // Source offset of output byte o. In a 24-bit row byte 7 is the second byte of output pixel 2,
  // so it comes from 3 * columns[2] + 1; in a gray row, bytes 6 to 8 all come from columns[2].
  const auto sourceOf = [&](std::int32_t o) {
    const std::int32_t column = columns[o / 3];
    return bytesPerPixel == 3 ? 3 * column + o % 3 : column;
  };
  std::int32_t o = 0;
  // A step is planned only where its full 16-byte store still fits into the output, however few of
  // those bytes it keeps.
  while (o + kStepBytes <= outBytes) {
    TStep step;
    // An index with its top bit set makes the shuffle write zero. Bytes not assigned below must be
    // zero in both halves for the OR to work.
    std::memset(step.lanes, 0x80, sizeof step.lanes);
    // The window starts at the step's first byte, or as far right as the row allows.
    step.window = static_cast<std::int32_t>(std::min<std::int64_t>(sourceOf(o), rowBytes - kWindowBytes));
    std::int32_t n = 0;
    for (; n < kStepBytes; ++n) {
      const std::int32_t at = sourceOf(o + n) - step.window;
      // The step ends at the first byte outside its window. With 24-bit columns 0, 4, 8, 12 the
      // pixels start at bytes 0, 12, 24 and 36; the last is out of reach, so the step advances by
      // 9. The first byte of a step is inside its window, so n is at least 1 and the loop moves
      // on.
      if (at < 0 || at >= kWindowBytes) break;
      if (at < kStepBytes)
        step.lanes[n] = static_cast<std::uint8_t>(at);
      else
        step.lanes[kStepBytes + n] = static_cast<std::uint8_t>(at - kStepBytes);
    }
    step.advance = n;
    steps_.push_back(step);
    o += n;
  }
  // At most 15 bytes remain. Ten pixels make 30 bytes: a full first step leaves 14 for the tail.
  for (; o < outBytes; ++o) tail_.push_back(sourceOf(o));
  return true;
}

void TRowShuffles::Render(const std::uint8_t* in, std::uint8_t* out) const {
#if defined(__x86_64__)
  const TStep* first = steps_.data();
  const TStep* end = first + steps_.size();
  // The loops return the position after the last advance, where the tail continues.
  out = avx2_ ? ShuffleStepsAvx2(in, first, end, out) : ShuffleStepsSsse3(in, first, end, out);
#endif
  for (const std::int32_t at : tail_) *out++ = in[at];
}

// Nothing is clipped here: the plan's rectangle must lie inside the target, and its columns and
// rows inside the source.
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
    // Planned once for the whole call, since all rows share the same columns. Without a shuffles
    // object, or when planning fails, RenderRow does the work.
    const bool shuffled = plan.shuffles && PlansShuffles(source) &&
                          plan.shuffles->Plan(plan.columns, plan.count, BytesPerPixel(source), source.Width());
    std::int32_t previousRow = -1;
    std::uint8_t* previousOut = nullptr;
    for (std::int32_t r = 0; r < plan.rows; ++r) {
      std::uint8_t* out = target.ScanLine(plan.y0 + r) + 3 * static_cast<std::ptrdiff_t>(plan.x0);
      const std::int32_t row = plan.sourceRows[r];
      // Enlarged images repeat rows: copy the row just drawn.
      if (row == previousRow && previousOut)
        std::memcpy(out, previousOut, 3 * static_cast<std::size_t>(plan.count));
      else if (shuffled)
        plan.shuffles->Render(source.ScanLine(row), out);
      else
        RenderRow(source, row, plan.columns, plan.count, out);
      previousRow = row;
      previousOut = out;
    }
    return;
  }
  // Blending gives a result that depends on the background under each row, so a repeated source
  // row cannot be copied from the row above as in the opaque case.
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

// Interpolates between the four source pixels around each target pixel. Source rows are first
// brought to B, G, R, so one inner loop serves all pixel formats.
void RenderLinear(TKXBitmap& source, TKXBitmap& target, const TLinearPlan& plan, bool blendAlpha) {
  const std::int32_t x0 = std::max(plan.destLeft, plan.clipLeft);
  const std::int32_t x1 = std::min(plan.destLeft + plan.destWidth, plan.clipRight);
  const std::int32_t y0 = std::max(plan.destTop, plan.clipTop);
  const std::int32_t y1 = std::min(plan.destTop + plan.destHeight, plan.clipBottom);
  // A span that is not empty also means that destWidth and destHeight are positive, so the
  // divisions below are well defined.
  if (x0 >= x1 || y0 >= y1 || plan.sourceWidth <= 0 || plan.sourceHeight <= 0) return;
  const std::int32_t count = x1 - x0;

  // Horizontal taps and weights (8-bit fixed point), shared by every row.
  std::vector<std::int32_t> identity(static_cast<std::size_t>(plan.sourceWidth));
  for (std::int32_t i = 0; i < plan.sourceWidth; ++i) identity[static_cast<std::size_t>(i)] = plan.sourceLeft + i;
  std::vector<std::int32_t> left(static_cast<std::size_t>(count));
  std::vector<std::int32_t> weight(static_cast<std::size_t>(count));
  const double sx = double(plan.sourceWidth) / plan.destWidth;
  for (std::int32_t i = 0; i < count; ++i) {
    // Maps pixel centres. With 4 source columns on 8 target pixels, pixel 1 lies at 1.5 * 0.5 -
    // 0.5 = 0.25: base 0, weight 64. Pixel 0 would be at -0.25 and is held at 0. Counting from
    // destLeft rather than from the clip gives a pixel the same weights however much is clipped.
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
  // Alpha is not interpolated: it is read at the left tap, and further down from the upper row.
  for (std::int32_t i = 0; i < count; ++i)
    nearestColumns[static_cast<std::size_t>(i)] = plan.sourceLeft + left[static_cast<std::size_t>(i)];
  std::vector<std::uint8_t> alpha;
  // A plan of its own for the full source span, apart from the one the view keeps for nearest
  // drawing.
  TRowShuffles shuffles;
  const bool shuffled = PlansShuffles(source) &&
                        shuffles.Plan(identity.data(), plan.sourceWidth, BytesPerPixel(source), source.Width());
  const auto renderSourceRow = [&](std::int32_t row, std::uint8_t* out) {
    if (shuffled)
      shuffles.Render(source.ScanLine(plan.sourceTop + row), out);
    else
      RenderRow(source, plan.sourceTop + row, identity.data(), plan.sourceWidth, out);
  };
  // Numbers of the source rows held in `upper` and `lower`; -1 means not yet filled. Enlarging
  // uses the same pair for several target rows.
  std::int32_t upperRow = -1;
  std::int32_t lowerRow = -1;
  for (std::int32_t y = y0; y < y1; ++y) {
    const double pos = std::clamp((y - plan.destTop + 0.5) * sy - 0.5, 0.0, plan.sourceHeight - 1.0);
    const auto top = static_cast<std::int32_t>(pos);
    const auto wy = static_cast<std::int32_t>((pos - top) * 256);
    const std::int32_t bottom = std::min(top + 1, plan.sourceHeight - 1);
    if (top != upperRow) {
      if (top == lowerRow) {
        // One row further down, the old lower row becomes the upper one. lowerRow keeps its
        // number, which differs from top + 1, so `lower` is refilled below. On the last source row
        // bottom equals top and no refill happens, but there the clamp makes wy 0 and `lower` has
        // no weight.
        std::swap(upper, lower);
      } else {
        renderSourceRow(top, upper.data());
      }
      upperRow = top;
    }
    if (bottom != lowerRow) {
      renderSourceRow(bottom, lower.data());
      lowerRow = bottom;
    }
    std::uint8_t* out = target.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(x0);
    std::uint8_t* dst = blendAlpha ? line.data() : out;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::size_t a = 3 * static_cast<std::size_t>(left[static_cast<std::size_t>(i)]);
      // At the last column the right neighbour is the column itself, which keeps the index inside
      // the row.
      const std::size_t b = std::min(a + 3, rowBytes - 3);
      const std::int32_t wx = weight[static_cast<std::size_t>(i)];
      for (int c = 0; c < 3; ++c) {
        const std::int32_t t = upper[a + c] * (256 - wx) + upper[b + c] * wx;
        const std::int32_t u = lower[a + c] * (256 - wx) + lower[b + c] * wx;
        // Both weights have 8 bits, so the sum is shifted by 16, with 32768 for rounding. Values
        // 100 and 200 at wx 64 give 32000; with wy 0 that is 32000 * 256, and the result is 125.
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

// Right and bottom are exclusive. The rectangle is cut to the target and an empty one draws
// nothing, so callers may pass bands of no height or width. The target must have 24-bit pixels.
void FillRect(TKXBitmap& target, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
              TColor color) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, target.Width());
  bottom = std::min(bottom, target.Height());
  if (left >= right || top >= bottom) return;
  // TColor holds red in its lowest byte, while the row stores blue first: 0x0000FF becomes the
  // bytes 0, 0, 255.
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
  // The first row serves as the pattern for the others.
  for (std::int32_t y = top + 1; y < bottom; ++y)
    std::memcpy(target.ScanLine(y) + 3 * static_cast<std::ptrdiff_t>(left), first, bytes);
}

}  // namespace rastova::view_render
