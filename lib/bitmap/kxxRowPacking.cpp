// Row packing between 24- and 32-bit pixels, with an SSSE3 byte shuffle
// where the processor has one (every x86-64 processor of the last decade),
// AVX2 shuffles of both halves at that level and, for dropping bytes,
// AVX-512 byte permutes where it has those; the instruction-set level in
// force (platform/win/SimdLevel.h) can hold any of them back.

#include "lib/bitmap/kxxRowPacking.h"

#include "platform/win/SimdLevel.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rastova {
namespace {

std::uint64_t Load64(const std::uint8_t* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void Store64(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }

// Eight pixels at a time: four 8-byte loads of two BGRX pixels each become
// three 8-byte stores of packed BGR (little-endian byte order throughout).
void DropFourthBytesPortable(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
  constexpr std::uint64_t kPixel = 0xFFFFFF;
  std::int32_t x = 0;
  for (; x + 11 <= width; x += 8, source += 32, target += 24) {
    const std::uint64_t p01 = Load64(source), p23 = Load64(source + 8);
    const std::uint64_t p45 = Load64(source + 16), p67 = Load64(source + 24);
    const std::uint64_t a0 = p01 & kPixel, a1 = (p01 >> 32) & kPixel, a2 = p23 & kPixel,
                        a3 = (p23 >> 32) & kPixel, a4 = p45 & kPixel, a5 = (p45 >> 32) & kPixel,
                        a6 = p67 & kPixel, a7 = (p67 >> 32) & kPixel;
    Store64(target, a0 | a1 << 24 | a2 << 48);
    Store64(target + 8, a2 >> 16 | a3 << 8 | a4 << 32 | a5 << 56);
    Store64(target + 16, a5 >> 8 | a6 << 16 | a7 << 40);
  }
  for (; x < width; ++x, source += 4, target += 3) {
    target[0] = source[0];
    target[1] = source[1];
    target[2] = source[2];
  }
}

void AddOpaqueFourthBytesPortable(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x, source += 3, target += 4) {
    target[0] = source[0];
    target[1] = source[1];
    target[2] = source[2];
    target[3] = 0xFF;
  }
}

#if defined(__x86_64__)
// Four BGRX pixels packed into the low 12 bytes, the rest zero.
[[gnu::target("ssse3")]] inline __m128i PackFour(const std::uint8_t* source) {
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source)), pack);
}

// Sixteen pixels at a time: each 16-byte load packs to 12 bytes with one
// byte shuffle, and four of them fill three 16-byte stores.
[[gnu::target("ssse3")]] void DropFourthBytesSsse3(const std::uint8_t* source, std::uint8_t* target,
                                                    std::int32_t width) {
  std::int32_t x = 0;
  for (; x + 16 <= width; x += 16, source += 64, target += 48) {
    const __m128i a = PackFour(source), b = PackFour(source + 16), c = PackFour(source + 32),
                  d = PackFour(source + 48);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16), _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 32), _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  DropFourthBytesPortable(source, target, width - x);
}

// The 12 bytes at `source` spread over four pixels, the fourth bytes opaque.
[[gnu::target("ssse3")]] inline __m128i SpreadFour(__m128i packed) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  return _mm_or_si128(_mm_shuffle_epi8(packed, spread), opaque);
}

// Sixteen pixels at a time: three 16-byte loads are cut into four groups of
// 12 bytes, each spread into one 16-byte store.
[[gnu::target("ssse3")]] void AddOpaqueFourthBytesSsse3(const std::uint8_t* source, std::uint8_t* target,
                                                         std::int32_t width) {
  std::int32_t x = 0;
  for (; x + 16 <= width; x += 16, source += 48, target += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), SpreadFour(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 16), SpreadFour(_mm_alignr_epi8(b, a, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 32), SpreadFour(_mm_alignr_epi8(c, b, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 48), SpreadFour(_mm_srli_si128(c, 4)));
  }
  AddOpaqueFourthBytesPortable(source, target, width - x);
}

// The 24 bytes of 8 BGRX pixels at the bottom of a vector: each half of a
// 32-byte load packs to 12 bytes in place, and one cross-half permute sets
// the two side by side.
[[gnu::target("avx2")]] inline __m256i PackEight(const std::uint8_t* source) {
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i sideBySide = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  return _mm256_permutevar8x32_epi32(
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)), pack), sideBySide);
}

// PackEight stored as its 24 bytes and no more.
[[gnu::target("avx2")]] inline void PackEightExactly(const std::uint8_t* source, std::uint8_t* target) {
  const __m256i pixels = PackEight(source);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(pixels));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(target + 16), _mm256_extracti128_si256(pixels, 1));
}

// Eight pixels a step. A full store writes 8 bytes past its pixels, which
// the next step overwrites, so the full stores stop 3 pixels short of the
// row's end; the last pixels go in steps that store exactly 24 bytes, the
// very last one ending with the row (it rewrites some pixels with the same
// values). Leaving those pixels to the byte loop cost a 1920-pixel row
// about a twentieth of its time.
[[gnu::target("avx2")]] void DropFourthBytesAvx2(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
  if (width < 8) return DropFourthBytesPortable(source, target, width);
  std::int32_t x = 0;
  for (; x + 11 <= width; x += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 3 * x), PackEight(source + 4 * x));
  for (; x + 8 <= width; x += 8) PackEightExactly(source + 4 * x, target + 3 * x);
  if (x < width) PackEightExactly(source + 4 * (width - 8), target + 3 * (width - 8));
}

// Spreads 8 packed pixels, the 12 bytes of four in each half: the second
// half is the 16 bytes from `secondAt` on, of which `index` picks them.
[[gnu::target("avx2")]] inline void SpreadEight(const std::uint8_t* source, int secondAt, __m256i index,
                                                std::uint8_t* target) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i pixels = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + secondAt)), 1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), _mm256_or_si256(_mm256_shuffle_epi8(pixels, index), opaque));
}

// Eight pixels a step. With the second load 12 bytes on, a step reads 4
// bytes past its pixels, so those steps stop 2 pixels short of the row's
// end; the last pixels go in steps whose second load starts 8 bytes on, the
// very last one ending with the row (it rewrites some pixels with the same
// values) instead of on the byte loop.
[[gnu::target("avx2")]] void AddOpaqueFourthBytesAvx2(const std::uint8_t* source, std::uint8_t* target,
                                                       std::int32_t width) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i spreadLast = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                              4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  if (width < 8) return AddOpaqueFourthBytesPortable(source, target, width);
  std::int32_t x = 0;
  for (; x + 10 <= width; x += 8) SpreadEight(source + 3 * x, 12, spread, target + 4 * x);
  for (; x + 8 <= width; x += 8) SpreadEight(source + 3 * x, 8, spreadLast, target + 4 * x);
  if (x < width) SpreadEight(source + 3 * (width - 8), 8, spreadLast, target + 4 * (width - 8));
}

bool UseAvx2() { return win::SimdLevel() >= win::TSimdLevel::Avx2; }

// The packed byte j of 64 pixels comes from source byte 4 * (j / 3) + j % 3;
// each 64-byte store draws on two neighbouring 64-byte loads, picked by one
// two-register byte permute.
constexpr std::array<std::uint8_t, 64> PackIndex(int store) {
  std::array<std::uint8_t, 64> index{};
  for (int i = 0; i < 64; ++i) {
    const int j = 64 * store + i;
    index[i] = static_cast<std::uint8_t>(4 * (j / 3) + j % 3 - 64 * store);
  }
  return index;
}

[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void DropFourthBytesVbmi(const std::uint8_t* source,
                                                                        std::uint8_t* target, std::int32_t width) {
  alignas(64) static constexpr std::array<std::uint8_t, 64> kIndex[3] = {PackIndex(0), PackIndex(1), PackIndex(2)};
  const __m512i index0 = _mm512_load_si512(kIndex[0].data()), index1 = _mm512_load_si512(kIndex[1].data()),
                index2 = _mm512_load_si512(kIndex[2].data());
  std::int32_t x = 0;
  for (; x + 64 <= width; x += 64, source += 256, target += 192) {
    const __m512i s0 = _mm512_loadu_si512(source), s1 = _mm512_loadu_si512(source + 64),
                  s2 = _mm512_loadu_si512(source + 128), s3 = _mm512_loadu_si512(source + 192);
    _mm512_storeu_si512(target, _mm512_permutex2var_epi8(s0, index0, s1));
    _mm512_storeu_si512(target + 64, _mm512_permutex2var_epi8(s1, index1, s2));
    _mm512_storeu_si512(target + 128, _mm512_permutex2var_epi8(s2, index2, s3));
  }
  DropFourthBytesSsse3(source, target, width - x);
}

bool UseVbmi() {
  static const bool vbmi = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return vbmi && win::SimdLevel() >= win::TSimdLevel::Avx512;
}
#endif

}  // namespace

void DropFourthBytes(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
#if defined(__x86_64__)
  if (UseVbmi()) return DropFourthBytesVbmi(source, target, width);
  if (UseAvx2()) return DropFourthBytesAvx2(source, target, width);
  if (win::Ssse3InForce()) return DropFourthBytesSsse3(source, target, width);
#endif
  DropFourthBytesPortable(source, target, width);
}

void AddOpaqueFourthBytes(const std::uint8_t* source, std::uint8_t* target, std::int32_t width) {
#if defined(__x86_64__)
  if (UseAvx2()) return AddOpaqueFourthBytesAvx2(source, target, width);
  if (win::Ssse3InForce()) return AddOpaqueFourthBytesSsse3(source, target, width);
#endif
  AddOpaqueFourthBytesPortable(source, target, width);
}

}  // namespace rastova
