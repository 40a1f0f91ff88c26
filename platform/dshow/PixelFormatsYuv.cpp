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

// The three colour bytes of each BGRX pixel pair at the bottom of its
// 64-bit half (the top two bytes zero), with masks and a shift: SSE2 has
// no byte shuffle.
inline __m128i PackPairs(__m128i pixels) {
  const __m128i first = _mm_and_si128(pixels, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
  const __m128i second = _mm_and_si128(_mm_srli_epi64(pixels, 8), _mm_set_epi32(0xFFFF, int(0xFF000000u), 0xFFFF,
                                                                                 int(0xFF000000u)));
  return _mm_or_si128(first, second);
}

// Stores both halves of PackPairs, 8 bytes each, 6 apart: each write's two
// spare bytes are overwritten by the next pixels.
inline void StorePairs(__m128i pairs, std::uint8_t* out) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), pairs);
  _mm_storeh_pi(reinterpret_cast<__m64*>(out + 6), _mm_castsi128_ps(pairs));  // no alignment asked
}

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
    // The last write ends two bytes past the block's 24: a block needs one
    // pixel after it.
    StorePairs(PackPairs(first), out);
    StorePairs(PackPairs(second), out + 12);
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

// ---------------------------------------------------------------- AVX2: 32 pixels a step
#define RASTOVA_AVX2 gnu::target("avx2")

// Sixteen pixels in 16-bit lanes. The sums are those of the plain path;
// the shifts by kShift are multiplies by 2^(16 - kShift) keeping the high
// half, which gives the same values on the multiplier instead of the
// shuffle unit that the packing below keeps busy.
struct TChannels16 {
  __m256i r, g, b;
};

// A weight the optimiser cannot see: it would turn the multiplies by it
// into shifts and adds, which compete with the packing for the shuffle unit.
[[RASTOVA_AVX2]] inline __m256i Weight16(int value) {
  __m256i weight = _mm256_set1_epi16(std::int16_t(value));
  asm("" : "+x"(weight));
  return weight;
}

// The chroma terms of sixteen pixels, one per pixel.
struct TChroma16 {
  __m256i rv, guv, bu;
};

// From the (U, V) pairs the pixels share, in 16-bit lanes (pair k serves
// pixel lanes 2k and 2k + 1 of its 128-bit half): one multiply-add per term
// and pair, then doubled.
constexpr int WeightPair(int u, int v) { return int((std::uint32_t(v) << 16) | std::uint16_t(u)); }

[[RASTOVA_AVX2]] inline TChroma16 PairTerms(__m256i pairs) {
  const __m256i twice = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,  //
                                         0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  const __m256i c = _mm256_sub_epi16(pairs, _mm256_set1_epi16(128));
  return {_mm256_shuffle_epi8(_mm256_madd_epi16(c, _mm256_set1_epi32(WeightPair(0, kRv))), twice),
          _mm256_shuffle_epi8(_mm256_madd_epi16(c, _mm256_set1_epi32(WeightPair(kGu, kGv))), twice),
          _mm256_shuffle_epi8(_mm256_madd_epi16(c, _mm256_set1_epi32(WeightPair(kBu, 0))), twice)};
}

// From U and V already spread to one 16-bit lane per pixel.
[[RASTOVA_AVX2]] inline TChroma16 PixelTerms(__m256i u, __m256i v) {
  const __m256i cu = _mm256_sub_epi16(u, _mm256_set1_epi16(128)), cv = _mm256_sub_epi16(v, _mm256_set1_epi16(128));
  return {_mm256_mullo_epi16(cv, Weight16(kRv)),
          _mm256_add_epi16(_mm256_mullo_epi16(cu, Weight16(kGu)), _mm256_mullo_epi16(cv, Weight16(kGv))),
          _mm256_mullo_epi16(cu, Weight16(kBu))};
}

[[RASTOVA_AVX2]] inline TChannels16 Channels16(__m256i luma, const TChroma16& chroma) {
  const __m256i y = _mm256_add_epi16(_mm256_mullo_epi16(luma, Weight16(kLuma)),
                                     _mm256_set1_epi16(std::int16_t(kRound - 16 * kLuma)));
  const __m256i shift = Weight16(1 << (16 - kShift));
  return {_mm256_mulhi_epi16(_mm256_adds_epi16(y, chroma.rv), shift),
          _mm256_mulhi_epi16(_mm256_adds_epi16(y, chroma.guv), shift),
          _mm256_mulhi_epi16(_mm256_adds_epi16(y, chroma.bu), shift)};
}

// The 48 bytes of 16 BGR pixels from three byte vectors that saturating
// packs give in each 128-bit half: blue and green of pixels 0-7 (`early`),
// of pixels 8-15 (`late`), and red of all 16. Piece k (0-2) of the 48
// bytes shuffles each vector it draws on once: index [3k + source],
// source 0 early, 1 late, 2 red (piece 0 has no late bytes, piece 2 no
// early ones).
constexpr std::array<std::array<std::int8_t, 32>, 9> PieceIndex() {
  std::array<std::array<std::int8_t, 32>, 9> index{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 16; ++j) {
      const int at = 16 * k + j, pixel = at / 3, channel = at % 3;
      const int source = channel == 2 ? 2 : pixel < 8 ? 0 : 1;
      const int byte = channel == 2 ? pixel : (pixel % 8) + 8 * channel;
      for (int from = 0; from < 3; ++from)
        index[3 * k + from][j] = index[3 * k + from][j + 16] = std::int8_t(from == source ? byte : -1);
    }
  return index;
}
alignas(32) constexpr std::array<std::array<std::int8_t, 32>, 9> kPieceIndex = PieceIndex();

[[RASTOVA_AVX2]] inline __m256i Gather(__m256i bytes, const std::array<std::int8_t, 32>& index) {
  return _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(index.data())));
}

// Thirty-two pixels: `low` holds pixels 0-7 and 16-23, `high` 8-15 and
// 24-31, so that the in-lane packs below give pixels 0-15 in the low half
// and 16-31 in the high half of each byte plane.
template <int Bytes>
[[RASTOVA_AVX2]] inline void Put32(const TChannels16& low, const TChannels16& high, std::uint8_t* out) {
  auto* at = reinterpret_cast<__m256i*>(out);
  if constexpr (Bytes == 4) {
    const __m256i b = _mm256_packus_epi16(low.b, high.b), g = _mm256_packus_epi16(low.g, high.g),
                  r = _mm256_packus_epi16(low.r, high.r);
    const __m256i opaque = _mm256_set1_epi8(-1);
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i raLow = _mm256_unpacklo_epi8(r, opaque), raHigh = _mm256_unpackhi_epi8(r, opaque);
    const __m256i q0 = _mm256_unpacklo_epi16(bgLow, raLow), q1 = _mm256_unpackhi_epi16(bgLow, raLow);
    const __m256i q2 = _mm256_unpacklo_epi16(bgHigh, raHigh), q3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(q0, q1, 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(q2, q3, 0x20));
    _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(q0, q1, 0x31));
    _mm256_storeu_si256(at + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
  } else {
    const __m256i early = _mm256_packus_epi16(low.b, low.g), late = _mm256_packus_epi16(high.b, high.g),
                  red = _mm256_packus_epi16(low.r, high.r);
    const auto& index = kPieceIndex;
    const __m256i c0 = _mm256_or_si256(Gather(early, index[0]), Gather(red, index[2]));
    const __m256i c1 = _mm256_or_si256(_mm256_or_si256(Gather(early, index[3]), Gather(late, index[4])),
                                       Gather(red, index[5]));
    const __m256i c2 = _mm256_or_si256(Gather(late, index[7]), Gather(red, index[8]));
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(c0, c1, 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(c2, c0, 0x30));
    _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(c1, c2, 0x31));
  }
}

// Byte index of each pixel's chroma sample in a 16-byte group of packed
// 4:2:2 pixels, zero-extended into its 16-bit lane: `at` is the sample's
// place (0-3) in each 4-byte pixel pair.
constexpr std::array<std::int8_t, 32> SpreadIndex(int at) {
  std::array<std::int8_t, 32> index{};
  for (int p = 0; p < 8; ++p) {
    index[2 * p] = index[2 * p + 16] = std::int8_t(4 * (p / 2) + at);
    index[2 * p + 1] = index[2 * p + 17] = -1;
  }
  return index;
}

// Sixteen packed 4:2:2 pixels (32 bytes), Y0, U and V being the places of
// those samples in each 4-byte pixel pair.
template <int Y0, int U, int V>
[[RASTOVA_AVX2]] inline TChannels16 PackedChannels16(__m256i raw) {
  alignas(32) static constexpr std::array<std::int8_t, 32> kU = SpreadIndex(U), kV = SpreadIndex(V);
  const __m256i luma = Y0 == 0 ? _mm256_and_si256(raw, _mm256_set1_epi16(0xFF)) : _mm256_srli_epi16(raw, 8);
  const __m256i u = _mm256_shuffle_epi8(raw, _mm256_load_si256(reinterpret_cast<const __m256i*>(kU.data())));
  const __m256i v = _mm256_shuffle_epi8(raw, _mm256_load_si256(reinterpret_cast<const __m256i*>(kV.data())));
  return Channels16(luma, PixelTerms(u, v));
}

template <int Bytes, int Y0, int U, int Y1, int V>
[[RASTOVA_AVX2]] void PackedRowAvx2(const std::uint8_t* in, int width, std::uint8_t* out) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x + 32));
    Put32<Bytes>(PackedChannels16<Y0, U, V>(_mm256_permute2x128_si256(first, second, 0x20)),
                 PackedChannels16<Y0, U, V>(_mm256_permute2x128_si256(first, second, 0x31)), out + Bytes * x);
  }
  PackedTail<Bytes, Y0, U, Y1, V>(in, x, width, out);
}

template <int Bytes, int ChromaStep>
[[RASTOVA_AVX2]] void PlanarRowsAvx2(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* u,
                                     const std::uint8_t* v, int width, std::uint8_t* outTop, std::uint8_t* outBottom) {
  const __m256i zero = _mm256_setzero_si256();
  int i = 0;
  for (; 2 * i + 32 <= width; i += 16) {
    __m256i pairs;  // the 16 (U, V) byte pairs of these 32 pixels
    if constexpr (ChromaStep == 2) {
      pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 2 * i));  // u, v interleaved from u
    } else {
      const __m128i cu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
      const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
      pairs = _mm256_set_m128i(_mm_unpackhi_epi8(cu, cv), _mm_unpacklo_epi8(cu, cv));
    }
    const TChroma16 chromaLow = PairTerms(_mm256_unpacklo_epi8(pairs, zero));
    const TChroma16 chromaHigh = PairTerms(_mm256_unpackhi_epi8(pairs, zero));
    for (const auto& [luma, out] : {std::pair{top, outTop}, std::pair{bottom, outBottom}}) {
      const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 2 * i));
      Put32<Bytes>(Channels16(_mm256_unpacklo_epi8(row, zero), chromaLow),
                   Channels16(_mm256_unpackhi_epi8(row, zero), chromaHigh), out + 2 * Bytes * i);
    }
  }
  PlanarTail<Bytes, ChromaStep>(top, bottom, u, v, i, width, outTop, outBottom);
}
#undef RASTOVA_AVX2
#endif

// AVX-512 would add nothing here: at 32 pixels a step the conversion is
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
  // From the last picture row up, so that the target is written forwards:
  // written backwards row by row, memory takes a third longer.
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
  // Backwards for the same reason as the packed frames.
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
