/*
 * Sorts rows of interleaved hue, saturation and value bytes into one-byte colour bins, and maps
 * rows of bins to bytes through a table. BinOf defines the binning; the vector rows repeat its
 * arithmetic in fixed steps and hand the pixels left at the end of a row to the portable loops.
 * AvailableForms lists the forms this processor can run, and the public row functions go through
 * the last of them, chosen once per process.
 */
#include "plugins/kxvision/ColourBins.h"
#include "plugins/kxvision/ColourBins_p.h"
#include "plugins/kxvision/PixelPermutes_p.h"

#include <algorithm>
#include <array>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kxvision::colour_bins {

static_assert(kDarkBin < 256, "a bin fits into a byte");

// The order of the tests matters: a dark pixel gets kDarkBin whatever its saturation, and only a
// bright enough, weakly saturated one gets a gray bin. The vector rows keep this precedence.
int BinOf(std::uint8_t hue, std::uint8_t saturation, std::uint8_t value) {
  if (value < kMinValue) return kDarkBin;
  if (saturation < kMinSaturation) return kGrayStart + value * kGrayBins / 256;
  // The hue step is cut to a whole number before it is multiplied, so the saturation step fills
  // the gap between two hues. With 30 hue and 8 saturation bins, hue 100 gives 16 * 8 = 128, and
  // saturation 255 adds 7, making 135. Hues above 179 count as 179, which keeps the hue step at 29
  // or less.
  return std::min<int>(hue, 179) * kHueBins / 180 * kSaturationBins +
         (saturation - kMinSaturation) * kSaturationBins / (256 - kMinSaturation);
}

namespace {

void BinRowPortable(const std::uint8_t* hsv, std::uint8_t* bins, int width) {
  for (int x = 0; x < width; ++x, hsv += 3) bins[x] = static_cast<std::uint8_t>(BinOf(hsv[0], hsv[1], hsv[2]));
}

void LookUpRowPortable(const std::uint8_t* bins, const TBinValues& values, std::uint8_t* out, int width) {
  for (int x = 0; x < width; ++x) out[x] = values[bins[x]];
}

#if defined(__x86_64__)
// The shuffle that gathers channel `channel` of 16 interleaved pixels from
// the 16-byte block `block` of their 48 bytes (other lanes zero).
constexpr std::array<std::int8_t, 16> GatherMask(int channel, int block) {
  std::array<std::int8_t, 16> mask{};
  for (int i = 0; i < 16; ++i) {
    const int at = 3 * i + channel;
    // An index with its top bit set makes the byte shuffle write zero, so the three blocks'
    // results can simply be ORed. For channel 0, pixel 6 sits at byte 18: block 1 gets index 2
    // there, the other two blocks -128.
    mask[i] = static_cast<std::int8_t>(at / 16 == block ? at % 16 : -128);
  }
  return mask;
}

[[gnu::target("ssse3")]] inline __m128i Load(const std::array<std::int8_t, 16>& bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
}

// One channel of 16 pixels from their three blocks.
template <int Channel>
[[gnu::target("ssse3")]] inline __m128i Channel16(__m128i a, __m128i b, __m128i c) {
  static constexpr auto kA = GatherMask(Channel, 0), kB = GatherMask(Channel, 1), kC = GatherMask(Channel, 2);
  return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Load(kA)), _mm_shuffle_epi8(b, Load(kB))),
                      _mm_shuffle_epi8(c, Load(kC)));
}

// x / 6 for the hue and x / 26 for the saturation step, as a multiply by a
// 16-bit reciprocal: exact for every byte value (the tests compare all).
constexpr int kSixthReciprocal = 10923;
// Both reciprocals are rounded up, so that exact multiples do not fall one short: 26 * 2521 =
// 65546 has a high half of 1, while 25 * 2521 = 63025 still gives 0.
constexpr int kTwentySixthReciprocal = 2521;

// Bytes below `limit` as a mask.
[[gnu::target("ssse3")]] inline __m128i Below(__m128i bytes, int limit) {
  // A byte equals its minimum with limit - 1 exactly when it is below the limit. This compares
  // unsigned, where SSE's own byte comparison is signed and would take 200 for a negative number.
  // The limit must be at least 1.
  return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(limit - 1))), bytes);
}

[[gnu::target("ssse3")]] inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// hue / 6 * 8 + saturation step, in 16-bit lanes.
[[gnu::target("ssse3")]] inline __m128i ColouredBins16(__m128i hue16, __m128i saturation16) {
  const __m128i hueBin = _mm_mulhi_epu16(hue16, _mm_set1_epi16(kSixthReciprocal));
  const __m128i saturationBin = _mm_mulhi_epu16(saturation16, _mm_set1_epi16(kTwentySixthReciprocal));
  // The shift leaves the low three bits free, so OR adds a saturation step of 0 to 7 without a
  // carry.
  return _mm_or_si128(_mm_slli_epi16(hueBin, 3), saturationBin);
}

[[gnu::target("ssse3")]] void BinRowSsse3(const std::uint8_t* hsv, std::uint8_t* bins, int width) {
  // BinRowVbmi relies on this check too, as it uses the same divisors and shifts.
  static_assert(kHueBins * 6 == 180 && kSaturationBins == 8 && (256 - kMinSaturation) / kSaturationBins == 26 &&
                    kGrayBins == 8,
                "the vector steps assume these bins");
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  for (; x + 16 <= width; x += 16, hsv += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hsv));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hsv + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hsv + 32));
    const __m128i hue = _mm_min_epu8(Channel16<0>(a, b, c), _mm_set1_epi8(static_cast<char>(179)));
    const __m128i saturation = Channel16<1>(a, b, c);
    const __m128i value = Channel16<2>(a, b, c);

    // The saturating subtraction stops at 0 for weakly saturated pixels; their coloured bin is
    // meaningless and is replaced by the gray one below.
    const __m128i chroma = _mm_subs_epu8(saturation, _mm_set1_epi8(kMinSaturation));
    const __m128i coloured =
        _mm_packus_epi16(ColouredBins16(_mm_unpacklo_epi8(hue, zero), _mm_unpacklo_epi8(chroma, zero)),
                         ColouredBins16(_mm_unpackhi_epi8(hue, zero), _mm_unpackhi_epi8(chroma, zero)));
    // There is no byte-wise shift, so 16-bit lanes are shifted and the mask drops the bits that
    // cross over from the neighbouring byte. A value of 200 gives 6, as 200 * 8 / 256 does.
    const __m128i level = _mm_and_si128(_mm_srli_epi16(value, 5), _mm_set1_epi8(7));
    const __m128i gray = _mm_add_epi8(level, _mm_set1_epi8(static_cast<char>(kGrayStart)));

    __m128i bin = Select(Below(saturation, kMinSaturation), gray, coloured);
    // Chosen last so that darkness overrides both gray and coloured, as in BinOf.
    bin = Select(Below(value, kMinValue), _mm_set1_epi8(static_cast<char>(kDarkBin)), bin);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bins + x), bin);
  }
  // The loop has advanced hsv but not bins, hence the offset on bins alone. A row of 20 pixels
  // leaves 4 for here.
  BinRowPortable(hsv, bins + x, width - x);
}

[[KXV_TARGET_VBMI]] inline __m512i ColouredBins32(__m512i hue16, __m512i saturation16) {
  const __m512i hueBin = _mm512_mulhi_epu16(hue16, _mm512_set1_epi16(kSixthReciprocal));
  const __m512i saturationBin = _mm512_mulhi_epu16(saturation16, _mm512_set1_epi16(kTwentySixthReciprocal));
  return _mm512_or_si512(_mm512_slli_epi16(hueBin, 3), saturationBin);
}

// The same steps as BinRowSsse3, sixty-four pixels at a time: byte permutes
// over the 192 bytes gather each channel, compares give masks.
[[KXV_TARGET_VBMI]] void BinRowVbmi(const std::uint8_t* hsv, std::uint8_t* bins, int width) {
  const __m512i zero = _mm512_setzero_si512();
  int x = 0;
  for (; x + 64 <= width; x += 64, hsv += 192) {
    const __m512i a = _mm512_loadu_si512(hsv), b = _mm512_loadu_si512(hsv + 64), c = _mm512_loadu_si512(hsv + 128);
    const __m512i hue = _mm512_min_epu8(pixel_permutes::Gather<0>(a, b, c), _mm512_set1_epi8(static_cast<char>(179)));
    const __m512i saturation = pixel_permutes::Gather<1>(a, b, c);
    const __m512i value = pixel_permutes::Gather<2>(a, b, c);

    const __m512i chroma = _mm512_subs_epu8(saturation, _mm512_set1_epi8(kMinSaturation));
    // Unpacking and packing both work within 128-bit lanes: the order comes back.
    const __m512i coloured =
        _mm512_packus_epi16(ColouredBins32(_mm512_unpacklo_epi8(hue, zero), _mm512_unpacklo_epi8(chroma, zero)),
                            ColouredBins32(_mm512_unpackhi_epi8(hue, zero), _mm512_unpackhi_epi8(chroma, zero)));
    const __m512i level = _mm512_and_si512(_mm512_srli_epi16(value, 5), _mm512_set1_epi8(7));
    const __m512i gray = _mm512_add_epi8(level, _mm512_set1_epi8(static_cast<char>(kGrayStart)));

    // The blend takes its second source where the mask is set, the reverse of Select's argument
    // order.
    __m512i bin = _mm512_mask_blend_epi8(_mm512_cmplt_epu8_mask(saturation, _mm512_set1_epi8(kMinSaturation)),
                                         coloured, gray);
    bin = _mm512_mask_blend_epi8(_mm512_cmplt_epu8_mask(value, _mm512_set1_epi8(kMinValue)), bin,
                                 _mm512_set1_epi8(static_cast<char>(kDarkBin)));
    _mm512_storeu_si512(bins + x, bin);
  }
  BinRowPortable(hsv, bins + x, width - x);
}

// Sixty-four bins at a time: the 256-byte table sits in four registers, two
// two-register byte permutes look up the lower and upper halves, and each
// bin's top bit picks between them.
[[KXV_TARGET_VBMI]] void LookUpRowVbmi(const std::uint8_t* bins, const TBinValues& values, std::uint8_t* out,
                                       int width) {
  const std::uint8_t* table = values.data();
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const __m512i index = _mm512_loadu_si512(bins + x);
    // The permute reads only the low seven bits of an index. Bin 200 looks up entry 72 in the
    // lower half and entry 128 + 72 = 200 in the upper; its top bit is set, so the upper result is
    // kept.
    const __m512i lower = _mm512_permutex2var_epi8(t0, index, t1);
    const __m512i upper = _mm512_permutex2var_epi8(t2, index, t3);
    _mm512_storeu_si512(out + x, _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), lower, upper));
  }
  LookUpRowPortable(bins + x, values, out + x, width - x);
}
#endif

const TRowForms& Fastest() {
  // The list is a temporary, so its last entry is copied. Initialisation of a local static runs
  // once, even when several threads arrive together.
  static const TRowForms fastest = AvailableForms().back();
  return fastest;
}

}  // namespace

// New forms belong in order of speed, because Fastest takes the last one. The portable form is
// unconditional, so the list is never empty.
std::vector<TRowForms> AvailableForms() {
  std::vector<TRowForms> forms{{"portable", BinRowPortable, LookUpRowPortable}};
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) forms.push_back({"ssse3", BinRowSsse3, LookUpRowPortable});
  if (pixel_permutes::HasVbmi())
    forms.push_back({"avx512vbmi", BinRowVbmi, LookUpRowVbmi});
#endif
  return forms;
}

void BinRow(const std::uint8_t* hsv, std::uint8_t* bins, int width) { Fastest().binRow(hsv, bins, width); }

void LookUpRow(const std::uint8_t* bins, const TBinValues& values, std::uint8_t* out, int width) {
  Fastest().lookUpRow(bins, values, out, width);
}

}  // namespace kxvision::colour_bins
