#pragma once
// Internal to the capture-graph layer: YUV frames into bottom-up BGR
// bitmaps (PixelFormats.h gives the layouts).
//
// Each picture row is converted at the instruction-set level in force
// (platform/win/SimdLevel.h); every level gives the same bytes. Frames from
// a megapixel on are split by rows over the worker pool.

#include <cstdint>

namespace rastova::dshow {

// Packed 4:2:2 (YUY2, or UYVY when `uyvy`) into `bytes` 3 or 4 per pixel.
void Packed422ToBgr(const std::uint8_t* source, bool uyvy, int width, int height, std::uint8_t* target,
                    int bytes);

// Planar 4:2:0 with chroma rows `chromaStride` apart; with `interleaved`
// (NV12) `u` holds U, V pairs and `v` is `u` + 1.
void Planar420ToBgr(const std::uint8_t* luma, const std::uint8_t* u, const std::uint8_t* v, int chromaStride,
                    bool interleaved, int width, int height, std::uint8_t* target, int bytes);

}  // namespace rastova::dshow
