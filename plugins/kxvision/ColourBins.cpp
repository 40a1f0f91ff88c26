#include "plugins/kxvision/ColourBins.h"

#include <algorithm>
#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kxvision::colour_bins {

static_assert(kDarkBin < 256, "a bin fits into a byte");

int BinOf(std::uint8_t hue, std::uint8_t saturation, std::uint8_t value) {
  if (value < kMinValue) return kDarkBin;
  if (saturation < kMinSaturation) return kGrayStart + value * kGrayBins / 256;
  return std::min<int>(hue, 179) * kHueBins / 180 * kSaturationBins +
         (saturation - kMinSaturation) * kSaturationBins / (256 - kMinSaturation);
}

namespace {

void BinRowPortable(const std::uint8_t* hsv, std::uint8_t* bins, int width) {
  for (int x = 0; x < width; ++x, hsv += 3) bins[x] = static_cast<std::uint8_t>(BinOf(hsv[0], hsv[1], hsv[2]));
}

#if defined(__x86_64__)
// The shuffle that gathers channel `channel` of 16 interleaved pixels from
// the 16-byte block `block` of their 48 bytes (other lanes zero).
constexpr std::array<std::int8_t, 16> GatherMask(int channel, int block) {
  std::array<std::int8_t, 16> mask{};
  for (int i = 0; i < 16; ++i) {
    const int at = 3 * i + channel;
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
constexpr int kTwentySixthReciprocal = 2521;

// Bytes below `limit` as a mask.
[[gnu::target("ssse3")]] inline __m128i Below(__m128i bytes, int limit) {
  return _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(static_cast<char>(limit - 1))), bytes);
}

[[gnu::target("ssse3")]] inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// hue / 6 * 8 + saturation step, in 16-bit lanes.
[[gnu::target("ssse3")]] inline __m128i ColouredBins16(__m128i hue16, __m128i saturation16) {
  const __m128i hueBin = _mm_mulhi_epu16(hue16, _mm_set1_epi16(kSixthReciprocal));
  const __m128i saturationBin = _mm_mulhi_epu16(saturation16, _mm_set1_epi16(kTwentySixthReciprocal));
  return _mm_or_si128(_mm_slli_epi16(hueBin, 3), saturationBin);
}

[[gnu::target("ssse3")]] void BinRowSsse3(const std::uint8_t* hsv, std::uint8_t* bins, int width) {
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

    const __m128i chroma = _mm_subs_epu8(saturation, _mm_set1_epi8(kMinSaturation));
    const __m128i coloured =
        _mm_packus_epi16(ColouredBins16(_mm_unpacklo_epi8(hue, zero), _mm_unpacklo_epi8(chroma, zero)),
                         ColouredBins16(_mm_unpackhi_epi8(hue, zero), _mm_unpackhi_epi8(chroma, zero)));
    const __m128i level = _mm_and_si128(_mm_srli_epi16(value, 5), _mm_set1_epi8(7));
    const __m128i gray = _mm_add_epi8(level, _mm_set1_epi8(static_cast<char>(kGrayStart)));

    __m128i bin = Select(Below(saturation, kMinSaturation), gray, coloured);
    bin = Select(Below(value, kMinValue), _mm_set1_epi8(static_cast<char>(kDarkBin)), bin);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bins + x), bin);
  }
  BinRowPortable(hsv, bins + x, width - x);
}

bool HasSsse3() {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  return ssse3;
}

// Sixty-four bins at a time: the 256-byte table sits in four registers, two
// two-register byte permutes look up the lower and upper halves, and each
// bin's top bit picks between them.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void LookUpRowVbmi(const std::uint8_t* bins, const TBinValues& values,
                                                                   std::uint8_t* out, int width) {
  const std::uint8_t* table = values.data();
  const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
  int x = 0;
  for (; x + 64 <= width; x += 64) {
    const __m512i index = _mm512_loadu_si512(bins + x);
    const __m512i lower = _mm512_permutex2var_epi8(t0, index, t1);
    const __m512i upper = _mm512_permutex2var_epi8(t2, index, t3);
    _mm512_storeu_si512(out + x, _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), lower, upper));
  }
  for (; x < width; ++x) out[x] = values[bins[x]];
}

bool HasVbmi() {
  static const bool vbmi = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
  return vbmi;
}
#endif

}  // namespace

void BinRow(const std::uint8_t* hsv, std::uint8_t* bins, int width) {
#if defined(__x86_64__)
  if (HasSsse3()) return BinRowSsse3(hsv, bins, width);
#endif
  BinRowPortable(hsv, bins, width);
}

void LookUpRow(const std::uint8_t* bins, const TBinValues& values, std::uint8_t* out, int width) {
#if defined(__x86_64__)
  if (HasVbmi()) return LookUpRowVbmi(bins, values, out, width);
#endif
  for (int x = 0; x < width; ++x) out[x] = values[bins[x]];
}

}  // namespace kxvision::colour_bins
