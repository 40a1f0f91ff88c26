// Pixel format conversion.
//
// A pair with a rule of its own converts directly. Every other pair goes
// through 24-bit colour row by row: the source's rule to kx24RGB, then the
// rule from kx24RGB to the target. kx8p targets from colour images are
// quantized (exact palette when the image has few enough colours, median cut
// otherwise); kx1g targets use the bilevel conversion (8 x 8 ordered dither,
// or Otsu's threshold). Float samples are clamped to the target's range and
// NaN reads as 0.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxBitmapsSamples_p.h"
#include "lib/bitmap/kxxBitmaps_p.h"
#include "lib/bitmap/kxxRowPacking.h"
#include "platform/gdi/Bitmap.h"
#include "platform/win/SimdLevel.h"
#include "platform/win/WorkerPool.h"

namespace rastova {
namespace {

// ---------------------------------------------------------------- colour rules

constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

// Undoes the sRGB encoding of a byte and gives light between 0 and 1. Bytes up to 10 (10 / 255 =
// 0.039) take the straight part near black, 11 and up the power curve.
double Linear(std::uint8_t c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The reverse of Linear. LabToRGB can arrive at values outside 0 to 1 for colours that RGB cannot
// show; they end at 0 or 255. Negative values take the straight branch, so pow does not see them.
std::uint8_t Encoded(double v) {
  const double c = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(std::max(v, 0.0), 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::clamp(std::lround(c * 255.0), 0L, 255L));
}

// A line replaces the cube root for small t, where the root becomes too steep. LabFInverse has to
// switch at the same point for colours to come back.
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

// Tests the cube and not f, so that it compares against the same 0.008856 as LabF.
double LabFInverse(double f) {
  const double cube = f * f * f;
  return cube > 0.008856 ? cube : (f - 16.0 / 116.0) / 7.787;
}

// Cuts towards zero before clamping: -3.7 gives -3 and 130 gives 127.
std::int8_t SignedByte(double v) { return static_cast<std::int8_t>(std::clamp(std::trunc(v), -128.0, 127.0)); }

using samples::ClampByte;
using samples::Read16;
using samples::ReadFloat;
using samples::Scaled;
using samples::Write16;
using samples::WriteFloat;

}  // namespace

// The bytes run opposite to ink, with 255 for none. The brightest colour becomes the fourth byte
// and the first three are scaled up by it, so red 200, green 100, blue 50 gives 255, 127, 63, 200.
// Back through CMYKToRGB that is 200, 99, 49, as both directions cut off fractions.
void RGBToCMYK(const TRGB& c, std::uint8_t* out) {
  const int k = std::max({c.r, c.g, c.b});
  // Black would divide by zero below. The 0 in the fourth byte is enough for CMYKToRGB to return
  // black.
  if (k == 0) {
    out[0] = out[1] = out[2] = 255;
    out[3] = 0;
    return;
  }
  out[0] = static_cast<std::uint8_t>(c.r * 255 / k);
  out[1] = static_cast<std::uint8_t>(c.g * 255 / k);
  out[2] = static_cast<std::uint8_t>(c.b * 255 / k);
  out[3] = static_cast<std::uint8_t>(k);
}

TRGB CMYKToRGB(const std::uint8_t* in) {
  const int k = in[3];
  // TRGB is filled in the order blue, green, red, while the input holds red's share first.
  return TRGB{static_cast<std::uint8_t>(in[2] * k / 255), static_cast<std::uint8_t>(in[1] * k / 255),
              static_cast<std::uint8_t>(in[0] * k / 255)};
}

// Lightness is stretched from 0..100 to a byte, so 50 is stored as 127. The other two values are
// signed bytes kept in unsigned storage. Fractions are cut, not rounded.
void RGBToLab(const TRGB& c, std::uint8_t* out) {
  const double r = Linear(c.r), g = Linear(c.g), b = Linear(c.b);
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kXn;
  const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / kYn;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kZn;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  const double l = 116.0 * fy - 16.0;
  out[0] = static_cast<std::uint8_t>(std::clamp(std::trunc(l * 2.55), 0.0, 255.0));
  out[1] = static_cast<std::uint8_t>(SignedByte(500.0 * (fx - fy)));
  out[2] = static_cast<std::uint8_t>(SignedByte(200.0 * (fy - fz)));
}

// The second and third bytes must be read as signed, or a stored -1 would count as 255. The matrix
// undoes the one in RGBToLab, so the two sets of constants have to change together.
TRGB LabToRGB(const std::uint8_t* in) {
  const double l = in[0] / 2.55;
  const double fy = (l + 16.0) / 116.0;
  const double fx = fy + static_cast<std::int8_t>(in[1]) / 500.0;
  const double fz = fy - static_cast<std::int8_t>(in[2]) / 200.0;
  const double x = LabFInverse(fx) * kXn, y = LabFInverse(fy) * kYn, z = LabFInverse(fz) * kZn;
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return TRGB{Encoded(b), Encoded(g), Encoded(r)};
}

namespace {

// What a row conversion needs besides the two rows.
struct TContext {
  TKXBitmapSettings Settings;
  // Borrowed from the source image, which must keep its palette until the conversion ends.
  const TRGB* Palette = nullptr;
  std::size_t PaletteSize = 0;
  // Guards the two tables below: Window8 is filled only for a kx8g source and Window16 only for
  // kx16g, and both only when this is set.
  bool Windowed = false;
  TKXGrayWindow Window;
  std::array<std::uint8_t, 256> Window8{};     // the window over 8-bit values
  std::vector<std::uint8_t> Window16;          // and over 16-bit values
};

// Maps the range from Low to High onto 0 to 255: with 100 and 200, v = 150 gives 0.5 * 255 + 0.5 =
// 128. With High at or below Low the first two tests catch every number, so the division never
// sees a width of 0.
std::uint8_t Windowed(double v, const TKXGrayWindow& w) {
  if (v <= w.Low) return 0;
  if (v > w.High) return 255;
  const double width = w.High - w.Low;
  const double centre = (w.Low + w.High) / 2;
  return ClampByte(static_cast<std::int64_t>(std::floor(((v - centre) / width + 0.5) * 255 + 0.5)));
}

using TRowFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, std::int32_t width, const TContext& ctx);

// The busiest plain row loops are built twice, as they are and with AVX2
// (the vectoriser widens them), and the instruction-set level in force
// picks one at each call.
#if defined(__x86_64__)
template <TRowFn Loop>
[[gnu::target("avx2")]] void RowWithAvx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext& ctx) {
  // Only a loop that is forced inline gets built with AVX2 here; one reached by an ordinary call
  // would keep the instructions it was built with.
  Loop(s, d, w, ctx);
}
#endif

template <TRowFn Loop>
void RowAtLevel(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext& ctx) {
#if defined(__x86_64__)
  // The level has to be asked before the call, since a processor without AVX2 cannot run the
  // widened loop.
  if (win::SimdLevel() >= win::TSimdLevel::Avx2) return RowWithAvx2<Loop>(s, d, w, ctx);
#endif
  Loop(s, d, w, ctx);
}

// ---------------------------------------------------------------- to 24-bit

#if defined(__x86_64__)
// 16 gray values become 48 colour bytes through three byte shuffles.
[[gnu::target("ssse3")]] std::int32_t Gray8To24Ssse3(const std::uint8_t* s, std::uint8_t* d, std::int32_t w) {
  // Each index repeats a source byte three times. Pixel 5 straddles the first two stores and pixel
  // 10 the last two.
  const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  std::int32_t x = 0;
  // Stops before a load or store could pass the end of the row and returns the pixels done, so the
  // caller must finish the rest: w = 40 returns 32.
  for (; x + 16 <= w; x += 16) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    auto* out = reinterpret_cast<__m128i*>(d + 3 * std::int64_t{x});
    _mm_storeu_si128(out, _mm_shuffle_epi8(g, first));
    _mm_storeu_si128(out + 1, _mm_shuffle_epi8(g, second));
    _mm_storeu_si128(out + 2, _mm_shuffle_epi8(g, third));
  }
  return x;
}

// 32 gray values become 96 colour bytes: one shuffle of the two 16-value
// halves per 16-byte piece pair, three permutes to lay the pieces in order.
[[gnu::target("avx2")]] std::int32_t Gray8To24Avx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t w) {
  // Byte shuffles work within each 16-byte half, hence every table holds its pattern twice: the
  // low half spreads values 0 to 15, the high half 16 to 31.
  const __m256i first = _mm256_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5,  //
                                         0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m256i second = _mm256_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10,  //
                                          5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m256i third = _mm256_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15,  //
                                         10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  std::int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + x));
    // Pieces 0 | 3, 1 | 4 and 2 | 5 of the 96 bytes.
    const __m256i a = _mm256_shuffle_epi8(g, first), b = _mm256_shuffle_epi8(g, second),
                  c = _mm256_shuffle_epi8(g, third);
    auto* out = reinterpret_cast<__m256i*>(d + 3 * std::int64_t{x});
    // 0x20 joins the two low halves (pieces 0 and 1), 0x30 the low half of c with the high half of
    // a (2 and 3), and 0x31 the two high halves (4 and 5).
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(a, b, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(c, a, 0x30));
    _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(b, c, 0x31));
  }
  return x;
}

#endif

void Gray8To24(const std::uint8_t* __restrict s, std::uint8_t* __restrict d, std::int32_t w, const TContext& ctx) {
  if (ctx.Windowed) {
    for (std::int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = ctx.Window8[s[x]];
    return;
  }
  // Each stage goes on where the one before stopped. With both vector stages in force a row of 57
  // pixels is done as 32, then 16, and the plain loop does the last 9.
  std::int32_t x = 0;
#if defined(__x86_64__)
  if (win::SimdLevel() >= win::TSimdLevel::Avx2) x = Gray8To24Avx2(s, d, w);
  if (win::Ssse3InForce()) x += Gray8To24Ssse3(s + x, d + 3 * std::int64_t{x}, w - x);
#endif
  for (; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
}

void Gray16To24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext& ctx) {
  for (std::int32_t x = 0; x < w; ++x) {
    const std::uint16_t v = Read16(s + 2 * x);
    // The window is looked up with all 16 bits, so a narrow window still tells apart values that
    // share a high byte.
    d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = ctx.Windowed ? ctx.Window16[v] : static_cast<std::uint8_t>(v >> 8);
  }
}

void Bit1To24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
    const std::uint8_t v = (s[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = v;
  }
}

void Palette8To24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext& ctx) {
  for (std::int32_t x = 0; x < w; ++x) {
    // An index past the palette takes the last entry. With an empty palette each pixel becomes a
    // default TRGB and the pointer is not read.
    const TRGB c = ctx.PaletteSize == 0 ? TRGB{} : ctx.Palette[std::min<std::size_t>(s[x], ctx.PaletteSize - 1)];
    d[3 * x] = c.b;
    d[3 * x + 1] = c.g;
    d[3 * x + 2] = c.r;
  }
}

void Float32To24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x)
    d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = static_cast<std::uint8_t>(Scaled(ReadFloat(s + 4 * x), 255));
}

void CMYKTo24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    const TRGB c = CMYKToRGB(s + 4 * x);
    d[3 * x] = c.b;
    d[3 * x + 1] = c.g;
    d[3 * x + 2] = c.r;
  }
}

void RGB48To24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    // The 16-bit samples run red, green, blue and the 24-bit bytes blue, green, red, hence the
    // offsets 4, 2 and 0.
    d[3 * x] = static_cast<std::uint8_t>(Read16(s + 6 * x + 4) >> 8);
    d[3 * x + 1] = static_cast<std::uint8_t>(Read16(s + 6 * x + 2) >> 8);
    d[3 * x + 2] = static_cast<std::uint8_t>(Read16(s + 6 * x) >> 8);
  }
}

void LabTo24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    const TRGB c = LabToRGB(s + 3 * x);
    d[3 * x] = c.b;
    d[3 * x + 1] = c.g;
    d[3 * x + 2] = c.r;
  }
}

// The fourth byte is lost here, which is why SetPixelFormat first moves embedded alpha out through
// SetAlphaMode.
void RGB32To24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) { DropFourthBytes(s, d, w); }

void Copy24(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  std::memcpy(d, s, static_cast<std::size_t>(w) * 3);
}

// ForEachRGBRow and ConvertImage call the result without a check, so a format that can be a source
// needs a case here even if it has direct rules.
TRowFn ToRGBRule(TKXPixelFormat format) {
  switch (format) {
    case kx1g: return Bit1To24;
    case kx8p: return Palette8To24;
    case kx8g: return Gray8To24;
    case kx16g: return Gray16To24;
    case kx24RGB: return Copy24;
    case kx32f: return Float32To24;
    case kxCMYK: return CMYKTo24;
    case kx48RGB: return RGB48To24;
    case kxCIELab: return LabTo24;
    case kx32RGB: return RGB32To24;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- from 24-bit

// Whether the weighted sum of a pixel fits 16 bits, which lets the loops
// run on vectors.
bool GrayWeightsFit16(const TKXBitmapSettings& k) {
  // The largest sum allowed is 257 * 255 = 65535; weights adding up to 258 would already overflow.
  // A negative weight would wrap in the unsigned sums, so it is sent to the wide loop too.
  return k.Red >= 0 && k.Green >= 0 && k.Blue >= 0 && k.Red + k.Green + k.Blue <= 257;
}

[[gnu::always_inline]] inline void RGB24ToGray8Loop(const std::uint8_t* __restrict s, std::uint8_t* __restrict d,
                                                    std::int32_t w, const TContext& ctx) {
  const TKXBitmapSettings& k = ctx.Settings;
  if (GrayWeightsFit16(k)) {
    const auto wr = static_cast<std::uint16_t>(k.Red), wg = static_cast<std::uint16_t>(k.Green),
               wb = static_cast<std::uint16_t>(k.Blue);
    for (std::int32_t x = 0; x < w; ++x) {
      // With weights of 30, 59 and 11, red 200, green 100 and blue 50 add up to 12450, which gives
      // 124.
      const auto sum = static_cast<std::uint16_t>(wb * s[3 * x] + wg * s[3 * x + 1] + wr * s[3 * x + 2]);
      // Weights that add up to more than 100 saturate, as in the wide loop below.
      d[x] = static_cast<std::uint8_t>(std::min(sum / 100, 255));
    }
    return;
  }
  // Reached with negative or large weights. The 64-bit products give them room, and ClampByte
  // bounds results that fall outside a byte.
  for (std::int32_t x = 0; x < w; ++x)
    d[x] = ClampByte((std::int64_t{k.Red} * s[3 * x + 2] + std::int64_t{k.Green} * s[3 * x + 1] +
                      std::int64_t{k.Blue} * s[3 * x]) / 100);
}

#if defined(__x86_64__)
// Shuffle indexes that take channel `channel` of 8 BGR pixels into 16-bit
// lanes from two 16-byte loads 8 bytes apart: from the first (`second`
// false) the bytes that lie in it, from the second the rest.
constexpr std::array<std::int8_t, 32> ChannelIndex(int channel, bool second) {
  // An index of -1 makes the shuffle write 0, which clears the high byte of each lane and the
  // places the other load fills. For channel 2, pixel 4 lies at byte 14 of the first load; pixel 5
  // lies at byte 17, which is byte 9 of the second.
  std::array<std::int8_t, 32> index{};
  for (int p = 0; p < 8; ++p) {
    const int at = 3 * p + channel;
    const int from = second ? (at > 15 ? at - 8 : -1) : (at <= 15 ? at : -1);
    index[2 * p] = index[2 * p + 16] = static_cast<std::int8_t>(from);
    index[2 * p + 1] = index[2 * p + 17] = -1;
  }
  return index;
}

[[gnu::target("avx2")]] inline __m256i LoadHalves(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

struct TGrayWeights16 {
  // In the byte order of a pixel, because Gray16 pairs them with its channels 0, 1 and 2.
  __m256i b, g, r;
};

// Both halves of each index pick the same bytes, so the low half serves
// 16-byte loads too.
alignas(32) constexpr std::array<std::int8_t, 32> kIndex[3][2] = {{ChannelIndex(0, false), ChannelIndex(0, true)},
                                                                 {ChannelIndex(1, false), ChannelIndex(1, true)},
                                                                 {ChannelIndex(2, false), ChannelIndex(2, true)}};

// The gray values of 16 pixels (48 bytes) in 16-bit lanes: pixels 0-7 in
// the low half, 8-15 in the high one.
[[gnu::target("avx2")]] inline __m256i Gray16(const std::uint8_t* s, const TGrayWeights16& weights) {
  // The four loads start at bytes 0, 24, 8 and 32 and the last ends at 48, so nothing beyond the
  // 16 pixels is read.
  const __m256i first = LoadHalves(s, s + 24), second = LoadHalves(s + 8, s + 32);
  __m256i sum = _mm256_setzero_si256();
  const __m256i* weight[3] = {&weights.b, &weights.g, &weights.r};
  for (int channel = 0; channel < 3; ++channel) {
    const auto* index = reinterpret_cast<const __m256i*>(kIndex[channel][0].data());
    const auto* indexSecond = reinterpret_cast<const __m256i*>(kIndex[channel][1].data());
    // Each lane gets its value from one shuffle and 0 from the other, so the OR puts all eight
    // pixels of a half together.
    const __m256i value = _mm256_or_si256(_mm256_shuffle_epi8(first, _mm256_load_si256(index)),
                                          _mm256_shuffle_epi8(second, _mm256_load_si256(indexSecond)));
    // Keeps the low 16 bits of each product, which are the whole product only while
    // GrayWeightsFit16 holds.
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(value, *weight[channel]));
  }
  // sum / 100 as (sum / 4) * 5243 / 2^17, exact for every 16-bit sum.
  return _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_srli_epi16(sum, 2), _mm256_set1_epi16(5243)), 1);
}

// 32 pixels a step; returns the pixels done. The weights must fit 16 bits.
[[gnu::target("avx2")]] std::int32_t RGB24ToGray8Avx2(const std::uint8_t* s, std::uint8_t* d, std::int32_t w,
                                                       const TKXBitmapSettings& k) {
  const TGrayWeights16 weights{_mm256_set1_epi16(static_cast<std::int16_t>(k.Blue)),
                               _mm256_set1_epi16(static_cast<std::int16_t>(k.Green)),
                               _mm256_set1_epi16(static_cast<std::int16_t>(k.Red))};
  std::int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const std::uint8_t* in = s + 3 * std::int64_t{x};
    // The pack takes 64-bit quarters 0-7, 16-23, 8-15, 24-31: one permute puts them in order.
    const __m256i packed = _mm256_packus_epi16(Gray16(in, weights), Gray16(in + 48, weights));
    // The pack also saturates: heavy weights can give a gray of up to 655, which ends at 255 as in
    // the plain loop.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return x;
}

// Gray16's sums for 8 pixels (24 bytes), with 16-byte registers.
[[gnu::target("ssse3")]] inline __m128i Gray8Ssse3(const std::uint8_t* s, const __m128i (&weights)[3]) {
  const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
  __m128i sum = _mm_setzero_si128();
  for (int channel = 0; channel < 3; ++channel) {
    const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(kIndex[channel][0].data()));
    const __m128i indexSecond = _mm_load_si128(reinterpret_cast<const __m128i*>(kIndex[channel][1].data()));
    const __m128i value = _mm_or_si128(_mm_shuffle_epi8(first, index), _mm_shuffle_epi8(second, indexSecond));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(value, weights[channel]));
  }
  // Divides by 100 as Gray16 does: a sum of 12450 becomes 3112, and 3112 * 5243 / 2^17 gives 124.
  return _mm_srli_epi16(_mm_mulhi_epu16(_mm_srli_epi16(sum, 2), _mm_set1_epi16(5243)), 1);
}

// 16 pixels a step; returns the pixels done. The weights must fit 16 bits.
[[gnu::target("ssse3")]] std::int32_t RGB24ToGray8Ssse3(const std::uint8_t* s, std::uint8_t* d, std::int32_t w,
                                                         const TKXBitmapSettings& k) {
  const __m128i weights[3] = {_mm_set1_epi16(static_cast<std::int16_t>(k.Blue)),
                              _mm_set1_epi16(static_cast<std::int16_t>(k.Green)),
                              _mm_set1_epi16(static_cast<std::int16_t>(k.Red))};
  std::int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    const std::uint8_t* in = s + 3 * std::int64_t{x};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                     _mm_packus_epi16(Gray8Ssse3(in, weights), Gray8Ssse3(in + 24, weights)));
  }
  return x;
}
#endif

void RGB24ToGray8(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext& ctx) {
  // Pixels done so far. If the weights do not fit 16 bits it stays 0 and the loop at the end does
  // the whole row. All the ways divide exactly and saturate at 255, so the result does not depend
  // on the processor.
  std::int32_t x = 0;
#if defined(__x86_64__)
  if (win::SimdLevel() >= win::TSimdLevel::Avx2 && GrayWeightsFit16(ctx.Settings))
    x = RGB24ToGray8Avx2(s, d, w, ctx.Settings);
  if (win::Ssse3InForce() && GrayWeightsFit16(ctx.Settings))
    x += RGB24ToGray8Ssse3(s + 3 * std::int64_t{x}, d + x, w - x, ctx.Settings);
#endif
  RowAtLevel<RGB24ToGray8Loop>(s + 3 * std::int64_t{x}, d + x, w - x, ctx);
}

// The factors are 212, 713 and 75 times 257. They add up to 257000, so white gives 255 * 257 =
// 65535, and RGB48ToGray16 weighs the colours by the same shares.
void RGB24ToGray16(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x)
    Write16(d + 2 * x, static_cast<std::uint16_t>((s[3 * x + 2] * 54484 + s[3 * x + 1] * 183241 + s[3 * x] * 19275) /
                                                  1000));
}

// The shares add up to 1, so white comes to 1.0 after the division by 255. The weights in the
// settings play no part here or in RGB24ToGray16.
void RGB24ToFloat(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x)
    WriteFloat(d + 4 * x, static_cast<float>((s[3 * x + 2] * 0.2126 + s[3 * x + 1] * 0.7152 + s[3 * x] * 0.0722) / 255));
}

// A factor of 257 spreads 0..255 over the full 16 bits, and RGB48To24 gets the same byte back by
// taking the high half.
void RGB24To48(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    Write16(d + 6 * x, static_cast<std::uint16_t>(s[3 * x + 2] * 257));
    Write16(d + 6 * x + 2, static_cast<std::uint16_t>(s[3 * x + 1] * 257));
    Write16(d + 6 * x + 4, static_cast<std::uint16_t>(s[3 * x] * 257));
  }
}

void RGB24To32(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) { AddOpaqueFourthBytes(s, d, w); }

void RGB24ToCMYK(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) RGBToCMYK(TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]}, d + 4 * x);
}

void RGB24ToLab(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) RGBToLab(TRGB{s[3 * x], s[3 * x + 1], s[3 * x + 2]}, d + 3 * x);
}

// ConvertImage has dealt with kx1g and kx8p before it would use the null they get here. Any
// further target format needs a rule, as the call is not checked.
TRowFn FromRGBRule(TKXPixelFormat format) {
  switch (format) {
    case kx8g: return RGB24ToGray8;
    case kx16g: return RGB24ToGray16;
    case kx24RGB: return Copy24;
    case kx32f: return RGB24ToFloat;
    case kxCMYK: return RGB24ToCMYK;
    case kx48RGB: return RGB24To48;
    case kxCIELab: return RGB24ToLab;
    case kx32RGB: return RGB24To32;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- direct pairs

void Bit1ToGray8(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) d[x] = (s[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
}
// Gives the indexes 0 and 1, which make sense only with the black and white palette that
// ConvertImage sets afterwards.
void Bit1ToIndex(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) d[x] = (s[x / 8] >> (7 - x % 8)) & 1;
}
void Bit1ToGray16(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) Write16(d + 2 * x, (s[x / 8] >> (7 - x % 8)) & 1 ? 65535 : 0);
}
void Bit1ToFloat(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) WriteFloat(d + 4 * x, (s[x / 8] >> (7 - x % 8)) & 1 ? 1.0f : 0.0f);
}
void Bit1To48(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    const std::uint16_t v = (s[x / 8] >> (7 - x % 8)) & 1 ? 65535 : 0;
    Write16(d + 6 * x, v);
    Write16(d + 6 * x + 2, v);
    Write16(d + 6 * x + 4, v);
  }
}
void Bit1To32(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = (s[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    d[4 * x + 3] = 255;
  }
}

// The gray value itself serves as the index, so the picture depends on the palette from
// GrayRampPalette() that ConvertImage sets at its end.
void Gray8Copy(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  std::memcpy(d, s, static_cast<std::size_t>(w));
}
void Gray8To16(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) Write16(d + 2 * x, static_cast<std::uint16_t>(s[x] * 257));
}
void Gray8ToFloat(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) WriteFloat(d + 4 * x, static_cast<float>(s[x]) / 255.0f);
}
void Gray8To48(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    const auto v = static_cast<std::uint16_t>(s[x] * 257);
    Write16(d + 6 * x, v);
    Write16(d + 6 * x + 2, v);
    Write16(d + 6 * x + 4, v);
  }
}
// Forced inline so that RowWithAvx2 can build it anew with AVX2. Because of __restrict the two
// rows must not overlap.
[[gnu::always_inline]] inline void Gray8To32Loop(const std::uint8_t* __restrict s, std::uint8_t* __restrict d,
                                                 std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[x];
    d[4 * x + 3] = 255;
  }
}

constexpr TRowFn Gray8To32 = RowAtLevel<Gray8To32Loop>;

// Serves kx8p as well as kx8g: the high byte is then an index into the gray ramp. A value made by
// Gray8To16 comes back unchanged.
void Gray16ToHigh(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) d[x] = static_cast<std::uint8_t>(Read16(s + 2 * x) >> 8);
}
void Gray16ToFloat(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) WriteFloat(d + 4 * x, static_cast<float>(Read16(s + 2 * x)) / 65535.0f);
}
void Gray16To48(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    const std::uint16_t v = Read16(s + 2 * x);
    Write16(d + 6 * x, v);
    Write16(d + 6 * x + 2, v);
    Write16(d + 6 * x + 4, v);
  }
}
void Gray16To32(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = static_cast<std::uint8_t>(Read16(s + 2 * x) >> 8);
    d[4 * x + 3] = 255;
  }
}

void FloatToByte(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) d[x] = static_cast<std::uint8_t>(Scaled(ReadFloat(s + 4 * x), 255));
}
void FloatTo32(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = static_cast<std::uint8_t>(Scaled(ReadFloat(s + 4 * x), 255));
    d[4 * x + 3] = 255;
  }
}
void FloatTo16(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) Write16(d + 2 * x, static_cast<std::uint16_t>(Scaled(ReadFloat(s + 4 * x), 65535)));
}
void FloatTo48(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    const auto v = static_cast<std::uint16_t>(Scaled(ReadFloat(s + 4 * x), 65535));
    Write16(d + 6 * x, v);
    Write16(d + 6 * x + 2, v);
    Write16(d + 6 * x + 4, v);
  }
}

// The shares add up to 1000, so equal samples keep their value: 65535 in all three gives 65535.
void RGB48ToGray16(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    const std::int64_t r = Read16(s + 6 * x), g = Read16(s + 6 * x + 2), b = Read16(s + 6 * x + 4);
    Write16(d + 2 * x, static_cast<std::uint16_t>((r * 212 + g * 713 + b * 75) / 1000));
  }
}
// White is 1.0: the sum is divided by 65535, not by 256 * 255.
void RGB48ToFloat(const std::uint8_t* s, std::uint8_t* d, std::int32_t w, const TContext&) {
  for (std::int32_t x = 0; x < w; ++x) {
    const double r = Read16(s + 6 * x), g = Read16(s + 6 * x + 2), b = Read16(s + 6 * x + 4);
    // The cap removes what rounding of the weighted sum could add above 1.0.
    WriteFloat(d + 4 * x, static_cast<float>(std::min((r * 0.2126 + g * 0.7152 + b * 0.0722) / 65535.0, 1.0)));
  }
}

// Null means there is no short way: ConvertImage then goes through 24-bit colour or, for kx8p, to
// ConvertToPalette. A new direct rule to kx8p must produce indexes that suit the palette
// ConvertImage sets at its end.
TRowFn DirectRule(TKXPixelFormat from, TKXPixelFormat to) {
  switch (from) {
    case kx1g:
      switch (to) {
        case kx8g: return Bit1ToGray8;
        case kx8p: return Bit1ToIndex;
        case kx16g: return Bit1ToGray16;
        case kx32f: return Bit1ToFloat;
        case kx48RGB: return Bit1To48;
        case kx32RGB: return Bit1To32;
        default: return nullptr;
      }
    case kx8g:
      switch (to) {
        case kx8p: return Gray8Copy;
        case kx16g: return Gray8To16;
        case kx32f: return Gray8ToFloat;
        case kx48RGB: return Gray8To48;
        case kx32RGB: return Gray8To32;
        default: return nullptr;
      }
    case kx16g:
      switch (to) {
        case kx8p:
        case kx8g: return Gray16ToHigh;
        case kx32f: return Gray16ToFloat;
        case kx48RGB: return Gray16To48;
        case kx32RGB: return Gray16To32;
        default: return nullptr;
      }
    case kx32f:
      switch (to) {
        case kx8p:
        case kx8g: return FloatToByte;
        case kx32RGB: return FloatTo32;
        case kx16g: return FloatTo16;
        case kx48RGB: return FloatTo48;
        default: return nullptr;
      }
    case kx48RGB:
      switch (to) {
        case kx16g: return RGB48ToGray16;
        case kx32f: return RGB48ToFloat;
        default: return nullptr;
      }
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- whole images

// Whether the rows of `bitmap`, `width` pixels wide, lie one after the other
// in memory with no padding between them.
bool Gapless(const TKXBitmap& bitmap, std::int32_t width, const TKXRowAddresses& rows) {
  // Pixels smaller than a byte are ruled out, since a row of them can end in the middle of a byte.
  // A kx24RGB row of 101 pixels passes only with a row length of exactly 303.
  return rows.InOneBlock() && bitmap.BitsPerPixel() % 8 == 0 &&
         bitmap.RowLength() == std::int64_t{width} * (bitmap.BitsPerPixel() / 8);
}

// Runs `rule` over `count` gapless rows as over one long row, in pieces
// short enough that a rule's byte offsets (up to 8 per pixel, in 32 bits)
// cannot overflow.
void ConvertAsOneRow(TRowFn rule, const std::uint8_t* source, std::int64_t sourceLength, std::uint8_t* target,
                     std::int64_t targetLength, std::int64_t count, std::int32_t width, const TContext& ctx) {
  // At 8 bytes a pixel a piece spans 2^29 bytes, well within 32 bits. A width of 640 gives 104857
  // rows per piece; a row wider than a piece still goes whole.
  constexpr std::int64_t kPiecePixels = std::int64_t(1) << 26;
  const std::int64_t rowsPerPiece = std::max<std::int64_t>(1, kPiecePixels / std::max(width, 1));
  for (std::int64_t done = 0; done < count; done += rowsPerPiece) {
    const std::int64_t rows = std::min(rowsPerPiece, count - done);
    rule(source + done * sourceLength, target + done * targetLength, static_cast<std::int32_t>(rows * width), ctx);
  }
}

// Clears the bytes of a row beyond its pixels.
class TPadding {
public:
  // Measures the bitmap once, so its size and format must not change while this object is in use.
  explicit TPadding(TKXBitmap& bitmap)
      : used_(KXRowLength(bitmap.Width(), bitmap.BitsPerPixel(), 8)), length_(bitmap.RowLength()) {}
  void Clear(std::uint8_t* row) const {
    if (length_ > used_) std::memset(row + used_, 0, static_cast<std::size_t>(length_ - used_));
  }

private:
  std::int64_t used_;
  std::int64_t length_;
};

// Runs the source's rule to 24-bit colour over every row, handing each
// converted row and its index to `use`.
template <typename Use>
void ForEachRGBRow(TKXBitmap& source, const TContext& ctx, std::vector<std::uint8_t>& rgb, Use&& use) {
  // The caller must hold access to the source and must have sized rgb for three bytes per pixel.
  // Each row overwrites the one before in that buffer, so the callback must be done with it when
  // it returns.
  const TRowFn toRGB = ToRGBRule(source.PixelFormat());
  const std::int32_t width = source.Width();
  for (std::int32_t r = 0; r < source.Height(); ++r) {
    toRGB(source.ScanLine(r), rgb.data(), width, ctx);
    use(r, rgb.data());
  }
}

// A pixel turns white when its cell is below gray / 4. Gray 128 gives 32 and sets the cells 0 to
// 31, half of the square. Low and high cells alternate, which scatters the white pixels instead of
// clumping them.
constexpr std::array<std::array<std::uint8_t, 8>, 8> kBayer = {{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};

// Otsu's threshold: gray values above it become white.
int OtsuThreshold(const std::array<std::int64_t, 256>& histogram) {
  std::int64_t total = 0;
  double sum = 0;
  int lowest = 255, highest = 0;
  for (int i = 0; i < 256; ++i) {
    total += histogram[static_cast<std::size_t>(i)];
    sum += static_cast<double>(i) * static_cast<double>(histogram[static_cast<std::size_t>(i)]);
    if (histogram[static_cast<std::size_t>(i)]) lowest = std::min(lowest, i), highest = std::max(highest, i);
  }
  // A single gray value has no two classes: split at the middle of the scale.
  if (lowest >= highest) return 127;
  double sumBelow = 0, best = -1;
  std::int64_t below = 0;
  int threshold = 127;
  for (int t = 0; t < 255; ++t) {
    below += histogram[static_cast<std::size_t>(t)];
    // No value at or below t has occurred yet, so there is no mean to take. Skipping the sum loses
    // nothing, as these counts are 0.
    if (below == 0) continue;
    const std::int64_t above = total - below;
    // Every value now lies below, and going on would divide by zero.
    if (above == 0) break;
    sumBelow += static_cast<double>(t) * static_cast<double>(histogram[static_cast<std::size_t>(t)]);
    const double meanBelow = sumBelow / static_cast<double>(below);
    const double meanAbove = (sum - sumBelow) / static_cast<double>(above);
    const double between = static_cast<double>(below) * static_cast<double>(above) * (meanBelow - meanAbove) *
                           (meanBelow - meanAbove);
    // Only a greater score wins, so among equal splits the lowest stays. With just the grays 10
    // and 200, each t from 10 to 199 scores the same; the threshold becomes 10 and 200 turns
    // white.
    if (between > best) best = between, threshold = t;
  }
  return threshold;
}

// Both passes walk the source's width and height, so the target must be at least that large.
// Otsu's threshold needs the histogram of the whole image before the first pixel can be decided,
// so the rows are converted twice; dithering decides by position and needs one pass.
void ConvertToBilevel(TKXBitmap& source, TKXBitmap& target, const TContext& ctx, TKXBilevelMode mode) {
  const std::int32_t width = source.Width();
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(width));
  int threshold = 127;
  if (mode != kxblDither) {
    std::array<std::int64_t, 256> histogram{};
    // Ends with the block, before the second pass takes its own guards.
    const TKXAccessGuard reading(source, kxaReadOnly);
    ForEachRGBRow(source, ctx, rgb, [&](std::int32_t, const std::uint8_t* row) {
      RGB24ToGray8(row, gray.data(), width, ctx);
      for (std::uint8_t g : gray) ++histogram[g];
    });
    threshold = OtsuThreshold(histogram);
  }
  const TKXAccessGuard reading(source, kxaReadOnly);
  const TKXAccessGuard writing(target, kxaWriteOnly);
  ForEachRGBRow(source, ctx, rgb, [&](std::int32_t r, const std::uint8_t* row) {
    RGB24ToGray8(row, gray.data(), width, ctx);
    std::uint8_t* out = target.ScanLine(r);
    // The loop below only sets bits, so the row has to start at 0. This covers the padding as
    // well.
    std::memset(out, 0, static_cast<std::size_t>(target.RowLength()));
    for (std::int32_t x = 0; x < width; ++x) {
      const bool set = mode == kxblDither ? kBayer[static_cast<std::size_t>(r % 8)][static_cast<std::size_t>(x % 8)] <
                                                gray[static_cast<std::size_t>(x)] / 4
                                          : gray[static_cast<std::size_t>(x)] > threshold;
      if (set) out[x / 8] = static_cast<std::uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
    }
  });
}

// Median cut over a 5-bit-per-channel histogram.
class TMedianCut {
public:
  // Keeps a reference, so the histogram must outlive this object, and it needs all 32768 bins.
  explicit TMedianCut(const std::vector<std::int64_t>& histogram) : histogram_(histogram) {}

  // Starts with one box around all used bins and keeps splitting the box with the greatest count
  // times span. The palette comes out shorter than asked when no box is left to split.
  TKXArrayOfTRGB Palette(std::size_t colors) {
    std::vector<TBox> boxes{Shrink(TBox{{0, 0, 0}, {31, 31, 31}})};
    while (boxes.size() < colors) {
      auto widest = std::max_element(boxes.begin(), boxes.end(), [](const TBox& a, const TBox& b) {
        return a.Splittable() * a.Count * a.Span() < b.Splittable() * b.Count * b.Span();
      });
      // When each box is down to one bin all scores are 0 and max_element returns the first box,
      // which this test rejects. The count stops an empty histogram, whose box still spans the
      // whole cube.
      if (!widest->Splittable() || widest->Count == 0) break;
      auto [low, high] = Split(*widest);
      *widest = Shrink(low);
      // The lower half is stored through the iterator before this push, which may move the boxes
      // and leave the iterator invalid.
      boxes.push_back(Shrink(high));
    }
    TKXArrayOfTRGB palette;
    for (const TBox& box : boxes) palette.push_back(Mean(box));
    return palette;
  }

private:
  struct TBox {
    std::array<int, 3> Low, High;  // inclusive bins of red, green, blue
    // Right only after Shrink: the halves that Split returns still carry the count of the whole
    // box.
    std::int64_t Count = 0;
    int Span() const { return std::max({High[0] - Low[0], High[1] - Low[1], High[2] - Low[2]}); }
    int Splittable() const { return Span() > 0 ? 1 : 0; }
  };

  std::int64_t Bin(int r, int g, int b) const {
    // The index must match the one ConvertToPalette counts with: red in the top five bits, green
    // in the middle, blue in the lowest.
    return histogram_[static_cast<std::size_t>((r << 10) | (g << 5) | b)];
  }

  template <typename F>
  void ForEachBin(const TBox& box, F&& f) const {
    // Both limits belong to the box. Empty bins are skipped, so the callback never gets a count of
    // 0.
    for (int r = box.Low[0]; r <= box.High[0]; ++r)
      for (int g = box.Low[1]; g <= box.High[1]; ++g)
        for (int b = box.Low[2]; b <= box.High[2]; ++b)
          if (const std::int64_t n = Bin(r, g, b)) f(std::array<int, 3>{r, g, b}, n);
  }

  TBox Shrink(TBox box) const {
    // Starts inside out, so that the first bin found sets both limits. If none is found, the box
    // is returned as it came.
    TBox tight{{31, 31, 31}, {0, 0, 0}, 0};
    ForEachBin(box, [&](const std::array<int, 3>& c, std::int64_t n) {
      for (int i = 0; i < 3; ++i) {
        tight.Low[static_cast<std::size_t>(i)] = std::min(tight.Low[static_cast<std::size_t>(i)], c[static_cast<std::size_t>(i)]);
        tight.High[static_cast<std::size_t>(i)] = std::max(tight.High[static_cast<std::size_t>(i)], c[static_cast<std::size_t>(i)]);
      }
      tight.Count += n;
    });
    return tight.Count ? tight : box;
  }

  // Cuts the longest side, the earlier one on a tie, where the running count reaches half. The
  // loop stops short of the upper bin, and Shrink left pixels in both end bins, so neither half is
  // empty. Counts of 1, 2 and 5 in bins 4 to 6 give a cut after 5, although only 3 of 8 pixels lie
  // below it.
  std::pair<TBox, TBox> Split(const TBox& box) const {
    std::size_t axis = 0;
    for (std::size_t i = 1; i < 3; ++i)
      if (box.High[i] - box.Low[i] > box.High[axis] - box.Low[axis]) axis = i;
    std::vector<std::int64_t> counts(32, 0);
    ForEachBin(box, [&](const std::array<int, 3>& c, std::int64_t n) { counts[static_cast<std::size_t>(c[axis])] += n; });
    std::int64_t seen = 0;
    int cut = box.Low[axis];
    for (int v = box.Low[axis]; v < box.High[axis]; ++v) {
      seen += counts[static_cast<std::size_t>(v)];
      cut = v;
      if (seen * 2 >= box.Count) break;
    }
    TBox low = box, high = box;
    low.High[axis] = cut;
    high.Low[axis] = cut + 1;
    return {low, high};
  }

  TRGB Mean(const TBox& box) const {
    double sum[3] = {0, 0, 0};
    std::int64_t total = 0;
    ForEachBin(box, [&](const std::array<int, 3>& c, std::int64_t n) {
      // Each bin counts with its middle: bin 25 covers 200 to 207 and stands for 204.
      for (std::size_t i = 0; i < 3; ++i) sum[i] += (c[i] * 8 + 4) * static_cast<double>(n);
      total += n;
    });
    if (total == 0) return TRGB{};
    return TRGB{static_cast<std::uint8_t>(sum[2] / static_cast<double>(total)),
                static_cast<std::uint8_t>(sum[1] / static_cast<double>(total)),
                static_cast<std::uint8_t>(sum[0] / static_cast<double>(total))};
  }

  const std::vector<std::int64_t>& histogram_;
};

// Compares squared distances over the whole palette, and on a tie the lower index wins. The start
// value lies above any possible distance, so the first entry is taken at once.
std::uint8_t Nearest(const TKXArrayOfTRGB& palette, int r, int g, int b) {
  std::size_t best = 0;
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const int dr = palette[i].r - r, dg = palette[i].g - g, db = palette[i].b - b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) bestDistance = distance, best = i;
  }
  return static_cast<std::uint8_t>(best);
}

// The first pass counts colours and the second writes indexes. Both use the source's size, so the
// target must be at least as large.
void ConvertToPalette(TKXBitmap& source, TKXBitmap& target, const TContext& ctx) {
  const std::int32_t width = source.Width();
  const auto colors = static_cast<std::size_t>(std::clamp(target.PaletteUsed(), 1, 256));
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  std::vector<std::int64_t> histogram(32768, 0);
  std::unordered_map<std::int32_t, std::uint8_t> exact;
  bool fewColors = true;
  {
    const TKXAccessGuard reading(source, kxaReadOnly);
    ForEachRGBRow(source, ctx, rgb, [&](std::int32_t, const std::uint8_t* row) {
      for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        ++histogram[static_cast<std::size_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))];
        // Stops one entry past the limit. That is enough to show there are too many colours, and
        // the map stays small for a picture with thousands of them.
        if (fewColors && exact.size() <= colors) exact.emplace((r << 16) | (g << 8) | b, 0);
      }
      fewColors = exact.size() <= colors;
    });
  }
  TKXArrayOfTRGB palette;
  // -1 marks a bin not yet looked up, so the type must be signed and still hold an index of 255.
  std::vector<std::int16_t> lookup(32768, -1);
  if (fewColors) {
    for (auto& [color, index] : exact) {
      // Must come before the push, so that index and entry agree. The order of the palette is that
      // of the hash map and carries no meaning.
      index = static_cast<std::uint8_t>(palette.size());
      palette.push_back(RGBOf(color));
    }
  } else {
    palette = TMedianCut(histogram).Palette(colors);
  }
  const TKXAccessGuard reading(source, kxaReadOnly);
  const TKXAccessGuard writing(target, kxaWriteOnly);
  const TPadding padding(target);
  ForEachRGBRow(source, ctx, rgb, [&](std::int32_t r, const std::uint8_t* row) {
    std::uint8_t* out = target.ScanLine(r);
    padding.Clear(out);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t b = row[3 * x], g = row[3 * x + 1], red = row[3 * x + 2];
      if (fewColors) {
        // The first pass ran the same conversion, so the colour is already in the map and this
        // lookup adds nothing.
        out[x] = exact[(red << 16) | (g << 8) | b];
        continue;
      }
      const auto bin = static_cast<std::size_t>(((red >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      // All colours of a bin share one index, searched once from the middle of the bin: red 203 is
      // looked up as 200 + 4 = 204, the same middle that the median cut averages.
      if (lookup[bin] < 0) lookup[bin] = Nearest(palette, (red & 0xF8) + 4, (g & 0xF8) + 4, (b & 0xF8) + 4);
      out[x] = static_cast<std::uint8_t>(lookup[bin]);
    }
  });
  // Filled up so that any byte has an entry, even one above the colours in use.
  palette.resize(256);
  target.SetPalette(palette);
}

}  // namespace

// Hands kx1g targets, and kx8p targets without a direct rule, to the whole-image routines; other
// pairs go row by row. The target must already have its format and storage. If either image is
// empty or kxNull, nothing is written.
void ConvertImage(TKXBitmap& source, TKXBitmap& target, const TKXGrayWindow& window, TKXBilevelMode bilevel) {
  const TKXPixelFormat from = source.PixelFormat();
  const TKXPixelFormat to = target.PixelFormat();
  if (from == kxNull || to == kxNull || source.IsEmpty() || target.IsEmpty()) return;
  TContext ctx;
  ctx.Settings = TKXBitmapSettings::Current();
  ctx.Palette = source.Palette();
  ctx.PaletteSize = static_cast<std::size_t>(source.PaletteLength());
  // Limits of 0 and 0 stand for no window. Only Gray8To24 and Gray16To24 look at the tables, so
  // the window acts on conversions that pass through them.
  ctx.Windowed = (from == kx8g || from == kx16g) && (window.Low != 0 || window.High != 0);
  ctx.Window = window;
  if (ctx.Windowed && from == kx8g)
    for (int v = 0; v < 256; ++v) ctx.Window8[static_cast<std::size_t>(v)] = Windowed(v, window);
  if (ctx.Windowed && from == kx16g) {
    // One entry per 16-bit value takes 64 KB and spares the rows any floating-point work.
    ctx.Window16.resize(65536);
    for (int v = 0; v < 65536; ++v) ctx.Window16[static_cast<std::size_t>(v)] = Windowed(v, window);
  }

  if (to == kx1g) {
    ConvertToBilevel(source, target, ctx, bilevel);
    return;
  }
  const TRowFn direct = DirectRule(from, to);
  // A direct rule takes precedence, so kx1g, kx8g, kx16g and kx32f sources turn their values
  // straight into indexes and are not quantized.
  if (to == kx8p && !direct) {
    ConvertToPalette(source, target, ctx);
    return;
  }
  const std::int32_t width = std::min(source.Width(), target.Width());
  const TKXAccessGuard reading(source, kxaReadOnly);
  const TKXAccessGuard writing(target, kxaWriteOnly);
  const std::int32_t rows = std::min(source.Height(), target.Height());
  const TPadding padding(target);
  const TRowFn toRGB = ToRGBRule(from);
  const TRowFn fromRGB = FromRGBRule(to);
  const bool inMemory = source.Location() == kxMemory && target.Location() == kxMemory;
  const TKXRowAddresses sourceRows(source), targetRows(target);
  // Stays null when the way needs a 24-bit row in between. Such a pair cannot run as one long row,
  // because its buffer holds a single row.
  const TRowFn oneStep = direct ? direct : from == kx24RGB ? fromRGB : to == kx24RGB ? toRGB : nullptr;
  // Rows that follow each other in both images with nothing between them
  // go as one long row: a call per part instead of one per row, which cost
  // a 640 x 480 picture about a fifth of its time.
  const bool asOneRow = oneStep && source.RowOrder() == target.RowOrder() && Gapless(source, width, sourceRows) &&
                        Gapless(target, width, targetRows);
  // Each part covers the rows from first up to, but not including, last. The parts share only data
  // they read, and each writes its own rows of the target.
  ForRowRanges(rows, width, inMemory, TRowWork::Computes, [&](std::int64_t first, std::int64_t last) {
    if (asOneRow) {
      // Rows in memory order lie upwards from the part's first one.
      const std::int32_t r = RowInMemoryOrder(target, static_cast<std::int32_t>(first), rows);
      ConvertAsOneRow(oneStep, sourceRows(r), source.RowLength(), targetRows(r), target.RowLength(), last - first,
                      width, ctx);
      return;
    }
    std::vector<std::uint8_t> rgb;
    // The buffer belongs to the part, so parts cannot overwrite each other's rows. One-step
    // conversions leave it empty.
    if (!direct && from != kx24RGB && to != kx24RGB) rgb.resize(static_cast<std::size_t>(width) * 3);
    for (auto i = static_cast<std::int32_t>(first); i < last; ++i) {
      const std::int32_t r = RowInMemoryOrder(target, i, rows);
      const std::uint8_t* in = sourceRows(r);
      std::uint8_t* out = targetRows(r);
      if (direct) {
        direct(in, out, width, ctx);
      } else if (from == kx24RGB) {
        fromRGB(in, out, width, ctx);
      } else if (to == kx24RGB) {
        toRGB(in, out, width, ctx);
      } else {
        toRGB(in, rgb.data(), width, ctx);
        fromRGB(rgb.data(), out, width, ctx);
      }
      // SetPixelFormat can pass storage that was not cleared and counts on every byte being
      // written, padding included. Gapless rows have none, so the branch above does without this.
      padding.Clear(out);
    }
  });
  if (to == kx8p) {
    // Only direct rules arrive here with kx8p, as ConvertToPalette sets its own palette. Black and
    // white match the indexes 0 and 1 of Bit1ToIndex; the other rules write gray values.
    TKXArrayOfTRGB palette = from == kx1g ? TKXArrayOfTRGB{TRGB{}, TRGB{255, 255, 255}} : GrayRampPalette();
    palette.resize(256);
    target.SetPalette(palette);
  }
}

// ---------------------------------------------------------------- SetPixelFormat

void TKXBitmap::SetPixelFormat(TKXPixelFormat format) {
  FollowPlatformBitmap();
  if (format == storage_->PixelFormat()) return;
  // Has to come before the conversion, because it copies embedded alpha out of the fourth bytes,
  // which the other formats lack. kx32RGB is left out, since SetAlphaMode itself calls this method
  // with it.
  if (format != kx32RGB) SetAlphaMode(kxamSeparate);
  const TKXPixelFormat from = storage_->PixelFormat();
  if (storage_->Location() == kxTBitmap) {
    ConvertPlatformFormat(format);
  } else {
    // A real conversion writes every byte; only a format set on nothing
    // needs cleared memory.
    const bool zeroed = from == kxNull || IsEmpty();
    TKXBitmap old;
    // After success old holds the former pixels and this image the new storage. After failure the
    // image is freed, but it still takes on the requested format.
    if (!RebuildStorageAs(format, old, zeroed)) {
      FreeImage(false);
      storage_->format_ = format;
      Changed();
      return;
    }
    if (from != kxNull) ConvertImage(old, *this, grayWindow_, bilevelMode_);
  }
  // The window described the old gray values, so it must not act on the new ones. The reset has to
  // follow ConvertImage, which reads the window.
  if (from == kx8g || from == kx16g) grayWindow_ = TKXGrayWindow{};
  Changed();
}

}  // namespace rastova
