// Bitmap geometry at the edges of the vision exchange: CopyFromBuffer with
// any size, format, row order and row length, AttachMemory over a buffer of
// the size the geometry needs, and ToVisionImage (copying or laid over the
// bitmap) with the image assigned back.

#include <algorithm>
#include <vector>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/core/kxException.h"
#include "lib/vision/KXVisionInterfaces.h"
#include "tests/fuzz/FuzzSupport.h"

namespace rastova {
namespace {

// A buffer of `size` bytes repeating the input's pixel bytes.
std::vector<std::uint8_t> Pixels(const fuzz::TInput& input, std::int64_t size) {
  std::vector<std::uint8_t> buffer(std::size_t(std::max<std::int64_t>(size, 1)));
  for (std::size_t i = 0; input.RestSize() > 0 && i < buffer.size(); ++i) {
    buffer[i] = input.Rest()[i % input.RestSize()];
  }
  return buffer;
}

void ExchangeWithThePlugIn(TKXBitmap& bitmap, bool copy) {
  TKXVisionRef<TKXVisionImage> image;
  bitmap.ToVisionImage(copy, image);
  if (!image) return;
  TKXBitmap back;
  back.AssignVisionImage(*image);
}

}  // namespace
}  // namespace rastova

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rastova::fuzz::StartLibrary(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rastova;
  fuzz::TInput input(data, size);
  const auto format = static_cast<TKXPixelFormat>(input.Pick(0, 10));
  const std::int32_t width = input.Pick(-1, 48), height = input.Pick(-1, 48);
  const TKXRowOrder order = input.Pick(0, 1) == 1 ? kxTopDown : kxBottomUp;
  const std::int32_t slack = input.Pick(-8, 8);
  const bool copy = input.Pick(0, 1) == 1;
  const std::int64_t row = KXRowLength(std::max(width, 1), PixelFormatBits(format), 32);
  const std::int64_t rowLength = row + slack;
  try {
    TKXBitmap bitmap;
    std::vector<std::uint8_t> buffer = Pixels(input, std::max(rowLength, row) * std::max(height, 1));
    CopyFromBuffer(bitmap, buffer.data(), width, height, format, order, std::int32_t(rowLength));
    ExchangeWithThePlugIn(bitmap, copy);
  } catch (const EKXException&) {
  }
  try {
    TKXBitmap attached;
    std::vector<std::uint8_t> buffer = Pixels(input, row * std::max(height, 1));
    attached.AttachMemory(buffer.data(), width, height, format, true, order);
    ExchangeWithThePlugIn(attached, copy);
  } catch (const EKXException&) {
  }
  return 0;
}
