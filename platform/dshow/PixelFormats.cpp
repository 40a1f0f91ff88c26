#include "platform/dshow/PixelFormats.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/com/MediaType.h"

namespace rastova::dshow {
namespace {

using com::GUID;
using com::RECT;

// Fixed-point BT.601 video-range coefficients, scaled by 64 so that every
// sum fits 16 bits (the vector path below computes the very same values).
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

#if defined(__SSE2__)
// Eight pixels at a time: luma and per-pixel chroma in 16-bit lanes.
template <int Bytes>
inline void PutYuv8(__m128i luma, __m128i u, __m128i v, std::uint8_t* out) {
  const __m128i y = _mm_add_epi16(
      _mm_mullo_epi16(_mm_sub_epi16(luma, _mm_set1_epi16(16)), _mm_set1_epi16(kLuma)),
      _mm_set1_epi16(kRound));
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
    // overwritten by the next pixel (callers leave one pixel after the block).
    alignas(16) std::uint32_t pixels[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels), first);
    _mm_store_si128(reinterpret_cast<__m128i*>(pixels + 4), second);
    for (int k = 0; k < 8; ++k) std::memcpy(out + 3 * k, &pixels[k], 4);
  }
}

// (U0 V0 U1 V1 U2 V2 U3 V3) in 16-bit lanes: each chroma value twice.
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

// Whether an 8-pixel block at x fits the row (24-bit blocks need one more
// pixel after them, see PutYuv8).
template <int Bytes>
constexpr bool BlockFits(int x, int width) {
  return Bytes == 4 ? x + 8 <= width : x + 8 < width;
}
#endif

// Target row for picture row `y` of a bottom-up bitmap.
inline std::uint8_t* BottomUpRow(std::uint8_t* target, int stride, int height, int y) {
  return target + std::ptrdiff_t(height - 1 - y) * stride;
}

// Packed 4:2:2; Y0, U, Y1, V positions given by the layout.
template <int Bytes, int Y0, int U, int Y1, int V>
void Packed422ToBgr(const std::uint8_t* source, int width, int height, std::uint8_t* target) {
  const int stride = DibStride(width, Bytes * 8);
  const int sourceStride = (width + 1) / 2 * 4;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = source + std::ptrdiff_t(y) * sourceStride;
    std::uint8_t* out = BottomUpRow(target, stride, height, y);
    int x = 0;
#if defined(__SSE2__)
    for (; BlockFits<Bytes>(x, width); x += 8, in += 16, out += 8 * Bytes) {
      const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const __m128i lowBytes = _mm_and_si128(raw, _mm_set1_epi16(0xFF));
      const __m128i highBytes = _mm_srli_epi16(raw, 8);
      __m128i u, v;
      SplitChroma(Y0 == 0 ? highBytes : lowBytes, u, v);
      PutYuv8<Bytes>(Y0 == 0 ? lowBytes : highBytes, u, v, out);
    }
#endif
    for (; x + 1 < width; x += 2, in += 4, out += 2 * Bytes) {
      const int rv = kYuv.rv[in[V]], guv = kYuv.gu[in[U]] + kYuv.gv[in[V]], bu = kYuv.bu[in[U]];
      PutYuv<Bytes>(out, kYuv.y[in[Y0]], rv, guv, bu);
      PutYuv<Bytes>(out + Bytes, kYuv.y[in[Y1]], rv, guv, bu);
    }
    if (x < width) {
      PutYuv<Bytes>(out, kYuv.y[in[Y0]], kYuv.rv[in[V]], kYuv.gu[in[U]] + kYuv.gv[in[V]],
                    kYuv.bu[in[U]]);
    }
  }
}

// Planar 4:2:0; chroma samples `ChromaStep` bytes apart within a row. Two
// picture rows share one chroma row, so they are converted together.
template <int Bytes, int ChromaStep>
void Planar420ToBgr(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                    int chromaStride, int width, int height, std::uint8_t* target) {
  const int stride = DibStride(width, Bytes * 8);
  const int pairs = width / 2;
  for (int y = 0; y < height; y += 2) {
    const bool second = y + 1 < height;
    const std::uint8_t* top = luma + std::ptrdiff_t(y) * width;
    const std::uint8_t* bottom = second ? top + width : top;
    const std::uint8_t* uRow = u + std::ptrdiff_t(y / 2) * chromaStride;
    const std::uint8_t* vRow = v + std::ptrdiff_t(y / 2) * chromaStride;
    std::uint8_t* outTop = BottomUpRow(target, stride, height, y);
    std::uint8_t* outBottom = second ? outTop - stride : outTop;
    int i = 0;
#if defined(__SSE2__)
    for (; BlockFits<Bytes>(2 * i, width); i += 4) {
      __m128i cu, cv;
      if constexpr (ChromaStep == 2) {
        SplitChroma(Load8(uRow + 2 * i), cu, cv);  // u, v interleaved from uRow
      } else {
        cu = Load4Twice(uRow + i);
        cv = Load4Twice(vRow + i);
      }
      PutYuv8<Bytes>(Load8(top + 2 * i), cu, cv, outTop);
      PutYuv8<Bytes>(Load8(bottom + 2 * i), cu, cv, outBottom);
      outTop += 8 * Bytes;
      outBottom += 8 * Bytes;
    }
#endif
    for (; i < pairs; ++i) {
      const int cu = uRow[i * ChromaStep], cv = vRow[i * ChromaStep];
      const int rv = kYuv.rv[cv], guv = kYuv.gu[cu] + kYuv.gv[cv], bu = kYuv.bu[cu];
      PutYuv<Bytes>(outTop, kYuv.y[top[2 * i]], rv, guv, bu);
      PutYuv<Bytes>(outTop + Bytes, kYuv.y[top[2 * i + 1]], rv, guv, bu);
      PutYuv<Bytes>(outBottom, kYuv.y[bottom[2 * i]], rv, guv, bu);
      PutYuv<Bytes>(outBottom + Bytes, kYuv.y[bottom[2 * i + 1]], rv, guv, bu);
      outTop += 2 * Bytes;
      outBottom += 2 * Bytes;
    }
    if (width % 2) {
      const int cu = uRow[pairs * ChromaStep], cv = vRow[pairs * ChromaStep];
      const int rv = kYuv.rv[cv], guv = kYuv.gu[cu] + kYuv.gv[cv], bu = kYuv.bu[cu];
      PutYuv<Bytes>(outTop, kYuv.y[top[2 * pairs]], rv, guv, bu);
      PutYuv<Bytes>(outBottom, kYuv.y[bottom[2 * pairs]], rv, guv, bu);
    }
  }
}

template <int Bytes>
void GreyToBgr(const std::uint8_t* source, int width, int height, std::uint8_t* target) {
  const int stride = DibStride(width, Bytes * 8);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* in = source + std::ptrdiff_t(y) * width;
    std::uint8_t* out = BottomUpRow(target, stride, height, y);
    for (int x = 0; x < width; ++x, out += Bytes) {
      out[0] = out[1] = out[2] = in[x];
      if constexpr (Bytes == 4) out[3] = 0xFF;
    }
  }
}

// One row of BGR pixels from 3 or 4 bytes each into 3 or 4 bytes each (the
// fourth byte 0xFF).
void CopyBgrRow(const std::uint8_t* in, int sourceBytes, int count, std::uint8_t* out,
                int targetBytes) {
  if (sourceBytes == targetBytes) {
    std::memcpy(out, in, std::size_t(count) * targetBytes);
    return;
  }
  for (int x = 0; x < count; ++x, in += sourceBytes, out += targetBytes) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    if (targetBytes == 4) out[3] = 0xFF;
  }
}

// Between bottom-up (or, flipped, top-down) BGR bitmaps of 3 or 4 bytes.
void BgrToBgr(const std::uint8_t* source, int sourceBytes, int sourceStride, bool sourceTopDown,
              int width, int height, std::uint8_t* target, int targetBytes) {
  const int stride = DibStride(width, targetBytes * 8);
  for (int row = 0; row < height; ++row) {
    const int sourceRow = sourceTopDown ? height - 1 - row : row;
    CopyBgrRow(source + std::ptrdiff_t(sourceRow) * sourceStride, sourceBytes, width,
               target + std::ptrdiff_t(row) * stride, targetBytes);
  }
}

template <int Bytes>
bool ToBgrOf(const GUID& subtype, const std::uint8_t* source, int width, int height,
             bool sourceTopDown, std::uint8_t* target) {
  const std::size_t lumaBytes = std::size_t(width) * height;
  const int chromaWidth = (width + 1) / 2;
  const std::size_t chromaBytes = std::size_t(chromaWidth) * ((height + 1) / 2);
  if (subtype == com::MEDIASUBTYPE_YUY2) {
    Packed422ToBgr<Bytes, 0, 1, 2, 3>(source, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_UYVY) {
    Packed422ToBgr<Bytes, 1, 0, 3, 2>(source, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_NV12) {
    const std::uint8_t* uv = source + lumaBytes;
    Planar420ToBgr<Bytes, 2>(source, uv, uv + 1, chromaWidth * 2, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_IYUV || subtype == com::MEDIASUBTYPE_I420) {
    const std::uint8_t* u = source + lumaBytes;
    Planar420ToBgr<Bytes, 1>(source, u, u + chromaBytes, chromaWidth, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_YV12) {
    const std::uint8_t* v = source + lumaBytes;
    Planar420ToBgr<Bytes, 1>(source, v + chromaBytes, v, chromaWidth, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_Y800) {
    GreyToBgr<Bytes>(source, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_RGB24) {
    BgrToBgr(source, 3, DibStride(width, 24), sourceTopDown, width, height, target, Bytes);
  } else if (subtype == com::MEDIASUBTYPE_RGB32) {
    BgrToBgr(source, 4, DibStride(width, 32), sourceTopDown, width, height, target, Bytes);
  } else {
    return false;
  }
  return true;
}

// BT.601 video range from BGR, fixed point scaled by 256.
inline std::uint8_t LumaOf(const std::uint8_t* bgr) {
  return std::uint8_t((66 * bgr[2] + 129 * bgr[1] + 25 * bgr[0] + 128 + 4096) >> 8);
}
inline std::uint8_t UOf(int b, int g, int r) {
  return std::uint8_t((-38 * r - 74 * g + 112 * b + 128 + 32768) >> 8);
}
inline std::uint8_t VOf(int b, int g, int r) {
  return std::uint8_t((112 * r - 94 * g - 18 * b + 128 + 32768) >> 8);
}

// Chroma of the 2x2 block (or smaller at the edges) at picture (x, y).
void BlockChroma(const std::uint8_t* bgr, int width, int height, int x, int y, std::uint8_t& u,
                 std::uint8_t& v) {
  int b = 0, g = 0, r = 0, n = 0;
  for (int dy = 0; dy < 2 && y + dy < height; ++dy) {
    for (int dx = 0; dx < 2 && x + dx < width; ++dx, ++n) {
      const std::uint8_t* p = bgr + (std::ptrdiff_t(y + dy) * width + x + dx) * 3;
      b += p[0];
      g += p[1];
      r += p[2];
    }
  }
  u = UOf(b / n, g / n, r / n);
  v = VOf(b / n, g / n, r / n);
}

void BgrToPacked422(const std::uint8_t* bgr, int width, const RECT& area, bool uyvy,
                    std::uint8_t* target) {
  const int stride = (width + 1) / 2 * 4;
  for (int y = area.top; y < area.bottom; ++y) {
    std::uint8_t* out = target + std::ptrdiff_t(y) * stride + area.left * 2;
    const std::uint8_t* in = bgr + std::ptrdiff_t(y) * width * 3;
    for (int x = area.left; x < area.right; x += 2, out += 4) {
      const std::uint8_t* p0 = in + x * 3;
      const std::uint8_t* p1 = x + 1 < width ? p0 + 3 : p0;
      const int b = (p0[0] + p1[0]) / 2, g = (p0[1] + p1[1]) / 2, r = (p0[2] + p1[2]) / 2;
      const std::uint8_t y0 = LumaOf(p0), y1 = LumaOf(p1), u = UOf(b, g, r), v = VOf(b, g, r);
      if (uyvy) {
        out[0] = u, out[1] = y0, out[2] = v, out[3] = y1;
      } else {
        out[0] = y0, out[1] = u, out[2] = y1, out[3] = v;
      }
    }
  }
}

void BgrToGrey(const std::uint8_t* bgr, int width, const RECT& area, std::uint8_t* luma) {
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      luma[std::ptrdiff_t(y) * width + x] = LumaOf(bgr + (std::ptrdiff_t(y) * width + x) * 3);
    }
  }
}

void BgrToPlanar420(const std::uint8_t* bgr, int width, int height, const RECT& area,
                    std::uint8_t* u, std::uint8_t* v, int chromaStride, int chromaStep,
                    std::uint8_t* luma) {
  BgrToGrey(bgr, width, area, luma);
  for (int y = area.top; y < area.bottom; y += 2) {
    for (int x = area.left; x < area.right; x += 2) {
      const std::ptrdiff_t at = std::ptrdiff_t(y / 2) * chromaStride + (x / 2) * chromaStep;
      BlockChroma(bgr, width, height, x, y, u[at], v[at]);
    }
  }
}

}  // namespace

int BitsPerPixel(const GUID& subtype) {
  if (subtype == com::MEDIASUBTYPE_YUY2 || subtype == com::MEDIASUBTYPE_UYVY ||
      subtype == com::MEDIASUBTYPE_MJPG) {
    return 16;
  }
  if (subtype == com::MEDIASUBTYPE_NV12 || subtype == com::MEDIASUBTYPE_IYUV ||
      subtype == com::MEDIASUBTYPE_I420 || subtype == com::MEDIASUBTYPE_YV12) {
    return 12;
  }
  if (subtype == com::MEDIASUBTYPE_Y800) return 8;
  if (subtype == com::MEDIASUBTYPE_RGB24) return 24;
  if (subtype == com::MEDIASUBTYPE_RGB32) return 32;
  return 0;
}

std::size_t FrameBytes(const GUID& subtype, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t w = std::size_t(width), h = std::size_t(height);
  const std::size_t chroma = std::size_t((width + 1) / 2) * std::size_t((height + 1) / 2);
  if (subtype == com::MEDIASUBTYPE_YUY2 || subtype == com::MEDIASUBTYPE_UYVY) {
    return std::size_t((width + 1) / 2) * 4 * h;
  }
  if (subtype == com::MEDIASUBTYPE_NV12 || subtype == com::MEDIASUBTYPE_IYUV ||
      subtype == com::MEDIASUBTYPE_I420 || subtype == com::MEDIASUBTYPE_YV12) {
    return w * h + 2 * chroma;
  }
  if (subtype == com::MEDIASUBTYPE_Y800) return w * h;
  if (subtype == com::MEDIASUBTYPE_RGB24) return std::size_t(DibStride(width, 24)) * h;
  if (subtype == com::MEDIASUBTYPE_RGB32) return std::size_t(DibStride(width, 32)) * h;
  return 0;
}

bool IsConvertibleToBgr(const GUID& subtype) {
  return subtype != com::MEDIASUBTYPE_MJPG && FrameBytes(subtype, 1, 1) != 0;
}

bool ToBgr(const GUID& subtype, const std::uint8_t* source, std::size_t sourceBytes, int width,
           int height, bool sourceTopDown, std::uint8_t* target, int bitsPerPixel) {
  const std::size_t needed = FrameBytes(subtype, width, height);
  if (needed == 0 || sourceBytes < needed) return false;
  if (bitsPerPixel == 24) return ToBgrOf<3>(subtype, source, width, height, sourceTopDown, target);
  if (bitsPerPixel == 32) return ToBgrOf<4>(subtype, source, width, height, sourceTopDown, target);
  return false;
}

bool FromBgr(const std::uint8_t* bgr, int width, int height, const GUID& subtype,
             std::uint8_t* target) {
  return FromBgrArea(bgr, width, height, RECT{0, 0, width, height}, subtype, target);
}

bool FromBgrArea(const std::uint8_t* bgr, int width, int height, const RECT& area,
                 const GUID& subtype, std::uint8_t* target) {
  // Chroma is shared by pixel pairs and 2x2 blocks: whole ones only.
  const RECT whole{std::max(0, area.left) & ~1, std::max(0, area.top) & ~1,
                   std::min(width, area.right + (area.right & 1)),
                   std::min(height, area.bottom + (area.bottom & 1))};
  if (whole.left >= whole.right || whole.top >= whole.bottom) return true;
  const std::size_t lumaBytes = std::size_t(width) * height;
  const int chromaWidth = (width + 1) / 2;
  const std::size_t chromaBytes = std::size_t(chromaWidth) * ((height + 1) / 2);
  if (subtype == com::MEDIASUBTYPE_YUY2 || subtype == com::MEDIASUBTYPE_UYVY) {
    BgrToPacked422(bgr, width, whole, subtype == com::MEDIASUBTYPE_UYVY, target);
  } else if (subtype == com::MEDIASUBTYPE_NV12) {
    std::uint8_t* uv = target + lumaBytes;
    BgrToPlanar420(bgr, width, height, whole, uv, uv + 1, chromaWidth * 2, 2, target);
  } else if (subtype == com::MEDIASUBTYPE_IYUV || subtype == com::MEDIASUBTYPE_I420) {
    std::uint8_t* u = target + lumaBytes;
    BgrToPlanar420(bgr, width, height, whole, u, u + chromaBytes, chromaWidth, 1, target);
  } else if (subtype == com::MEDIASUBTYPE_YV12) {
    std::uint8_t* v = target + lumaBytes;
    BgrToPlanar420(bgr, width, height, whole, v + chromaBytes, v, chromaWidth, 1, target);
  } else if (subtype == com::MEDIASUBTYPE_Y800) {
    BgrToGrey(bgr, width, whole, target);
  } else if (subtype == com::MEDIASUBTYPE_RGB24 || subtype == com::MEDIASUBTYPE_RGB32) {
    // RGB frames are bottom-up: picture row y is frame row height - 1 - y.
    const int bytes = subtype == com::MEDIASUBTYPE_RGB24 ? 3 : 4;
    const int stride = DibStride(width, bytes * 8);
    for (int y = whole.top; y < whole.bottom; ++y) {
      CopyBgrRow(bgr + (std::ptrdiff_t(y) * width + whole.left) * 3, 3, whole.right - whole.left,
                 BottomUpRow(target, stride, height, y) + whole.left * bytes, bytes);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace rastova::dshow
