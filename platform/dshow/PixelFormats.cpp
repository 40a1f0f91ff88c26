#include "platform/dshow/PixelFormats.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/com/MediaType.h"

namespace rastova::dshow {
namespace {

using com::GUID;

// Fixed-point BT.601 video-range coefficients, scaled by 256.
struct TYuvTables {
  std::array<int, 256> y{}, rv{}, gu{}, gv{}, bu{};
  TYuvTables() {
    for (int i = 0; i < 256; ++i) {
      y[i] = 298 * (i - 16) + 128;
      rv[i] = 409 * (i - 128);
      gu[i] = -100 * (i - 128);
      gv[i] = -208 * (i - 128);
      bu[i] = 516 * (i - 128);
    }
  }
};
const TYuvTables kYuv;

// Saturating lookup for the scaled sums: index (sum >> 8) + 512 covers the
// whole reachable range.
struct TClampTable {
  std::array<std::uint8_t, 1536> value{};
  TClampTable() {
    for (int i = 0; i < 1536; ++i) value[i] = std::uint8_t(std::clamp(i - 512, 0, 255));
  }
};
const TClampTable kClamp;

inline std::uint8_t Clamp8(int scaled) { return kClamp.value[(scaled >> 8) + 512]; }

template <int Bytes>
inline void PutYuv(std::uint8_t* out, int y, int rv, int guv, int bu) {
  out[0] = Clamp8(y + bu);
  out[1] = Clamp8(y + guv);
  out[2] = Clamp8(y + rv);
  if constexpr (Bytes == 4) out[3] = 0xFF;
}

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

// Planar 4:2:0; chroma samples `chromaStep` bytes apart within a row.
template <int Bytes>
void Planar420ToBgr(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v,
                    int chromaStride, int chromaStep, int width, int height,
                    std::uint8_t* target) {
  const int stride = DibStride(width, Bytes * 8);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* yRow = luma + std::ptrdiff_t(y) * width;
    const std::uint8_t* uRow = u + std::ptrdiff_t(y / 2) * chromaStride;
    const std::uint8_t* vRow = v + std::ptrdiff_t(y / 2) * chromaStride;
    std::uint8_t* out = BottomUpRow(target, stride, height, y);
    for (int x = 0; x < width; x += 2) {
      const int cu = uRow[(x / 2) * chromaStep], cv = vRow[(x / 2) * chromaStep];
      const int rv = kYuv.rv[cv], guv = kYuv.gu[cu] + kYuv.gv[cv], bu = kYuv.bu[cu];
      PutYuv<Bytes>(out, kYuv.y[yRow[x]], rv, guv, bu);
      out += Bytes;
      if (x + 1 < width) {
        PutYuv<Bytes>(out, kYuv.y[yRow[x + 1]], rv, guv, bu);
        out += Bytes;
      }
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

// Between bottom-up (or, flipped, top-down) BGR bitmaps of 3 or 4 bytes.
void BgrToBgr(const std::uint8_t* source, int sourceBytes, int sourceStride, bool sourceTopDown,
              int width, int height, std::uint8_t* target, int targetBytes) {
  const int stride = DibStride(width, targetBytes * 8);
  for (int row = 0; row < height; ++row) {
    const int sourceRow = sourceTopDown ? height - 1 - row : row;
    const std::uint8_t* in = source + std::ptrdiff_t(sourceRow) * sourceStride;
    std::uint8_t* out = target + std::ptrdiff_t(row) * stride;
    if (sourceBytes == targetBytes) {
      std::memcpy(out, in, std::size_t(width) * targetBytes);
      continue;
    }
    for (int x = 0; x < width; ++x, in += sourceBytes, out += targetBytes) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      if (targetBytes == 4) out[3] = 0xFF;
    }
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
    Planar420ToBgr<Bytes>(source, uv, uv + 1, chromaWidth * 2, 2, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_IYUV || subtype == com::MEDIASUBTYPE_I420) {
    const std::uint8_t* u = source + lumaBytes;
    Planar420ToBgr<Bytes>(source, u, u + chromaBytes, chromaWidth, 1, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_YV12) {
    const std::uint8_t* v = source + lumaBytes;
    Planar420ToBgr<Bytes>(source, v + chromaBytes, v, chromaWidth, 1, width, height, target);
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

void BgrToPacked422(const std::uint8_t* bgr, int width, int height, bool uyvy,
                    std::uint8_t* target) {
  const int stride = (width + 1) / 2 * 4;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = target + std::ptrdiff_t(y) * stride;
    const std::uint8_t* in = bgr + std::ptrdiff_t(y) * width * 3;
    for (int x = 0; x < width; x += 2, out += 4) {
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

void BgrToPlanar420(const std::uint8_t* bgr, int width, int height, std::uint8_t* u,
                    std::uint8_t* v, int chromaStride, int chromaStep, std::uint8_t* luma) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      luma[std::ptrdiff_t(y) * width + x] = LumaOf(bgr + (std::ptrdiff_t(y) * width + x) * 3);
    }
  }
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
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
  const std::size_t lumaBytes = std::size_t(width) * height;
  const int chromaWidth = (width + 1) / 2;
  const std::size_t chromaBytes = std::size_t(chromaWidth) * ((height + 1) / 2);
  if (subtype == com::MEDIASUBTYPE_YUY2 || subtype == com::MEDIASUBTYPE_UYVY) {
    BgrToPacked422(bgr, width, height, subtype == com::MEDIASUBTYPE_UYVY, target);
  } else if (subtype == com::MEDIASUBTYPE_NV12) {
    std::uint8_t* uv = target + lumaBytes;
    BgrToPlanar420(bgr, width, height, uv, uv + 1, chromaWidth * 2, 2, target);
  } else if (subtype == com::MEDIASUBTYPE_IYUV || subtype == com::MEDIASUBTYPE_I420) {
    std::uint8_t* u = target + lumaBytes;
    BgrToPlanar420(bgr, width, height, u, u + chromaBytes, chromaWidth, 1, target);
  } else if (subtype == com::MEDIASUBTYPE_YV12) {
    std::uint8_t* v = target + lumaBytes;
    BgrToPlanar420(bgr, width, height, v + chromaBytes, v, chromaWidth, 1, target);
  } else if (subtype == com::MEDIASUBTYPE_Y800) {
    for (std::size_t i = 0; i < lumaBytes; ++i) target[i] = LumaOf(bgr + 3 * i);
  } else if (subtype == com::MEDIASUBTYPE_RGB24 || subtype == com::MEDIASUBTYPE_RGB32) {
    // A top-down 24-bit picture is a bottom-up one read backwards by rows.
    BgrToBgr(bgr, 3, width * 3, true, width, height, target, subtype == com::MEDIASUBTYPE_RGB24 ? 3 : 4);
  } else {
    return false;
  }
  return true;
}

}  // namespace rastova::dshow
