// The colour converter and the MJPG decoder on mutated frames: the first
// bytes pick the layout, the size and the row order, the rest is the frame.

#include <array>
#include <vector>

#include "platform/dshow/DShow.h"
#include "platform/dshow/JpegCodec.h"
#include "platform/dshow/PixelFormats.h"
#include "tests/fuzz/FuzzSupport.h"

namespace rastova::dshow {
namespace {

const std::array<GUID, 9> kSubtypes = {MEDIASUBTYPE_YUY2,  MEDIASUBTYPE_UYVY,  MEDIASUBTYPE_NV12,
                                       MEDIASUBTYPE_I420,  MEDIASUBTYPE_YV12,  MEDIASUBTYPE_Y800,
                                       MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_MJPG};

}  // namespace
}  // namespace rastova::dshow

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rastova::dshow;
  rastova::fuzz::TInput input(data, size);
  const GUID& subtype = kSubtypes[std::size_t(input.Pick(0, int(kSubtypes.size()) - 1))];
  const int width = input.Pick(1, 96);
  const int height = input.Pick(1, 96);
  const bool topDown = input.Pick(0, 1) == 1;
  const int bits = input.Pick(0, 1) == 1 ? 32 : 24;
  std::vector<std::uint8_t> target(std::size_t(DibStride(width, bits)) * std::size_t(height));
  if (subtype == MEDIASUBTYPE_MJPG) {
    (void)DecodeJpegToBgr(input.Rest(), input.RestSize(), width, height, target.data(), bits);
  } else {
    (void)ToBgr(subtype, input.Rest(), input.RestSize(), width, height, topDown, target.data(), bits);
  }
  return 0;
}
