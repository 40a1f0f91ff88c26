/*
 * Two opposite paths run through stateless helpers. ToBgr checks the source size with FrameBytes,
 * fixes the target's pixel size as a template argument and lets ToBgrOf find the planes; YUV goes
 * on to the row kernels, grey and RGB are converted here. FromBgr is FromBgrArea over the whole
 * picture, which widens the area to whole chroma blocks and rewrites only the samples inside it.
 * Target sizes are not checked: the caller must supply a full frame.
 */
#include "platform/dshow/PixelFormats.h"

#include <algorithm>
#include <cstring>

#include "platform/com/MediaType.h"
#include "platform/dshow/PixelFormatsYuv_p.h"

namespace rastova::dshow {
namespace {

using com::GUID;
using com::RECT;

// Target row for picture row `y` of a bottom-up bitmap.
inline std::uint8_t* BottomUpRow(std::uint8_t* target, int stride, int height, int y) {
  // The row difference is widened before the multiplication, so the offset is not limited to int.
  // With height 4, picture row 0 lands in bitmap row 3.
  return target + std::ptrdiff_t(height - 1 - y) * stride;
}

template <int Bytes>
void GreyToBgr(const std::uint8_t* source, int width, int height, std::uint8_t* target) {
  // Rows are padded to 4 bytes: 5 pixels of 3 bytes take 15 bytes in a stride of 16. The padding
  // byte is left unwritten.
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
    // Target rows run bottom-up, so a bottom-up source maps row to row. From a top-down source of
    // height 4, target row 0, the picture's bottom, takes source row 3.
    const int sourceRow = sourceTopDown ? height - 1 - row : row;
    CopyBgrRow(source + std::ptrdiff_t(sourceRow) * sourceStride, sourceBytes, width,
               target + std::ptrdiff_t(row) * stride, targetBytes);
  }
}

template <int Bytes>
bool ToBgrOf(const GUID& subtype, const std::uint8_t* source, int width, int height,
             bool sourceTopDown, std::uint8_t* target) {
  const std::size_t lumaBytes = std::size_t(width) * height;
  // Halves round up, so an odd last column or row still has its chroma: width 5 gives 3 samples.
  // FrameBytes and FromBgrArea use the same rounding and must stay in step, since ToBgr's size
  // check covers the plane offsets computed here.
  const int chromaWidth = (width + 1) / 2;
  const std::size_t chromaBytes = std::size_t(chromaWidth) * ((height + 1) / 2);
  if (subtype == com::MEDIASUBTYPE_YUY2 || subtype == com::MEDIASUBTYPE_UYVY) {
    Packed422ToBgr(source, subtype == com::MEDIASUBTYPE_UYVY, width, height, target, Bytes);
  } else if (subtype == com::MEDIASUBTYPE_NV12) {
    // U and V alternate in one plane, so V starts one byte after U and a chroma row is two bytes
    // per pair: 6 bytes for width 5, not 5.
    const std::uint8_t* uv = source + lumaBytes;
    Planar420ToBgr(source, uv, uv + 1, chromaWidth * 2, true, width, height, target, Bytes);
  } else if (subtype == com::MEDIASUBTYPE_IYUV || subtype == com::MEDIASUBTYPE_I420) {
    const std::uint8_t* u = source + lumaBytes;
    Planar420ToBgr(source, u, u + chromaBytes, chromaWidth, false, width, height, target, Bytes);
  } else if (subtype == com::MEDIASUBTYPE_YV12) {
    // V comes first in this layout, so U lies one chroma plane further on; the kernel still takes
    // U before V.
    const std::uint8_t* v = source + lumaBytes;
    Planar420ToBgr(source, v + chromaBytes, v, chromaWidth, false, width, height, target, Bytes);
  } else if (subtype == com::MEDIASUBTYPE_Y800) {
    GreyToBgr<Bytes>(source, width, height, target);
  } else if (subtype == com::MEDIASUBTYPE_RGB24) {
    BgrToBgr(source, 3, DibStride(width, 24), sourceTopDown, width, height, target, Bytes);
  } else if (subtype == com::MEDIASUBTYPE_RGB32) {
    BgrToBgr(source, 4, DibStride(width, 32), sourceTopDown, width, height, target, Bytes);
  } else {
    // ToBgr has already turned away subtypes without a frame size, so this is reached only if a
    // subtype is added to FrameBytes and not here.
    return false;
  }
  return true;
}

// BT.601 video range from BGR, fixed point scaled by 256.
inline std::uint8_t LumaOf(const std::uint8_t* bgr) {
  // 4096 is the offset 16 times 256, and 128 rounds. Black gives 4224 >> 8 = 16; white gives (220
  // * 255 + 4224) >> 8 = 235.
  return std::uint8_t((66 * bgr[2] + 129 * bgr[1] + 25 * bgr[0] + 128 + 4096) >> 8);
}
inline std::uint8_t UOf(int b, int g, int r) {
  // The weights add up to zero, so any grey gives 128. The offset 32768 (128 * 256) keeps the sum
  // positive before the shift: pure blue gives 61456 >> 8 = 240.
  return std::uint8_t((-38 * r - 74 * g + 112 * b + 128 + 32768) >> 8);
}
inline std::uint8_t VOf(int b, int g, int r) {
  return std::uint8_t((112 * r - 94 * g - 18 * b + 128 + 32768) >> 8);
}

// Chroma of the 2x2 block (or smaller at the edges) at picture (x, y).
void BlockChroma(const std::uint8_t* bgr, int width, int height, int x, int y, std::uint8_t& u,
                 std::uint8_t& v) {
  // Counts the pixels really inside the picture, so edge blocks average only what exists: in a
  // picture 5 wide, the block at x = 4 has one column. The caller's (x, y) lies in the picture, so
  // n is at least 1 and the divisions hold.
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

// Needs an even area.left: each 4-byte group holds two pixels, so left * 2 then falls on the start
// of a group (pixel 6 is byte 12). An odd left would write the samples into the wrong places.
void BgrToPacked422(const std::uint8_t* bgr, int width, const RECT& area, bool uyvy,
                    std::uint8_t* target) {
  const int stride = (width + 1) / 2 * 4;
  for (int y = area.top; y < area.bottom; ++y) {
    std::uint8_t* out = target + std::ptrdiff_t(y) * stride + area.left * 2;
    const std::uint8_t* in = bgr + std::ptrdiff_t(y) * width * 3;
    for (int x = area.left; x < area.right; x += 2, out += 4) {
      const std::uint8_t* p0 = in + x * 3;
      // The last pixel of an odd row has no partner and is paired with itself, which fills the
      // second luma place without reading past the row.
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

// Luma rows are exactly `width` bytes, unpadded, so this fills both a Y800 frame and the Y plane
// of the 4:2:0 layouts.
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
      // The step is 1 for separate planes and 2 for interleaved ones. For NV12 at width 6, the
      // block at (4, 2) lies at 1 * 6 + 2 * 2 = 10 in either sample's sequence.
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
  // Eight bits of luma per pixel plus two chroma samples shared by four pixels: 8 + 2 + 2.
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
  // Tested before the casts, where a negative side would become a huge unsigned size.
  if (width <= 0 || height <= 0) return 0;
  const std::size_t w = std::size_t(width), h = std::size_t(height);
  const std::size_t chroma = std::size_t((width + 1) / 2) * std::size_t((height + 1) / 2);
  if (subtype == com::MEDIASUBTYPE_YUY2 || subtype == com::MEDIASUBTYPE_UYVY) {
    return std::size_t((width + 1) / 2) * 4 * h;
  }
  if (subtype == com::MEDIASUBTYPE_NV12 || subtype == com::MEDIASUBTYPE_IYUV ||
      subtype == com::MEDIASUBTYPE_I420 || subtype == com::MEDIASUBTYPE_YV12) {
    // Not the same as 12 bits per pixel when a side is odd: 5 x 3 takes 15 + 2 * (3 * 2) = 27
    // bytes, where 12 bits per pixel would give 22.5.
    return w * h + 2 * chroma;
  }
  if (subtype == com::MEDIASUBTYPE_Y800) return w * h;
  if (subtype == com::MEDIASUBTYPE_RGB24) return std::size_t(DibStride(width, 24)) * h;
  if (subtype == com::MEDIASUBTYPE_RGB32) return std::size_t(DibStride(width, 32)) * h;
  return 0;
}

bool IsConvertibleToBgr(const GUID& subtype) {
  // Each subtype FrameBytes knows has a nonzero size even at 1 x 1, so the size doubles as the
  // list of known subtypes.
  return subtype != com::MEDIASUBTYPE_MJPG && FrameBytes(subtype, 1, 1) != 0;
}

bool ToBgr(const GUID& subtype, const std::uint8_t* source, std::size_t sourceBytes, int width,
           int height, bool sourceTopDown, std::uint8_t* target, int bitsPerPixel) {
  const std::size_t needed = FrameBytes(subtype, width, height);
  // A longer source is accepted and its extra bytes ignored.
  if (needed == 0 || sourceBytes < needed) return false;
  if (bitsPerPixel == 24) return ToBgrOf<3>(subtype, source, width, height, sourceTopDown, target);
  if (bitsPerPixel == 32) return ToBgrOf<4>(subtype, source, width, height, sourceTopDown, target);
  return false;
}

bool FromBgr(const std::uint8_t* bgr, int width, int height, const GUID& subtype,
             std::uint8_t* target) {
  return FromBgrArea(bgr, width, height, RECT{0, 0, width, height}, subtype, target);
}

// In an 8 x 6 picture, the area (3, 1)-(5, 4) widens to (2, 0)-(6, 4). Left and top come out even;
// right and bottom are odd only where they meet an odd picture edge, which the block helpers
// handle.
bool FromBgrArea(const std::uint8_t* bgr, int width, int height, const RECT& area,
                 const GUID& subtype, std::uint8_t* target) {
  // Chroma is shared by pixel pairs and 2x2 blocks: whole ones only.
  const RECT whole{std::max(0, area.left) & ~1, std::max(0, area.top) & ~1,
                   std::min(width, area.right + (area.right & 1)),
                   std::min(height, area.bottom + (area.bottom & 1))};
  // Nothing left after clipping counts as success, and this is decided before the subtype is
  // looked at.
  if (whole.left >= whole.right || whole.top >= whole.bottom) return true;
  const std::size_t lumaBytes = std::size_t(width) * height;
  const int chromaWidth = (width + 1) / 2;
  const std::size_t chromaBytes = std::size_t(chromaWidth) * ((height + 1) / 2);
  if (subtype == com::MEDIASUBTYPE_YUY2 || subtype == com::MEDIASUBTYPE_UYVY) {
    BgrToPacked422(bgr, width, whole, subtype == com::MEDIASUBTYPE_UYVY, target);
  } else if (subtype == com::MEDIASUBTYPE_NV12) {
    std::uint8_t* uv = target + lumaBytes;
    // The frame starts with its luma plane, so `target` itself is passed as luma.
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
      // The left offset is counted in 3-byte pixels on the source side and in the target's own
      // pixel size on the other. Row padding stays untouched.
      CopyBgrRow(bgr + (std::ptrdiff_t(y) * width + whole.left) * 3, 3, whole.right - whole.left,
                 BottomUpRow(target, stride, height, y) + whole.left * bytes, bytes);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace rastova::dshow
