// A steady frame of the tracking road allocates nothing of its own: the
// grabbed sample copied into the frame, the frame lent to the plug-in, the
// back projection copied out, the outline drawn, the row recorded and its
// table line written. The tracker is the stand-in's (it reports its start),
// so what the plug-in's own calls allocate for images and conversion is
// measured by making the same calls directly, and only the step's excess
// counts. This program counts every allocation of the process (see
// AllocationCounter.h), so it is built without the sanitizers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "lib/settings/kxSettings.h"
#include "lib/tracking/KXTrackingStep.h"
#include "lib/vision/KXVision.h"
#include "lib/vision/KXVisionCalls.h"
#include "platform/dshow/Scene.h"
#include "tests/support/AllocationCounter.h"

namespace rastova {
namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kSteadyFrames = 24;

class RoadAllocationTest : public ::testing::Test {
protected:
  void SetUp() override {
    StaticFinal();
    StaticInit();
    ASSERT_TRUE(KXVisionInitialize(RASTOVA_STANDIN_PLUGIN, true));
  }
  void TearDown() override {
    StaticFinal();
    StaticInit();
  }
};

// The scene's picture as the grabber hands it over: bottom-up rows of 24-bit
// pixels, each padded to four bytes.
std::vector<std::uint8_t> GrabbedScene(std::int64_t frameIndex) {
  std::vector<std::uint8_t> topDown(std::size_t(kWidth) * kHeight * 3);
  dshow::RenderScene(kWidth, kHeight, frameIndex, 0, topDown.data());
  const std::size_t stride = (std::size_t(kWidth) * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> grabbed(stride * kHeight);
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(grabbed.data() + std::size_t(kHeight - 1 - y) * stride, topDown.data() + std::size_t(y) * kWidth * 3,
                std::size_t(kWidth) * 3);
  return grabbed;
}

// What the plug-in's own calls for one frame allocate on this thread: the
// image over the frame and its conversion.
std::int64_t PlugInsOwnAllocations(TKXBitmap& frame) {
  const TKXVisionRef<TKXVisionLibrary> library = KXVisionGetLibrary();
  const std::int64_t before = test::ThreadAllocationCount();
  {
    const TKXVisionRef<TKXVisionImage> image = kxv::CreateImageOverBuffer(
        *library, frame.Width(), frame.Height(), kxvDepth8U, 3, std::int32_t(frame.RowLength()), frame.ScanLine(0));
    const TKXVisionRef<TKXVisionImage> converted = kxv::Convert(*image, 1);
  }
  return test::ThreadAllocationCount() - before;
}

TEST_F(RoadAllocationTest, ASteadyFrameAllocatesNothingBeyondThePlugInsOwnCalls) {
  std::vector<std::vector<std::uint8_t>> grabbed;
  for (int i = 0; i < 4; ++i) grabbed.push_back(GrabbedScene(i * 10));
  TKXBitmap frame(kWidth, kHeight, kx24RGB), projection;
  TKXTrackingStep step;
  std::ofstream table("/dev/null");
  TKXDirectShow::CopyFrame(grabbed[0].data(), std::int64_t(grabbed[0].size()), false, frame);
  step.StartOn(frame, {280, 200, 80, 60});
  const auto runFrame = [&](int i) {
    const std::vector<std::uint8_t>& sample = grabbed[std::size_t(i) % grabbed.size()];
    TKXDirectShow::CopyFrame(sample.data(), std::int64_t(sample.size()), false, frame);
    const TKXTrackRow row = step.Track(frame, i, i / 25.0, &projection);
    WriteTrackTableLine(table, row);
    return row;
  };
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(runFrame(i).Found());  // sizes and pools settle
  for (int i = 8; i < 8 + kSteadyFrames; ++i) {
    const std::int64_t before = test::ThreadAllocationCount();
    runFrame(i);
    const std::int64_t stepAllocations = test::ThreadAllocationCount() - before;
    const std::int64_t plugIns = PlugInsOwnAllocations(frame);
    EXPECT_LE(stepAllocations, plugIns) << "frame " << i;
  }
  EXPECT_EQ(projection.Width(), kWidth) << "the back projection was shown";
  EXPECT_EQ(step.Record().Rows().size(), std::size_t(8 + kSteadyFrames));
}

}  // namespace
}  // namespace rastova
