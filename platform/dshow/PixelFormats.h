#pragma once
// The uncompressed pixel layouts the capture layer moves, and conversions
// between them and bottom-up BGR bitmaps (the RGB24/RGB32 frames every graph
// ends with).
//
// Layouts, for a frame of width w and height h:
//   YUY2, UYVY   packed 4:2:2, rows of 2 * w bytes (w rounded up to even)
//   NV12         Y plane (w per row), then one interleaved U,V plane at half
//                height ((w+1)/2 pairs per row)
//   IYUV/I420    Y plane, then U, then V planes at half width and height
//   YV12         as I420 with the V plane before the U plane
//   Y800         8-bit grey, w bytes per row
//   RGB24/RGB32  blue, green, red (and a fourth byte), rows padded to 4
//                bytes, bottom row first
// YUV is BT.601 with the video range (16..235), as cameras deliver it.

#include <cstddef>
#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/com/MediaType.h"

namespace rastova::dshow {

// The largest frame the layer makes or takes: each side at most 16384 pixels
// and at most 8K UHD (7680 x 4320) in area. A file or declaration asking for
// more would only stall the machine.
inline constexpr long long kMaxFrameSide = 16384;
inline constexpr long long kMaxFramePixels = 7680LL * 4320;
constexpr bool FrameSizeWithinBounds(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxFrameSide && height <= kMaxFrameSide &&
         width * height <= kMaxFramePixels;
}

// Bits per pixel of an uncompressed subtype (MJPG gives a nominal 16 for
// bit-rate figures); 0 for a subtype the layer does not know.
int BitsPerPixel(const com::GUID& subtype);

// Bytes of one frame of an uncompressed subtype; 0 for a compressed or
// unknown subtype.
std::size_t FrameBytes(const com::GUID& subtype, int width, int height);

// Row length of a bottom-up bitmap with 4-byte row alignment.
constexpr int DibStride(int width, int bitsPerPixel) { return (width * bitsPerPixel + 31) / 32 * 4; }

// Whether ToBgr converts from the subtype (MJPG goes through the JPEG
// decoder instead).
bool IsConvertibleToBgr(const com::GUID& subtype);

// Converts one uncompressed frame into a bottom-up BGR bitmap of
// `bitsPerPixel` 24 or 32 (the fourth byte set to 0xFF) with DibStride rows.
// A top-down RGB source (`sourceTopDown`) is flipped. False when the subtype
// is not convertible or the source is shorter than one frame.
bool ToBgr(const com::GUID& subtype, const std::uint8_t* source, std::size_t sourceBytes,
           int width, int height, bool sourceTopDown, std::uint8_t* target, int bitsPerPixel);

// Converts a top-down BGR24 picture (rows of 3 * width bytes) into one frame
// of an uncompressed subtype (RGB frames come out bottom-up). False for a
// subtype it cannot produce.
bool FromBgr(const std::uint8_t* bgr, int width, int height, const com::GUID& subtype,
             std::uint8_t* target);
// As FromBgr, but only the pixels of `area` (left, top inclusive; right,
// bottom exclusive; widened to whole chroma pairs and blocks) change in a
// frame made before: a picture that changed in a few places is converted
// at the cost of those places.
bool FromBgrArea(const std::uint8_t* bgr, int width, int height, const com::RECT& area,
                 const com::GUID& subtype, std::uint8_t* target);

}  // namespace rastova::dshow
