/*
 * Converts blue-green-red bytes to 8-bit HSV in integer arithmetic, with one rule written four
 * times: a portable loop and forms that take 16, 32 or 64 pixels a step. ToTrackerSpace picks a
 * row converter once, runs it over the rows in parallel, and leaves other sample types and
 * processors to OpenCV. Each vector form splits the channels, finds value and spread in bytes,
 * widens to compute hue and saturation, then narrows and interleaves; the portable loop finishes
 * the row. A change to rounding, tie order or the hue wrap must be made in all four, or pixels
 * would differ with their place in the row.
 */
#include "plugins/kxvision/TrackerSpace.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/PixelPermutes_p.h"

namespace kxvision {
namespace {

#if defined(__x86_64__)
// OpenCV's rule: fixed point with 12 fraction bits, saturation and hue
// scaled by rounded reciprocals of the value and of the spread.
constexpr int kShift = 12;
// Added before the shift, this turns its rounding down into rounding to the nearest integer.
constexpr int kHalf = 1 << (kShift - 1);
// 255 << 12 is 1044480 and fits a float exactly, as does the 122880 of the hue scale, so the only
// rounding before the conversion to integer is in the division itself.
constexpr float kSaturationScale = 255 << kShift;  // over the value
constexpr float kHueScale = (180 << kShift) / 6;   // over the spread
constexpr int kHueRange = 180;

// Entry 0 of both tables stays zero: black has value 0 and grey has spread 0, and both then come
// out with a zero product instead of a division by zero.
struct TReciprocals {
  std::array<int, 256> saturation{}, hue{};
};

// The same float divisions as the vector form; they round to the same
// integers as OpenCV's double ones for every byte (the tests check).
const TReciprocals& Reciprocals() {
  // Rows are converted on several threads at once; the initialisation of a local static runs once
  // and makes the other threads wait until the table is complete.
  static const TReciprocals table = [] {
    TReciprocals r;
    for (int i = 1; i < 256; ++i) {
      r.saturation[i] = static_cast<int>(std::lrintf(kSaturationScale / static_cast<float>(i)));
      r.hue[i] = static_cast<int>(std::lrintf(kHueScale / static_cast<float>(i)));
    }
    return r;
  }();
  return table;
}

// The pixels after the vector loop's last full step.
void ConvertRowPortable(const std::uint8_t* bgr, std::uint8_t* hsv, int width) {
  const TReciprocals& r = Reciprocals();
  for (int x = 0; x < width; ++x, bgr += 3, hsv += 3) {
    const int b = bgr[0], g = bgr[1], red = bgr[2];
    const int value = std::max({b, g, red});
    const int spread = value - std::min({b, g, red});
    // Ties go to red, then to green, then to blue, and the vector forms keep that order. Pure
    // green has spread 255 and 0 - 0 + 510 = 510 steps; times 482, plus 2048, shifted by 12, that
    // is hue 60.
    const int hueSteps = value == red ? g - b : value == g ? b - red + 2 * spread : red - g + 4 * spread;
    int hue = (hueSteps * r.hue[spread] + kHalf) >> kShift;
    // Only the red case can go below zero, when blue exceeds green. Blue 128, green 0, red 255
    // gives -128 steps, which scale to -15 and wrap to 165.
    if (hue < 0) hue += kHueRange;
    hsv[0] = static_cast<std::uint8_t>(hue);
    // Spread 100 at value 200 uses round(1044480 / 200) = 5222, and (522200 + 2048) >> 12 is 127.
    // The spread never exceeds the value, so the result fits a byte.
    hsv[1] = static_cast<std::uint8_t>((spread * r.saturation[value] + kHalf) >> kShift);
    hsv[2] = static_cast<std::uint8_t>(value);
  }
}

// Bytes 16 * Quarter .. 16 * Quarter + 15 in 32-bit lanes.
template <int Quarter>
[[KXV_TARGET_VBMI]] inline __m512i Widened(__m512i bytes) {
  return _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(bytes, Quarter));
}

// scale / divisor, rounded as OpenCV's tables are. A zero divisor gives an
// undefined value, but its numerator is zero too, and so is the product.
[[KXV_TARGET_VBMI]] inline __m512i Reciprocal(__m512i divisor, float scale) {
  // The conversion rounds by the current rounding mode, as lrintf does for the portable table, so
  // both get the same reciprocals.
  return _mm512_cvtps_epi32(_mm512_div_ps(_mm512_set1_ps(scale), _mm512_cvtepi32_ps(divisor)));
}

// The shift must be the arithmetic one, because hue steps can be negative; it then rounds towards
// minus infinity just as the portable loop's >> does.
[[KXV_TARGET_VBMI]] inline __m512i Scaled(__m512i numerator, __m512i reciprocal) {
  return _mm512_srai_epi32(_mm512_add_epi32(_mm512_mullo_epi32(numerator, reciprocal), _mm512_set1_epi32(kHalf)),
                           kShift);
}

// Hue and saturation of the 16 pixels `Quarter` of 64, computed in 32-bit
// lanes and narrowed to bytes.
template <int Quarter>
[[KXV_TARGET_VBMI]] inline void HueAndSaturation16(__m512i b, __m512i g, __m512i red, __m512i value, __m512i spread,
                                                   __mmask64 valueIsRed, __mmask64 valueIsGreen, __m128i& hue,
                                                   __m128i& saturation) {
  const __m512i b32 = Widened<Quarter>(b), g32 = Widened<Quarter>(g), red32 = Widened<Quarter>(red);
  const __m512i spread32 = Widened<Quarter>(spread);
  const __m512i twice = _mm512_add_epi32(spread32, spread32);
  const __m512i fromRed = _mm512_sub_epi32(g32, b32);
  const __m512i fromGreen = _mm512_add_epi32(_mm512_sub_epi32(b32, red32), twice);
  const __m512i fromBlue = _mm512_add_epi32(_mm512_sub_epi32(red32, g32), _mm512_add_epi32(twice, twice));
  // Each mask has one bit for each of the 64 pixels. Shifting by 16 * Quarter brings this
  // quarter's bits to the bottom, and the cast drops the rest.
  const auto isGreen = static_cast<__mmask16>(valueIsGreen >> (16 * Quarter));
  const auto isRed = static_cast<__mmask16>(valueIsRed >> (16 * Quarter));
  // Green is laid over blue first and red over both last, so a pixel whose value is shared by
  // several channels takes the same case as in the portable loop.
  const __m512i steps = _mm512_mask_blend_epi32(isRed, _mm512_mask_blend_epi32(isGreen, fromBlue, fromGreen), fromRed);

  const __m512i hue32 = Scaled(steps, Reciprocal(spread32, kHueScale));
  const __mmask16 negative = _mm512_cmplt_epi32_mask(hue32, _mm512_setzero_si512());
  // The narrowing keeps just the low byte of each lane, so the wrap has to come first; after it
  // every hue lies in 0 to 179.
  hue = _mm512_cvtepi32_epi8(_mm512_mask_add_epi32(hue32, negative, hue32, _mm512_set1_epi32(kHueRange)));
  saturation = _mm512_cvtepi32_epi8(Scaled(spread32, Reciprocal(Widened<Quarter>(value), kSaturationScale)));
}

// The cast leaves the upper three quarters undefined, so all three inserts are needed, in the
// order of the pixels.
[[KXV_TARGET_VBMI]] inline __m512i Joined(const __m128i (&quarters)[4]) {
  __m512i all = _mm512_castsi128_si512(quarters[0]);
  all = _mm512_inserti32x4(all, quarters[1], 1);
  all = _mm512_inserti32x4(all, quarters[2], 2);
  return _mm512_inserti32x4(all, quarters[3], 3);
}

// The AVX2 and SSE4.1 forms below work in 16-bit lanes (the hue steps run
// from -255 to 1275) and make the products in 32-bit halves. Unpacking and
// packing both go 128-bit lane by lane, each undoing the other, so the
// pixels come back in their order.

[[KXV_TARGET_AVX2]] inline __m256i Reciprocal8(__m256i divisor, float scale) {
  return _mm256_cvtps_epi32(_mm256_div_ps(_mm256_set1_ps(scale), _mm256_cvtepi32_ps(divisor)));
}

// Takes the divisor itself and makes the reciprocal here, since a reciprocal such as 122880 for
// spread 1 would not fit the callers' 16-bit lanes.
[[KXV_TARGET_AVX2]] inline __m256i Scaled8(__m256i numerator, __m256i divisor, float scale) {
  return _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(numerator, Reciprocal8(divisor, scale)), _mm256_set1_epi32(kHalf)), kShift);
}

// Sixteen 16-bit numerators (`upper`: their upper halves, zero or their
// signs) times round(scale / divisor), shifted back.
[[KXV_TARGET_AVX2]] inline __m256i ScaledWords16(__m256i numerator, __m256i upper, __m256i divisor, float scale) {
  const __m256i zero = _mm256_setzero_si256();
  // Pairing each numerator with its upper half builds the 32-bit number: -15 is 0xFFF1 with 0xFFFF
  // above it. The signed pack cannot clip, because scaled hues and saturations lie between -30 and
  // 255.
  return _mm256_packs_epi32(
      Scaled8(_mm256_unpacklo_epi16(numerator, upper), _mm256_unpacklo_epi16(divisor, zero), scale),
      Scaled8(_mm256_unpackhi_epi16(numerator, upper), _mm256_unpackhi_epi16(divisor, zero), scale));
}

// Half `Half` of 32 pixels' bytes in 16-bit lanes: pixels 0-7 and 16-23,
// or 8-15 and 24-31; as values, or as masks.
template <int Half>
[[KXV_TARGET_AVX2]] inline __m256i Widened16(__m256i bytes) {
  const __m256i zero = _mm256_setzero_si256();
  return Half == 0 ? _mm256_unpacklo_epi8(bytes, zero) : _mm256_unpackhi_epi8(bytes, zero);
}
template <int Half>
[[KXV_TARGET_AVX2]] inline __m256i WidenedMask16(__m256i mask) {
  // Unpacking a mask with itself doubles each byte, so a lane is all ones or all zeros. The blend
  // chooses byte by byte, and zero extension would switch only the lower half of a lane.
  return Half == 0 ? _mm256_unpacklo_epi8(mask, mask) : _mm256_unpackhi_epi8(mask, mask);
}

// Kept at 16 bits because the later pack to bytes needs both halves together to put the pixels
// back in order.
struct THueAndSaturation16 {
  __m256i hue, saturation;  // 16-bit lanes
};

// The rule of the 64-pixel form for half `Half` of 32 pixels.
template <int Half>
[[KXV_TARGET_AVX2]] inline THueAndSaturation16 HalfHueAndSaturation(const pixel_permutes::TChannels32& bgr,
                                                                    __m256i value, __m256i spread,
                                                                    __m256i valueIsRed, __m256i valueIsGreen) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i b = Widened16<Half>(bgr.c0), g = Widened16<Half>(bgr.c1), red = Widened16<Half>(bgr.c2);
  const __m256i spread16 = Widened16<Half>(spread);
  const __m256i twice = _mm256_add_epi16(spread16, spread16);
  const __m256i fromRed = _mm256_sub_epi16(g, b);
  const __m256i fromGreen = _mm256_add_epi16(_mm256_sub_epi16(b, red), twice);
  const __m256i fromBlue = _mm256_add_epi16(_mm256_sub_epi16(red, g), _mm256_add_epi16(twice, twice));
  const __m256i steps = _mm256_blendv_epi8(
      _mm256_blendv_epi8(fromBlue, fromGreen, WidenedMask16<Half>(valueIsGreen)), fromRed,
      WidenedMask16<Half>(valueIsRed));
  // Shifting right by 15 fills a lane with copies of its sign bit, which is the upper half that a
  // signed numerator needs; the spread below is never negative and takes zero instead.
  const __m256i hue = ScaledWords16(steps, _mm256_srai_epi16(steps, 15), spread16, kHueScale);
  const __m256i negative = _mm256_cmpgt_epi16(zero, hue);
  // The comparison gives all ones in negative lanes, so the AND adds 180 there and 0 elsewhere.
  return {_mm256_add_epi16(hue, _mm256_and_si256(negative, _mm256_set1_epi16(kHueRange))),
          ScaledWords16(spread16, zero, Widened16<Half>(value), kSaturationScale)};
}

[[KXV_TARGET_AVX2]] void ConvertRowAvx2(const std::uint8_t* bgr, std::uint8_t* hsv, int width) {
  using namespace pixel_permutes;
  int x = 0;
  // A step runs only when 32 whole pixels (96 bytes) remain, so nothing is read or written past
  // the row. A row of 100 pixels takes three steps and leaves 4 to the portable loop.
  for (; x + 32 <= width; x += 32, bgr += 96, hsv += 96) {
    const TChannels32 channels = Gather32(bgr);
    const __m256i value = _mm256_max_epu8(channels.c0, _mm256_max_epu8(channels.c1, channels.c2));
    // The byte subtraction cannot wrap, since the largest channel is never below the smallest.
    const __m256i spread = _mm256_sub_epi8(value, _mm256_min_epu8(channels.c0, _mm256_min_epu8(channels.c1, channels.c2)));
    const __m256i valueIsRed = _mm256_cmpeq_epi8(value, channels.c2), valueIsGreen = _mm256_cmpeq_epi8(value, channels.c1);
    const THueAndSaturation16 low = HalfHueAndSaturation<0>(channels, value, spread, valueIsRed, valueIsGreen);
    const THueAndSaturation16 high = HalfHueAndSaturation<1>(channels, value, spread, valueIsRed, valueIsGreen);
    // The unsigned pack takes signed 16-bit lanes, so hues must already be wrapped: a negative one
    // would be clipped to 0.
    Interleave32({_mm256_packus_epi16(low.hue, high.hue), _mm256_packus_epi16(low.saturation, high.saturation), value},
                 hsv);
  }
  ConvertRowPortable(bgr, hsv, width - x);
}

// The same rule 16 pixels a step with SSE4.1, for processors held to the
// SSE level.
#define KXV_TARGET_SSE41 gnu::target("sse4.1")

// Loads only the first 16 of the 32 index bytes. The shuffle writes zero where an index has its
// top bit set, which is what lets Combine16 join three results with OR.
[[KXV_TARGET_SSE41]] inline __m128i Shuffle16(__m128i bytes, const std::array<std::uint8_t, 32>& index) {
  return _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(index.data())));
}

// Output `out` of three 16-byte inputs (the lower lane of the AVX2 tables).
[[KXV_TARGET_SSE41]] inline __m128i Combine16(const pixel_permutes::TShuffles& shuffles, int out, __m128i a,
                                              __m128i b, __m128i c) {
  const auto& index = shuffles.index[static_cast<std::size_t>(out)];
  return _mm_or_si128(_mm_or_si128(Shuffle16(a, index[0]), Shuffle16(b, index[1])), Shuffle16(c, index[2]));
}

// Four lanes of the same rounded product as Scaled8; the low 32-bit multiply used here is what
// calls for SSE4.1 and not plain SSE2.
[[KXV_TARGET_SSE41]] inline __m128i Scaled4(__m128i numerator, __m128i divisor, float scale) {
  const __m128i reciprocal = _mm_cvtps_epi32(_mm_div_ps(_mm_set1_ps(scale), _mm_cvtepi32_ps(divisor)));
  return _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(numerator, reciprocal), _mm_set1_epi32(kHalf)), kShift);
}

[[KXV_TARGET_SSE41]] inline __m128i ScaledWords8(__m128i numerator, __m128i upper, __m128i divisor, float scale) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_packs_epi32(Scaled4(_mm_unpacklo_epi16(numerator, upper), _mm_unpacklo_epi16(divisor, zero), scale),
                         Scaled4(_mm_unpackhi_epi16(numerator, upper), _mm_unpackhi_epi16(divisor, zero), scale));
}

// Pixels 0-7 or 8-15 of 16 in 16-bit lanes, as values or as masks.
template <int Half>
[[KXV_TARGET_SSE41]] inline __m128i Widened8(__m128i bytes) {
  const __m128i zero = _mm_setzero_si128();
  return Half == 0 ? _mm_unpacklo_epi8(bytes, zero) : _mm_unpackhi_epi8(bytes, zero);
}
template <int Half>
[[KXV_TARGET_SSE41]] inline __m128i WidenedMask8(__m128i mask) {
  return Half == 0 ? _mm_unpacklo_epi8(mask, mask) : _mm_unpackhi_epi8(mask, mask);
}

struct THueAndSaturation8 {
  __m128i hue, saturation;  // 16-bit lanes
};

// Overloads the 32-pixel template of the same name; the register types of the arguments decide
// which one a call reaches.
template <int Half>
[[KXV_TARGET_SSE41]] inline THueAndSaturation8 HalfHueAndSaturation(__m128i b8, __m128i g8, __m128i red8,
                                                                   __m128i value, __m128i spread,
                                                                   __m128i valueIsRed, __m128i valueIsGreen) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = Widened8<Half>(b8), g = Widened8<Half>(g8), red = Widened8<Half>(red8);
  const __m128i spread16 = Widened8<Half>(spread);
  const __m128i twice = _mm_add_epi16(spread16, spread16);
  const __m128i fromRed = _mm_sub_epi16(g, b);
  const __m128i fromGreen = _mm_add_epi16(_mm_sub_epi16(b, red), twice);
  const __m128i fromBlue = _mm_add_epi16(_mm_sub_epi16(red, g), _mm_add_epi16(twice, twice));
  const __m128i steps = _mm_blendv_epi8(_mm_blendv_epi8(fromBlue, fromGreen, WidenedMask8<Half>(valueIsGreen)),
                                        fromRed, WidenedMask8<Half>(valueIsRed));
  const __m128i hue = ScaledWords8(steps, _mm_srai_epi16(steps, 15), spread16, kHueScale);
  const __m128i negative = _mm_cmplt_epi16(hue, zero);
  return {_mm_add_epi16(hue, _mm_and_si128(negative, _mm_set1_epi16(kHueRange))),
          ScaledWords8(spread16, zero, Widened8<Half>(value), kSaturationScale)};
}

[[KXV_TARGET_SSE41]] void ConvertRowSse41(const std::uint8_t* bgr, std::uint8_t* hsv, int width) {
  using namespace pixel_permutes;
  // Both tables are worked out at compile time: one splits packed pixels into channels, the other
  // puts channels back into packed pixels.
  static constexpr TShuffles kToChannels = ChannelShuffles(true), kToBytes = ChannelShuffles(false);
  int x = 0;
  for (; x + 16 <= width; x += 16, bgr += 48, hsv += 48) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 16));
    const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 32));
    const __m128i b = Combine16(kToChannels, 0, p0, p1, p2), g = Combine16(kToChannels, 1, p0, p1, p2),
                  red = Combine16(kToChannels, 2, p0, p1, p2);
    const __m128i value = _mm_max_epu8(b, _mm_max_epu8(g, red));
    const __m128i spread = _mm_sub_epi8(value, _mm_min_epu8(b, _mm_min_epu8(g, red)));
    const __m128i valueIsRed = _mm_cmpeq_epi8(value, red), valueIsGreen = _mm_cmpeq_epi8(value, g);
    const THueAndSaturation8 low = HalfHueAndSaturation<0>(b, g, red, value, spread, valueIsRed, valueIsGreen);
    const THueAndSaturation8 high = HalfHueAndSaturation<1>(b, g, red, value, spread, valueIsRed, valueIsGreen);
    const __m128i h = _mm_packus_epi16(low.hue, high.hue);
    const __m128i sat = _mm_packus_epi16(low.saturation, high.saturation);
    auto* out = reinterpret_cast<__m128i*>(hsv);
    // All three inputs of the step were loaded before this first store, and the three stores cover
    // exactly the 48 bytes of its 16 pixels.
    _mm_storeu_si128(out, Combine16(kToBytes, 0, h, sat, value));
    _mm_storeu_si128(out + 1, Combine16(kToBytes, 1, h, sat, value));
    _mm_storeu_si128(out + 2, Combine16(kToBytes, 2, h, sat, value));
  }
  ConvertRowPortable(bgr, hsv, width - x);
}

[[KXV_TARGET_VBMI]] void ConvertRowVbmi(const std::uint8_t* bgr, std::uint8_t* hsv, int width) {
  using namespace pixel_permutes;
  int x = 0;
  // A row of 1920 pixels is 30 full steps with nothing left over, and the call after the loop then
  // gets width 0 and does nothing.
  for (; x + 64 <= width; x += 64, bgr += 192, hsv += 192) {
    const __m512i p0 = _mm512_loadu_si512(bgr), p1 = _mm512_loadu_si512(bgr + 64), p2 = _mm512_loadu_si512(bgr + 128);
    const __m512i b = Gather<0>(p0, p1, p2), g = Gather<1>(p0, p1, p2), red = Gather<2>(p0, p1, p2);
    const __m512i value = _mm512_max_epu8(b, _mm512_max_epu8(g, red));
    const __m512i spread = _mm512_sub_epi8(value, _mm512_min_epu8(b, _mm512_min_epu8(g, red)));
    const __mmask64 valueIsRed = _mm512_cmpeq_epi8_mask(value, red), valueIsGreen = _mm512_cmpeq_epi8_mask(value, g);
    __m128i hue[4], saturation[4];
    // The quarter number must match the array slot, as Joined lays the slots out in pixel order.
    // It is a template argument because the lane extraction needs a compile-time constant.
    HueAndSaturation16<0>(b, g, red, value, spread, valueIsRed, valueIsGreen, hue[0], saturation[0]);
    HueAndSaturation16<1>(b, g, red, value, spread, valueIsRed, valueIsGreen, hue[1], saturation[1]);
    HueAndSaturation16<2>(b, g, red, value, spread, valueIsRed, valueIsGreen, hue[2], saturation[2]);
    HueAndSaturation16<3>(b, g, red, value, spread, valueIsRed, valueIsGreen, hue[3], saturation[3]);
    const __m512i h = Joined(hue), s = Joined(saturation);
    _mm512_storeu_si512(hsv, Interleave<0>(h, s, value));
    _mm512_storeu_si512(hsv + 64, Interleave<1>(h, s, value));
    _mm512_storeu_si512(hsv + 128, Interleave<2>(h, s, value));
  }
  ConvertRowPortable(bgr, hsv, width - x);
}
#endif

}  // namespace

cv::Mat ToTrackerSpace(const cv::Mat& samples) {
  cv::Mat hsv;
  ToTrackerSpace(samples, hsv);
  return hsv;
}

void ToTrackerSpace(const cv::Mat& samples, cv::Mat& hsv) {
#if defined(__x86_64__)
  using TConvertRow = void (*)(const std::uint8_t*, std::uint8_t*, int);
  // Chosen at the first call and kept for the whole run, widest form first. A null pointer means
  // that no form here suits the processor.
  static const TConvertRow convertRow = pixel_permutes::HasVbmi()    ? ConvertRowVbmi
                                        : pixel_permutes::HasAvx2()  ? ConvertRowAvx2
                                        : pixel_permutes::HasSse41() ? ConvertRowSse41
                                                                     : nullptr;
  // Four-channel samples do not match this type and go to OpenCV below, whose conversion skips the
  // fourth channel.
  if (samples.type() == CV_8UC3 && convertRow) {
    // Must happen before the rows are split up: the threads only write through row pointers, and
    // an allocation among them would race.
    hsv.create(samples.size(), CV_8UC3);
    // Split across rows as OpenCV splits its own conversion.
    const double stripes = static_cast<double>(samples.total()) / (1 << 16);
    // Asks for one stripe for every 65536 pixels, about 32 for a 1920 x 1080 frame. Each row is
    // read and written by one thread only, so no lock is needed.
    cv::parallel_for_(
        cv::Range(0, samples.rows),
        [&](const cv::Range& rows) {
          for (int y = rows.start; y < rows.end; ++y) convertRow(samples.ptr(y), hsv.ptr(y), samples.cols);
        },
        stripes);
    return;
  }
#endif
  cv::cvtColor(samples, hsv, cv::COLOR_BGR2HSV);
}

}  // namespace kxvision
