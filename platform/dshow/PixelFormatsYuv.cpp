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

// The chroma terms of eight pixels, with the luma offset 75 * -16 + 32
// added: the exact sums of the plain path less 75 Y, all within 16 bits.
struct TChroma8 {
  __m128i rv, guv, bu;
};

// From U and V in one 16-bit lane per pixel.
inline TChroma8 ChromaTerms8(__m128i u, __m128i v) {
  const __m128i cu = _mm_sub_epi16(u, _mm_set1_epi16(128));
  const __m128i cv = _mm_sub_epi16(v, _mm_set1_epi16(128));
  const __m128i base = _mm_set1_epi16(kRound - 16 * kLuma);
  return {_mm_add_epi16(_mm_mullo_epi16(cv, _mm_set1_epi16(kRv)), base),
          _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(cu, _mm_set1_epi16(kGu)), _mm_mullo_epi16(cv, _mm_set1_epi16(kGv))),
                        base),
          _mm_add_epi16(_mm_mullo_epi16(cu, _mm_set1_epi16(kBu)), base)};
}

// Eight pixels: luma in 16-bit lanes. Only the blue sum can pass 16 bits,
// and its saturation clamps alike.
template <int Bytes>
inline void PutYuv8(__m128i luma, const TChroma8& chroma, std::uint8_t* out) {
  const __m128i y = _mm_mullo_epi16(luma, _mm_set1_epi16(kLuma));
  const __m128i r = _mm_srai_epi16(_mm_add_epi16(y, chroma.rv), kShift);
  const __m128i g = _mm_srai_epi16(_mm_add_epi16(y, chroma.guv), kShift);
  const __m128i b = _mm_srai_epi16(_mm_adds_epi16(y, chroma.bu), kShift);
  // (b, r) and (g, opaque) bytes: their low halves interleave to blue and
  // green, their high halves to red and alpha.
  const __m128i br = _mm_packus_epi16(b, r), ga = _mm_packus_epi16(g, _mm_set1_epi16(0xFF));
  const __m128i bg = _mm_unpacklo_epi8(br, ga), ra = _mm_unpackhi_epi8(br, ga);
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
    PutYuv8<Bytes>(Y0 == 0 ? lowBytes : highBytes, ChromaTerms8(u, v), out + Bytes * x);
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
    const TChroma8 chroma = ChromaTerms8(cu, cv);  // once for both rows
    PutYuv8<Bytes>(Load8(top + 2 * i), chroma, outTop + 2 * Bytes * i);
    PutYuv8<Bytes>(Load8(bottom + 2 * i), chroma, outBottom + 2 * Bytes * i);
  }
  PlanarTail<Bytes, ChromaStep>(top, bottom, u, v, i, width, outTop, outBottom);
}

// ---------------------------------------------------------------- AVX2: 32 pixels a step
#define RASTOVA_AVX2 gnu::target("avx2")

// The kernels below are bound by how many vector instructions a pixel
// takes, so every step does as much as one instruction can:
// - each sum is a byte multiply-add (maddubs) over the two samples it
//   needs, with the chroma samples shifted to signed bytes (x ^ 0x80 is
//   x - 128) so that 129 fits the unsigned weight and no sum overflows;
// - the planar formats work on even and odd pixels apart, so that one
//   chroma term per pair serves both pixels and both rows;
// - the three byte planes become 96 bytes of BGR with one in-lane shuffle
//   each (3 * pixel + channel is a bijection modulo 16), two blends per
//   output half and two lane permutes.
// Every 128-bit half of a step holds 16 whole pixels (pixels 0-15 low,
// 16-31 high), in an order the shuffle tables undo.

// Where byte j of a 16-pixel half of source plane s belongs: its pixel
// (0-15) and channel (0 blue, 1 green, 2 red).
struct TByteHome {
  int pixel, channel;
};
using THomeMap = TByteHome (*)(int source, int byte);

// Planar sources are the blue, green and red planes, the even pixels'
// bytes first.
constexpr TByteHome PlanarHome(int source, int byte) { return {byte < 8 ? 2 * byte : 2 * (byte - 8) + 1, source}; }

// Packed sources pair the samples of each pixel pair: (even blue, odd red),
// (even red, odd blue), (even green, odd green); bytes 0-7 are pairs 0-3,
// bytes 8-15 pairs 4-7.
constexpr TByteHome PackedHome(int source, int byte) {
  const int pair = (byte % 8) / 2 + 4 * (byte / 8), odd = byte % 2;
  constexpr int kChannel[3][2] = {{0, 2}, {2, 0}, {1, 1}};
  return {2 * pair + odd, kChannel[source][odd]};
}

using TByteTable = std::array<std::int8_t, 32>;

// Both halves of a 256-bit table alike.
constexpr TByteTable BothHalves(const std::array<int, 16>& half) {
  TByteTable table{};
  for (int i = 0; i < 16; ++i) table[i] = table[i + 16] = std::int8_t(half[i]);
  return table;
}

// The three-byte store: `spread[s]` moves each byte of source s to its
// offset within its 16-byte piece of the output; piece L (and L + 3, from
// the high halves) takes the spread first source where neither
// `fromSecond[L]` nor `fromThird[L]` picks another.
struct TStore24Tables {
  std::array<TByteTable, 3> spread{}, fromSecond{}, fromThird{};
};

constexpr TStore24Tables Store24Tables(THomeMap home) {
  std::array<std::array<int, 16>, 3> spread{};
  std::array<std::array<int, 16>, 3> pick{};
  for (auto& row : pick) row.fill(-1);
  for (int s = 0; s < 3; ++s)
    for (int j = 0; j < 16; ++j) {
      const TByteHome h = home(s, j);
      const int at = 3 * h.pixel + h.channel;
      spread[s][at % 16] = j;
      pick[at / 16][at % 16] = s;
    }
  TStore24Tables tables;
  for (int s = 0; s < 3; ++s) tables.spread[s] = BothHalves(spread[s]);
  for (int half = 0; half < 3; ++half) {
    std::array<int, 16> second{}, third{};
    for (int o = 0; o < 16; ++o) {
      if (pick[half][o] < 0) throw "a byte home is not a bijection";  // fails the constant evaluation
      second[o] = pick[half][o] == 1 ? -1 : 0;
      third[o] = pick[half][o] == 2 ? -1 : 0;
    }
    tables.fromSecond[half] = BothHalves(second);
    tables.fromThird[half] = BothHalves(third);
  }
  return tables;
}

// The shuffle that puts each source byte at its pixel's place (every source
// holds each pixel once).
constexpr TByteTable NaturalOrder(THomeMap home) {
  std::array<int, 16> order{};
  for (int j = 0; j < 16; ++j) order[home(0, j).pixel] = j;
  return BothHalves(order);
}

alignas(32) constexpr TStore24Tables kPlanarStore24 = Store24Tables(PlanarHome);
alignas(32) constexpr TStore24Tables kPackedStore24 = Store24Tables(PackedHome);
alignas(32) constexpr TByteTable kPlanarNatural = NaturalOrder(PlanarHome);
alignas(32) constexpr TByteTable kPackedNatural = NaturalOrder(PackedHome);

[[RASTOVA_AVX2]] inline __m256i Table(const TByteTable& table) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(table.data()));
}

// Thirty-two pixels from three byte planes laid out as `tables` says.
[[RASTOVA_AVX2]] inline void Store24(const __m256i (&planes)[3], const TStore24Tables& tables, std::uint8_t* out) {
  __m256i spread[3];
  for (int s = 0; s < 3; ++s) spread[s] = _mm256_shuffle_epi8(planes[s], Table(tables.spread[s]));
  __m256i half[3];  // output pieces L (low) and L + 3 (high)
  for (int L = 0; L < 3; ++L)
    half[L] = _mm256_blendv_epi8(_mm256_blendv_epi8(spread[0], spread[1], Table(tables.fromSecond[L])), spread[2],
                                 Table(tables.fromThird[L]));
  auto* at = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(at, _mm256_permute2x128_si256(half[0], half[1], 0x20));
  _mm256_storeu_si256(at + 1, _mm256_blend_epi32(half[2], half[0], 0xF0));
  _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(half[1], half[2], 0x31));
}

// Thirty-two pixels from blue, green and red planes in pixel order.
[[RASTOVA_AVX2]] inline void Store32(__m256i b, __m256i g, __m256i r, std::uint8_t* out) {
  const __m256i opaque = _mm256_set1_epi8(-1);
  const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
  const __m256i raLow = _mm256_unpacklo_epi8(r, opaque), raHigh = _mm256_unpackhi_epi8(r, opaque);
  const __m256i q0 = _mm256_unpacklo_epi16(bgLow, raLow), q1 = _mm256_unpackhi_epi16(bgLow, raLow);
  const __m256i q2 = _mm256_unpacklo_epi16(bgHigh, raHigh), q3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
  auto* at = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(at, _mm256_permute2x128_si256(q0, q1, 0x20));
  _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(q2, q3, 0x20));
  _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(q0, q1, 0x31));
  _mm256_storeu_si256(at + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
}

// The byte weights of a 16-bit lane, low byte first, in every lane.
[[RASTOVA_AVX2]] inline __m256i LaneWeights(int low, int high) {
  return _mm256_set1_epi16(std::int16_t(std::uint16_t(std::uint8_t(low) | (std::uint8_t(high) << 8))));
}

// Four bytes of weights, one per place in a 4-byte pixel pair.
[[RASTOVA_AVX2]] inline __m256i PairWeights(const std::array<int, 4>& at) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= std::uint32_t(std::uint8_t(at[i])) << (8 * i);
  return _mm256_set1_epi32(int(word));
}

// Sixteen bytes loaded into both halves (a load, no shuffle).
[[RASTOVA_AVX2]] inline __m256i BothLanes(const std::uint8_t* in) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
}

// The sums scaled down by 2^kShift, on the shuffle unit (a shift) or on
// the multiplier (the high half of a multiply by 2^(16 - kShift): the same
// values): the kernels split the work between the two.
[[RASTOVA_AVX2]] inline __m256i Shifted(__m256i sum) { return _mm256_srai_epi16(sum, kShift); }

[[RASTOVA_AVX2]] inline __m256i Multiplied(__m256i sum) {
  __m256i scale = _mm256_set1_epi16(1 << (16 - kShift));
  asm("" : "+x"(scale));  // or the compiler makes it a shift again
  return _mm256_mulhi_epi16(sum, scale);
}

// Sums and constants below are those of the plain path (75 (Y - 16) + 32
// plus the chroma term) rearranged for signed samples; every one fits 16
// bits except the blue sum, whose saturation clamps alike.
constexpr int kLumaBase = kRound - 16 * kLuma;                   // 75 Y + this
constexpr int kSignedLumaBase = kLumaBase + 128 * kLuma;         // 75 (Y - 128) + this
constexpr int kUnsignedGreenBase = kLumaBase - 128 * (kGu + kGv);  // 75 Y - 25 U - 52 V + this

template <int Bytes, int ChromaStep>
[[RASTOVA_AVX2]] void PlanarRowsAvx2(const std::uint8_t* top, const std::uint8_t* bottom, const std::uint8_t* u,
                                     const std::uint8_t* v, int width, std::uint8_t* outTop, std::uint8_t* outBottom) {
  const __m256i flip = _mm256_set1_epi8(-128);
  const __m256i evenLuma = LaneWeights(kLuma, 0), oddLuma = LaneWeights(0, kLuma);
  const __m256i redWeights = LaneWeights(0, kRv), blueWeights = LaneWeights(kBu, 0), greenWeights = LaneWeights(kGu, kGv);
  const __m256i lumaBase = _mm256_set1_epi16(kLumaBase), greenBase = _mm256_set1_epi16(kUnsignedGreenBase);
  int i = 0;
  for (; 2 * i + 32 <= width; i += 16) {
    __m256i pairs;  // the (U, V) byte pairs of these 32 pixels, pairs 0-7 low
    if constexpr (ChromaStep == 2) {
      pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + 2 * i));  // u, v interleaved from u
    } else {
      const __m256i cu = BothLanes(u + i), cv = BothLanes(v + i);
      pairs = _mm256_blend_epi32(_mm256_unpacklo_epi8(cu, cv), _mm256_unpackhi_epi8(cu, cv), 0xF0);
    }
    const __m256i signedPairs = _mm256_xor_si256(pairs, flip);
    const __m256i red = _mm256_add_epi16(_mm256_maddubs_epi16(redWeights, signedPairs), lumaBase);
    const __m256i blue = _mm256_add_epi16(_mm256_maddubs_epi16(blueWeights, signedPairs), lumaBase);
    const __m256i green = _mm256_add_epi16(_mm256_maddubs_epi16(pairs, greenWeights), greenBase);
    for (const auto& [luma, out] : {std::pair{top, outTop}, std::pair{bottom, outBottom}}) {
      const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 2 * i));
      const __m256i even = _mm256_maddubs_epi16(row, evenLuma), odd = _mm256_maddubs_epi16(row, oddLuma);
      const __m256i planes[3] = {
          _mm256_packus_epi16(Multiplied(_mm256_adds_epi16(even, blue)), Multiplied(_mm256_adds_epi16(odd, blue))),
          _mm256_packus_epi16(Multiplied(_mm256_add_epi16(even, green)), Multiplied(_mm256_add_epi16(odd, green))),
          _mm256_packus_epi16(Shifted(_mm256_add_epi16(even, red)), Shifted(_mm256_add_epi16(odd, red)))};
      std::uint8_t* at = out + 2 * Bytes * i;
      if constexpr (Bytes == 4) {
        const __m256i natural = Table(kPlanarNatural);
        Store32(_mm256_shuffle_epi8(planes[0], natural), _mm256_shuffle_epi8(planes[1], natural),
                _mm256_shuffle_epi8(planes[2], natural), at);
      } else {
        Store24(planes, kPlanarStore24, at);
      }
    }
  }
  PlanarTail<Bytes, ChromaStep>(top, bottom, u, v, i, width, outTop, outBottom);
}

// The places of Y0, U, Y1 and V in a 4-byte pixel pair.
template <int Y0, int U, int Y1, int V>
struct TPackedLayout {
  // Shuffles each pair to (Y0, V, Y1, U): the samples the first lane's red
  // and the second lane's blue need.
  static constexpr TByteTable Crossed() {
    TByteTable table{};
    for (int i = 0; i < 32; ++i) {
      constexpr int kFrom[4] = {Y0, V, Y1, U};
      table[i] = std::int8_t(i / 4 * 4 + kFrom[i % 4]);
    }
    return table;
  }
  // Weights by place: {Y0, U, Y1, V} given in that order.
  static std::array<int, 4> At(int y0, int u, int y1, int v) {
    std::array<int, 4> at{};
    at[Y0] = y0, at[U] = u, at[Y1] = y1, at[V] = v;
    return at;
  }
};

template <int Bytes, int Y0, int U, int Y1, int V>
[[RASTOVA_AVX2]] void PackedRowAvx2(const std::uint8_t* in, int width, std::uint8_t* out) {
  using TLayout = TPackedLayout<Y0, U, Y1, V>;
  alignas(32) static constexpr TByteTable kCrossed = TLayout::Crossed();
  const __m256i flip = _mm256_set1_epi8(-128);
  // Pair lanes: (Y0, U) even blue, (Y1, V) odd red; crossed: (Y0, V) even
  // red, (Y1, U) odd blue; green from both, less the crossed chroma term.
  const __m256i blueRed = PairWeights(TLayout::At(kLuma, kBu, kLuma, kRv));
  const __m256i redBlue = PairWeights({kLuma, kRv, kLuma, kBu});
  const __m256i greenWeights = PairWeights(TLayout::At(kLuma, kGu, kLuma, kGv));
  const __m256i crossedGreen = PairWeights({0, -kGv, 0, -kGu});
  const __m256i signedBase = _mm256_set1_epi16(kSignedLumaBase);
  // Each lane's green lacks the other pair term's offset.
  const __m256i greenBase = _mm256_set1_epi32(int(std::uint32_t(std::uint16_t(kLumaBase - 128 * kGu)) |
                                                  (std::uint32_t(std::uint16_t(kLumaBase - 128 * kGv)) << 16)));
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    // Pixels 0-7 and 16-23, then 8-15 and 24-31.
    const std::uint8_t* block = in + 2 * x;
    const __m256i raw[2] = {_mm256_blend_epi32(BothLanes(block), BothLanes(block + 32), 0xF0),
                            _mm256_blend_epi32(BothLanes(block + 16), BothLanes(block + 48), 0xF0)};
    __m256i sums[3][2];
    for (int k = 0; k < 2; ++k) {
      const __m256i signedRaw = _mm256_xor_si256(raw[k], flip);
      const __m256i crossed = _mm256_shuffle_epi8(signedRaw, Table(kCrossed));
      sums[0][k] = Shifted(_mm256_adds_epi16(_mm256_maddubs_epi16(blueRed, signedRaw), signedBase));
      sums[1][k] = Shifted(_mm256_adds_epi16(_mm256_maddubs_epi16(redBlue, crossed), signedBase));
      sums[2][k] = Shifted(_mm256_add_epi16(
          _mm256_sub_epi16(_mm256_maddubs_epi16(raw[k], greenWeights), _mm256_maddubs_epi16(crossedGreen, crossed)),
          greenBase));
    }
    const __m256i planes[3] = {_mm256_packus_epi16(sums[0][0], sums[0][1]), _mm256_packus_epi16(sums[1][0], sums[1][1]),
                               _mm256_packus_epi16(sums[2][0], sums[2][1])};
    if constexpr (Bytes == 4) {
      const __m256i natural = Table(kPackedNatural);
      const __m256i odd = _mm256_set1_epi16(std::int16_t(0xFF00));
      const __m256i blueRed = _mm256_shuffle_epi8(planes[0], natural), redBlue = _mm256_shuffle_epi8(planes[1], natural);
      Store32(_mm256_blendv_epi8(blueRed, redBlue, odd), _mm256_shuffle_epi8(planes[2], natural),
              _mm256_blendv_epi8(redBlue, blueRed, odd), out + Bytes * x);
    } else {
      Store24(planes, kPackedStore24, out + Bytes * x);
    }
  }
  PackedTail<Bytes, Y0, U, Y1, V>(in, x, width, out);
}
#undef RASTOVA_AVX2
#endif

// The AVX-512 level runs the AVX2 kernels: there are no AVX-512 ones to
// choose (none was measured against them on an AVX-512 processor).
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
  // Picture rows in order: the source is read forwards and the bottom-up
  // target written backwards row by row, which measured faster than the
  // other way round (target forwards, source backwards).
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
  // last row is its own partner. In order, as for the packed frames.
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
