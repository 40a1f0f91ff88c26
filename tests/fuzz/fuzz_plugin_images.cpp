// The plug-in's image operations through its interface: images of any
// geometry and depth, filled from memory with any row length and order,
// converted by any kind, and handed to the tracker with any rectangle.

#include <algorithm>
#include <array>
#include <vector>

#include "lib/core/kxException.h"
#include "lib/vision/KXVision.h"
#include "lib/vision/KXVisionCalls.h"
#include "tests/fuzz/FuzzSupport.h"

namespace rastova {
namespace {

// The last entry, a bare 3, has no partner in kBytesPerSample. Exercise notices that index 4 is
// past that table's end and counts one byte per sample.
constexpr std::array<std::int32_t, 5> kDepths = {kxvDepth8U, kxvDepth16U, kxvDepth32F, kxvDepth1Bit, 3};
constexpr std::array<std::int32_t, 4> kBytesPerSample = {1, 2, 4, 1};

void Exercise(TKXVisionLibrary& library, fuzz::TInput& input) {
  const std::int32_t width = input.Pick(-1, 40), height = input.Pick(-1, 40);
  const std::size_t depthIndex = std::size_t(input.Pick(0, int(kDepths.size()) - 1));
  const std::int32_t channels = input.Pick(0, 5);
  const std::int32_t slack = input.Pick(-4, 12);
  const bool topDown = input.Pick(0, 1) == 1;
  const std::int32_t kind = input.Pick(0, 4);
  const TKXVisionRect rect{input.Pick(-8, 40), input.Pick(-8, 40), input.Pick(-2, 40), input.Pick(-2, 40)};

  TKXVisionRef<TKXVisionImage> image = kxv::CreateImage(library, width, height, kDepths[depthIndex], channels);
  const std::int32_t bytes = depthIndex < kBytesPerSample.size() ? kBytesPerSample[depthIndex] : 1;
  // Slack can make the row shorter than its pixels need: width 10, 3 channels and 2 bytes give 60,
  // and a slack of -4 leaves 56.
  const std::int32_t rowLength = std::max(width, 0) * std::max(channels, 0) * bytes + slack;
  // A width of 0 with slack -4 gives a row length of -4, which would turn into a huge unsigned
  // size. The lower limit of 1 prevents that and keeps the buffer from being empty.
  std::vector<std::uint8_t> samples(std::size_t(std::max(rowLength, 1)) * std::size_t(std::max(height, 1)));
  // What is left of the input repeats over the buffer. Testing RestSize first avoids a remainder
  // by zero, and with nothing left the samples stay zero.
  for (std::size_t i = 0; input.RestSize() > 0 && i < samples.size(); ++i) {
    samples[i] = input.Rest()[i % input.RestSize()];
  }
  kxv::CopyFromMemory(*image, kDepths[depthIndex], channels, rowLength, samples.data(), topDown);
  TKXVisionRef<TKXVisionImage> converted = kxv::Convert(*image, kind);
  TKXVisionRef<TKXVisionObjectTracker> tracker = kxv::CreateObjectTracker(library);
  kxv::Initialize(*tracker, *converted, rect);
  TKXVisionRotatedRect box{};
  kxv::Track(*tracker, *converted, box);
}

}  // namespace
}  // namespace rastova

// libFuzzer calls this once before the first input, so the inputs share one started library.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rastova::fuzz::StartLibrary(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rastova::fuzz::TInput input(data, size);
  const rastova::TKXVisionRef<rastova::TKXVisionLibrary> library = rastova::KXVisionGetLibrary();
  // A refusal by exception is an accepted outcome and only skips the remaining steps. Another
  // exception type would escape and end the run as a crash.
  try {
    rastova::Exercise(*library, input);
  } catch (const rastova::EKXException&) {
  }
  return 0;
}
