#pragma once
// Motion-JPEG frames: decoding into bottom-up BGR bitmaps and encoding
// top-down BGR pictures, over libjpeg-turbo.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rastova::dshow {

// Decodes a JPEG of exactly width x height into a bottom-up BGR bitmap of
// 24 or 32 bits per pixel with 4-byte aligned rows. False for a corrupt
// image or another size; the target may then be partly written.
bool DecodeJpegToBgr(const std::uint8_t* data, std::size_t size, int width, int height,
                     std::uint8_t* target, int bitsPerPixel);

// Encodes a top-down BGR24 picture; `jpeg` is reused (it only grows).
// Returns the encoded size, 0 on failure.
std::size_t EncodeBgrToJpeg(const std::uint8_t* bgr, int width, int height, int quality,
                            std::vector<std::uint8_t>& jpeg);

}  // namespace rastova::dshow
