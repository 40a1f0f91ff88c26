#include "platform/dshow/PixelFormatsYuv_p.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/dshow/PixelFormats.h"
#include "platform/win/SimdLevel.h"
#include "platform/win/WorkerPool.h"

namespace rastova::dshow {
namespace {

using win::TSimdLevel;

// Fixed-point BT.601 video-range coefficients, scaled by 64 so that every
// sum fits 16 bits: the vector paths compute the very same values with
// saturating 16-bit sums (a sum that saturates is far outside 0..255 on
// either side, so it clamps alike).
constexpr int kLuma = 75, kRv = 102, kGu = -25, kGv = -52, kBu = 129, kRound = 32, kShift = 6;

struct TYuvTables {
  std::array<int, 256> y{}, rv{}, gu{}, gv{}, bu{};
  TYuvTables() {
    for (int i = 0; i < 256; ++i) {
      y[i] = kLuma * (i - 16) + kRound;
      rv[i] = kRv * (i - 128);
      gu[i] = kGu * (i - 128);
      gv[i] = kGv * (i - 128);
      bu[i] = kBu * (i - 128);
    }
  }
};
const TYuvTables kYuv;

// Saturating lookup for the scaled sums: index (sum >> 6) + 512 covers the
// whole reachable range.
struct TClampTable {
  std::array<std::uint8_t, 1536> value{};
  TClampTable() {
    for (int i = 0; i < 1536; ++i) value[i] = std::uint8_t(std::clamp(i - 512, 0, 255));
  }
};
const TClampTable kClamp;

inline std::uint8_t Clamp8(int scaled) { return kClamp.value[(scaled >> kShift) + 512]; }

template <int Bytes>
inline void PutYuv(std::uint8_t* out, int y, int rv, int guv, int bu) {
  out[0] = Clamp8(y + bu);
  out[1] = Clamp8(y + guv);
  out[2] = Clamp8(y + rv);
  if constexpr (Bytes == 4) out[3] = 0xFF;
}

// Row kernels. A packed row converts `width` pixels of one picture row; a
// planar call converts two picture rows that share one chroma row. Vector
// kernels leave the pixels after their last whole block to the plain tail.
using TPackedRow = void (*)(const std::uint8_t* in, int width, std::uint8_t* out);
using TPlanarRows = void (*)(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* u,
                             const std::uint8_t* v, int width, std::uint8_t* outTop, std::uint8_t* outBottom);

// Packed 4:2:2 from pixel `x` (even) on; Y0, U, Y1, V positions given by
// the layout.
template <int Bytes, int Y0, int U, int Y1, int V>
void PackedTail(const std::uint8_t* in, int x, int width, std::uint8_t* out) {
  in += 2 * x;
  out += Bytes * x;
  for (; x + 1 < width; x += 2, in += 4, out += 2 * Bytes) {
    const int rv = kYuv.rv[in[V]], guv = kYuv.gu[in[U]] + kYuv.gv[in[V]], bu = kYuv.bu[in[U]];
    PutYuv<Bytes>(out, kYuv.y[in[Y0]], rv, guv, bu);
    PutYuv<Bytes>(out + Bytes, kYuv.y[in[Y1]], rv, guv, bu);
  }
  if (x < width) PutYuv<Bytes>(out, kYuv.y[in[Y0]], kYuv.rv[in[V]], kYuv.gu[in[U]] + kYuv.gv[in[V]], kYuv.bu[in[U]]);
}

template <int Bytes, int Y0, int U, int Y1, int V>
void PackedRowPlain(const std::uint8_t* in, int width, std::uint8_t* out) {
  PackedTail<Bytes, Y0, U, Y1, V>(in, 0, width, out);
}

// Planar 4:2:0 from chroma pair `i` on; chroma samples `ChromaStep` bytes
// apart.
template <int Bytes, int ChromaStep>
void PlanarTail(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* u, const std::uint8_t* v,
                int i, int width, std::uint8_t* outTop, std::uint8_t* outBottom) {
  const int pairs = width / 2;
  outTop += 2 * Bytes * i;
  outBottom += 2 * Bytes * i;
  for (; i < pairs; ++i, outTop += 2 * Bytes, outBottom += 2 * Bytes) {
    const int cu = u[i * ChromaStep], cv = v[i * ChromaStep];
    const int rv = kYuv.rv[cv], guv = kYuv.gu[cu] + kYuv.gv[cv], bu = kYuv.bu[cu];
    PutYuv<Bytes>(outTop, kYuv.y[top[2 * i]], rv, guv, bu);
    PutYuv<Bytes>(outTop + Bytes, kYuv.y[top[2 * i + 1]], rv, guv, bu);
    PutYuv<Bytes>(outBottom, kYuv.y[bottom[2 * i]], rv, guv, bu);
    PutYuv<Bytes>(outBottom + Bytes, kYuv.y[bottom[2 * i + 1]], rv, guv, bu);
  }
  if (width % 2) {
    const int cu = u[pairs * ChromaStep], cv = v[pairs * ChromaStep];
    const int rv = kYuv.rv[cv], guv = kYuv.gu[cu] + kYuv.gv[cv], bu = kYuv.bu[cu];
    PutYuv<Bytes>(outTop, kYuv.y[top[2 * pairs]], rv, guv, bu);
    PutYuv<Bytes>(outBottom, kYuv.y[bottom[2 * pairs]], rv, guv, bu);
  }
}

template <int Bytes, int ChromaStep>
void PlanarRowsPlain(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* u,
                     const std::uint8_t* v, int width, std::uint8_t* outTop, std::uint8_t* outBottom) {
  PlanarTail<Bytes, ChromaStep>(top, bottom, u, v, 0, width, outTop, outBottom);
}

#if defined(__SSE2__)
// ---------------------------------------------------------------- SSE2: 8 pixels a step

// Eight pixels: luma and per-pixel chroma in 16-bit lanes.
template <int Bytes>
inline void PutYuv8(__m128i luma, __m128i u, __m128i v, std::uint8_t* out) {
  const __m128i y = _mm_add_epi16(
      _mm_mullo_epi16(_mm_sub_epi16(luma, _mm_set1_epi16(16)), _mm_set1_epi16(kLuma)), _mm_set1_epi16(kRound));
  const __m128i cu = _mm_sub_epi16(u, _mm_set1_epi16(128));
  const __m128i cv = _mm_sub_epi16(v, _mm_set1_epi16(128));
  const __m128i r = _mm_srai_epi16(_mm_adds_epi16(y, _mm_mullo_epi16(cv, _mm_set1_epi16(kRv))), kShift);
  const __m128i g = _mm_srai_epi16(
      _mm_adds_epi16(_mm_adds_epi16(y, _mm_mullo_epi16(cu, _mm_set1_epi16(kGu))),
                     _mm_mullo_epi16(cv, _mm_set1_epi16(kGv))),
      kShift);
  const __m128i b = _mm_srai_epi16(_mm_adds_epi16(y, _mm_mullo_epi16(cu, _mm_set1_epi16(kBu))), kShift);
  const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(b, b), _mm_packus_epi16(g, g));
  const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(r, r), _mm_set1_epi8(-1));
  const __m128i first = _mm_unpacklo_epi16(bg, ra), second = _mm_unpackhi_epi16(bg, ra);
  if constexpr (Bytes == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
  } else {
    // Four bytes per pixel, three apart: each write's spare byte is
    // overwritten by the next pixel (so a block needs one pixel after it).
    alignas(16) std::uint32_t pixels[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels), first);
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 4), second);
    for (int k = 0; k < 8; ++k) std::memcpy(out + 3 * k, &pixels[k], 4);
  }
}

// (U0 V0 U1 V1 ...) in 16-bit lanes: each chroma value twice.
inline void SplitChroma(__m128i uv, __m128i& u, __m128i& v) {
  const __m128i low = _mm_and_si128(uv, _mm_set1_epi32(0xFFFF));
  const __m128i high = _mm_srli_epi32(uv, 16);
  u = _mm_or_si128(low, _mm_slli_epi32(low, 16));
  v = _mm_or_si128(high, _mm_slli_epi32(high, 16));
}

inline __m128i Load8(const std::uint8_t* in) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), _mm_setzero_si128());
}

inline __m128i Load4Twice(const std::uint8_t* in) {
  std::int32_t four;
  std::memcpy(&four, in, 4);
  const __m128i wide = _mm_unpacklo_epi8(_mm_cvtsi32_si128(four), _mm_setzero_si128());
  return _mm_unpacklo_epi16(wide, wide);
}

// Whether an 8-pixel block at x fits the row.
template <int Bytes>
constexpr bool BlockFits8(int x, int width) {
  return Bytes == 4 ? x + 8 <= width : x + 8 < width;
}

template <int Bytes, int Y0, int U, int Y1, int V>
void PackedRowSse2(const std::uint8_t* in, int width, std::uint8_t* out) {
  int x = 0;
  for (; BlockFits8<Bytes>(x, width); x += 8) {
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
    const __m128i lowBytes = _mm_and_si128(raw, _mm_set1_epi16(0xFF));
    const __m128i highBytes = _mm_srli_epi16(raw, 8);
    __m128i u, v;
    SplitChroma(Y0 == 0 ? highBytes : lowBytes, u, v);
    PutYuv8<Bytes>(Y0 == 0 ? lowBytes : highBytes, u, v, out + Bytes * x);
  }
  PackedTail<Bytes, Y0, U, Y1, V>(in, x, width, out);
}

template <int Bytes, int ChromaStep>
void PlanarRowsSse2(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* u,
                    const std::uint8_t* v, int width, std::uint8_t* outTop, std::uint8_t* outBottom) {
  int i = 0;
  for (; BlockFits8<Bytes>(2 * i, width); i += 4) {
    __m128i cu, cv;
    if constexpr (ChromaStep == 2) {
      SplitChroma(Load8(u + 2 * i), cu, cv);  // u, v interleaved from u
    } else {
      cu = Load4Twice(u + i);
      cv = Load4Twice(v + i);
    }
    PutYuv8<Bytes>(Load8(top + 2 * i), cu, cv, outTop + 2 * Bytes * i);
    PutYuv8<Bytes>(Load8(bottom + 2 * i), cu, cv, outBottom + 2 * Bytes * i);
  }
  PlanarTail<Bytes, ChromaStep>(top, bottom, u, v, i, width, outTop, outBottom);
}

// ---------------------------------------------------------------- AVX2: 16 pixels a step
#define RASTOVA_AVX2 gnu::target("avx2")

// The 16-bit lanes hold pixels 0-7 in the low half and 8-15 in the high
// half throughout, so that the in-lane packs below keep the order.
template <int Bytes>
[[RASTOVA_AVX2]] inline void PutYuv16(__m256i luma, __m256i u, __m256i v, std::uint8_t* out) {
  const __m256i y = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_sub_epi16(luma, _mm256_set1_epi16(16)), _mm256_set1_epi16(kLuma)),
      _mm256_set1_epi16(kRound));
  const __m256i cu = _mm256_sub_epi16(u, _mm256_set1_epi16(128));
  const __m256i cv = _mm256_sub_epi16(v, _mm256_set1_epi16(128));
  const __m256i r =
      _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_mullo_epi16(cv, _mm256_set1_epi16(kRv))), kShift);
  const __m256i g = _mm256_srai_epi16(
      _mm256_adds_epi16(_mm256_adds_epi16(y, _mm256_mullo_epi16(cu, _mm256_set1_epi16(kGu))),
                        _mm256_mullo_epi16(cv, _mm256_set1_epi16(kGv))),
      kShift);
  const __m256i b =
      _mm256_srai_epi16(_mm256_adds_epi16(y, _mm256_mullo_epi16(cu, _mm256_set1_epi16(kBu))), kShift);
  const __m256i bg = _mm256_unpacklo_epi8(_mm256_packus_epi16(b, b), _mm256_packus_epi16(g, g));
  const __m256i ra = _mm256_unpacklo_epi8(_mm256_packus_epi16(r, r), _mm256_set1_epi8(-1));
  // Halves: first = pixels 0-3 | 8-11, second = 4-7 | 12-15.
  const __m256i first = _mm256_unpacklo_epi16(bg, ra), second = _mm256_unpackhi_epi16(bg, ra);
  if constexpr (Bytes == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(first, second, 0x31));
  } else {
    // Each group of four pixels packed into its low 12 bytes, then the four
    // groups laid end to end in three 16-byte stores.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packedFirst = _mm256_shuffle_epi8(first, pack), packedSecond = _mm256_shuffle_epi8(second, pack);
    const __m128i p0 = _mm256_castsi256_si128(packedFirst), p1 = _mm256_castsi256_si128(packedSecond);
    const __m128i p2 = _mm256_extracti128_si256(packedFirst, 1), p3 = _mm256_extracti128_si256(packedSecond, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(p0, _mm_slli_si128(p1, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4)));
  }
}

[[RASTOVA_AVX2]] inline void SplitChroma16(__m256i uv, __m256i& u, __m256i& v) {
  const __m256i low = _mm256_and_si256(uv, _mm256_set1_epi32(0xFFFF));
  const __m256i high = _mm256_srli_epi32(uv, 16);
  u = _mm256_or_si256(low, _mm256_slli_epi32(low, 16));
  v = _mm256_or_si256(high, _mm256_slli_epi32(high, 16));
}

[[RASTOVA_AVX2]] inline __m256i Load16(const std::uint8_t* in) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

// Eight chroma bytes, each twice, in 16-bit lanes.
[[RASTOVA_AVX2]] inline __m256i Load8Twice(const std::uint8_t* in) {
  const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(eight, eight));
}

template <int Bytes, int Y0, int U, int Y1, int V>
[[RASTOVA_AVX2]] void PackedRowAvx2(const std::uint8_t* in, int width, std::uint8_t* out) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x));
    const __m256i lowBytes = _mm256_and_si256(raw, _mm256_set1_epi16(0xFF));
    const __m256i highBytes = _mm256_srli_epi16(raw, 8);
    __m256i u, v;
    SplitChroma16(Y0 == 0 ? highBytes : lowBytes, u, v);
    PutYuv16<Bytes>(Y0 == 0 ? lowBytes : highBytes, u, v, out + Bytes * x);
  }
  PackedTail<Bytes, Y0, U, Y1, V>(in, x, width, out);
}

template <int Bytes, int ChromaStep>
[[RASTOVA_AVX2]] void PlanarRowsAvx2(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* u,
                                     const std::uint8_t* v, int width, std::uint8_t* outTop, std::uint8_t* outBottom) {
  int i = 0;
  for (; 2 * i + 16 <= width; i += 8) {
    __m256i cu, cv;
    if constexpr (ChromaStep == 2) {
      SplitChroma16(Load16(u + 2 * i), cu, cv);  // u, v interleaved from u
    } else {
      cu = Load8Twice(u + i);
      cv = Load8Twice(v + i);
    }
    PutYuv16<Bytes>(Load16(top + 2 * i), cu, cv, outTop + 2 * Bytes * i);
    PutYuv16<Bytes>(Load16(bottom + 2 * i), cu, cv, outBottom + 2 * Bytes * i);
  }
  PlanarTail<Bytes, ChromaStep>(top, bottom, u, v, i, width, outTop, outBottom);
}
#undef RASTOVA_AVX2
#endif

// AVX-512 would add nothing here: at 16 pixels a step the conversion is
// already bound by memory, so the AVX-512 level runs the AVX2 kernels.
template <int Bytes, int Y0, int U, int Y1, int V>
TPackedRow PackedRowFor([[maybe_unused]] TSimdLevel level) {
#if defined(__SSE2__)
  if (level >= TSimdLevel::Avx2) return PackedRowAvx2<Bytes, Y0, U, Y1, V>;
  if (level >= TSimdLevel::Sse2) return PackedRowSse2<Bytes, Y0, U, Y1, V>;
#endif
  return PackedRowPlain<Bytes, Y0, U, Y1, V>;
}

template <int Bytes, int ChromaStep>
TPlanarRows PlanarRowsFor([[maybe_unused]] TSimdLevel level) {
#if defined(__SSE2__)
  if (level >= TSimdLevel::Avx2) return PlanarRowsAvx2<Bytes, ChromaStep>;
  if (level >= TSimdLevel::Sse2) return PlanarRowsSse2<Bytes, ChromaStep>;
#endif
  return PlanarRowsPlain<Bytes, ChromaStep>;
}

template <int Bytes>
TPackedRow PackedRowOf(bool uyvy, TSimdLevel level) {
  return uyvy ? PackedRowFor<Bytes, 1, 0, 3, 2>(level) : PackedRowFor<Bytes, 0, 1, 2, 3>(level);
}

template <int Bytes>
TPlanarRows PlanarRowsOf(bool interleaved, TSimdLevel level) {
  return interleaved ? PlanarRowsFor<Bytes, 2>(level) : PlanarRowsFor<Bytes, 1>(level);
}

// Target row for picture row `y` of a bottom-up bitmap.
inline std::uint8_t* BottomUpRow(std::uint8_t* target, int stride, int height, std::int64_t y) {
  return target + (height - 1 - y) * stride;
}

}  // namespace

void Packed422ToBgr(const std::uint8_t* source, bool uyvy, int width, int height, std::uint8_t* target,
                    int bytes) {
  const TPackedRow row = bytes == 4 ? PackedRowOf<4>(uyvy, win::SimdLevel()) : PackedRowOf<3>(uyvy, win::SimdLevel());
  const int stride = DibStride(width, bytes * 8);
  const std::ptrdiff_t sourceStride = (width + 1) / 2 * 4;
  win::ParallelRows(height, width, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t y = first; y < last; ++y)
      row(source + y * sourceStride, width, BottomUpRow(target, stride, height, y));
  });
}

void Planar420ToBgr(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v, int chromaStride,
                    bool interleaved, int width, int height, std::uint8_t* target, int bytes) {
  const TPlanarRows rows =
      bytes == 4 ? PlanarRowsOf<4>(interleaved, win::SimdLevel()) : PlanarRowsOf<3>(interleaved, win::SimdLevel());
  const int stride = DibStride(width, bytes * 8);
  // Two picture rows share one chroma row, so they go together; an odd
  // last row is its own partner.
  win::ParallelRows((height + 1) / 2, 2 * std::int64_t(width), [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t pair = first; pair < last; ++pair) {
      const std::int64_t y = 2 * pair;
      const bool second = y + 1 < height;
      const std::uint8_t* top = luma + y * width;
      std::uint8_t* outTop = BottomUpRow(target, stride, height, y);
      rows(top, second ? top + width : top, u + pair * chromaStride, v + pair * chromaStride, width, outTop,
           second ? outTop - stride : outTop);
    }
  });
}

}  // namespace rastova::dshow
