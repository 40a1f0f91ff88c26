/*
 * Fills rows with a repeating pattern and exchanges two rows, choosing a routine by the
 * instruction-set level at each call. A fill keeps one period of the pattern in registers and
 * stores it over and over, then copies what is left of the row with memcpy. A swap works down
 * through block sizes, each routine handing its remainder to the next narrower one, with the plain
 * loop last. No state is kept between calls.
 */
#include "lib/bitmap/kxxRowMoves.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/win/SimdLevel.h"

namespace rastova {
namespace {

// Swaps through a spare block that stays in the first-level cache.
void SwapRowsPlain(std::uint8_t* a, std::uint8_t* b, std::size_t length) {
  // Bounds the stack use for any length: 10000 bytes go as 4096, 4096 and 1808, and a length of 0
  // does nothing.
  std::uint8_t spare[4096];
  for (std::size_t done = 0; done < length; done += sizeof spare) {
    const std::size_t n = std::min(sizeof spare, length - done);
    std::memcpy(spare, a + done, n);
    std::memcpy(a + done, b + done, n);
    std::memcpy(b + done, spare, n);
  }
}

#if defined(__x86_64__)
// Reads 96 bytes of the row before looking at any length, so the caller must have checked that
// repeating is at least kRepeatPeriod.
void CopyRepeatingRowSse2(const std::uint8_t* row, std::size_t repeating, std::size_t length, std::uint8_t* target,
                          std::ptrdiff_t stride, std::int64_t count) {
  __m128i block[kRepeatPeriod / 16];
  for (std::size_t k = 0; k < kRepeatPeriod / 16; ++k)
    block[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * k));
  // Rounds down to whole periods: with repeating 250 and length 260, blocks is 192, and the memcpy
  // below writes bytes 192 to 259, both the cut-off period and the part that does not repeat.
  const std::size_t blocks = repeating / kRepeatPeriod * kRepeatPeriod;
  for (; count > 0; --count, target += stride) {
    for (std::size_t i = 0; i < blocks; i += kRepeatPeriod)
      for (std::size_t k = 0; k < kRepeatPeriod / 16; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i + 16 * k), block[k]);
    std::memcpy(target + blocks, row + blocks, length - blocks);
  }
}

// The attribute lets this one function use AVX2 whatever the rest of the file is built for, so it
// may run only after the level check. Three registers hold the period here.
[[gnu::target("avx2")]] void CopyRepeatingRowAvx2(const std::uint8_t* row, std::size_t repeating, std::size_t length,
                                                   std::uint8_t* target, std::ptrdiff_t stride, std::int64_t count) {
  __m256i block[kRepeatPeriod / 32];
  for (std::size_t k = 0; k < kRepeatPeriod / 32; ++k)
    block[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32 * k));
  const std::size_t blocks = repeating / kRepeatPeriod * kRepeatPeriod;
  for (; count > 0; --count, target += stride) {
    for (std::size_t i = 0; i < blocks; i += kRepeatPeriod)
      for (std::size_t k = 0; k < kRepeatPeriod / 32; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i + 32 * k), block[k]);
    std::memcpy(target + blocks, row + blocks, length - blocks);
  }
}

// 64 bytes of each row a step, then 16, then the bytes left.
void SwapRowsSse2(std::uint8_t* a, std::uint8_t* b, std::size_t length) {
  std::size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    // Both rows are loaded before either is stored; storing into a first would lose the bytes that
    // b still needs.
    __m128i x[4], y[4];
    for (int k = 0; k < 4; ++k) {
      x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 16 * k));
      y[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 16 * k));
    }
    for (int k = 0; k < 4; ++k) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i + 16 * k), y[k]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i + 16 * k), x[k]);
    }
  }
  for (; i + 16 <= length; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + i), x);
  }
  // At most 15 bytes remain: a length of 250 takes three 64-byte steps, three 16-byte steps and
  // leaves 10.
  SwapRowsPlain(a + i, b + i, length - i);
}

// 128 bytes of each row a step, then the SSE2 steps for what is left.
[[gnu::target("avx2")]] void SwapRowsAvx2(std::uint8_t* a, std::uint8_t* b, std::size_t length) {
  std::size_t i = 0;
  for (; i + 128 <= length; i += 128) {
    __m256i x[4], y[4];
    for (int k = 0; k < 4; ++k) {
      x[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 32 * k));
      y[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32 * k));
    }
    for (int k = 0; k < 4; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i + 32 * k), y[k]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i + 32 * k), x[k]);
    }
  }
  SwapRowsSse2(a + i, b + i, length - i);
}
#endif

}  // namespace

void CopyRepeatingRow(const std::uint8_t* row, std::size_t repeating, std::size_t length, std::uint8_t* target,
                      std::ptrdiff_t stride, std::int64_t count) {
  if (length == 0) return;  // an empty row may come without storage: nothing to read
#if defined(__x86_64__)
  // The vector rows hold one whole period in registers.
  const bool period = repeating >= kRepeatPeriod;
  // The wider level is tested first because both tests mean "at least".
  if (period && win::SimdLevel() >= win::TSimdLevel::Avx2)
    return CopyRepeatingRowAvx2(row, repeating, length, target, stride, count);
  if (period && win::SimdLevel() >= win::TSimdLevel::Sse2)
    return CopyRepeatingRowSse2(row, repeating, length, target, stride, count);
#endif
  // Also serves patterns shorter than one period, as it relies on no repetition. A count of 0 or
  // less writes nothing.
  for (; count > 0; --count, target += stride) std::memcpy(target, row, length);
}

void SwapRows(std::uint8_t* a, std::uint8_t* b, std::size_t length) {
#if defined(__x86_64__)
  if (win::SimdLevel() >= win::TSimdLevel::Avx2) return SwapRowsAvx2(a, b, length);
  if (win::SimdLevel() >= win::TSimdLevel::Sse2) return SwapRowsSse2(a, b, length);
#endif
  SwapRowsPlain(a, b, length);
}

}  // namespace rastova
