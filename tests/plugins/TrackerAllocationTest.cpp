// A steady `track` call of the real tracker allocates nothing: once the
// patch, the frame and the back projection have their sizes, every image
// and working buffer of the tracker is reused. Only `track` is counted; the
// image over the frame and its conversion are the caller's calls. This
// program counts every allocation of the process (see AllocationCounter.h),
// so it is built without the sanitizers.

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include <gtest/gtest.h>

#include "lib/vision/KXVisionCalls.h"
#include "tests/plugins/support/BoxGeometry.h"
#include "tests/plugins/support/SyntheticSequence.h"
#include "tests/plugins/support/VisionPlugInFixture.h"
#include "tests/support/AllocationCounter.h"

namespace rastova {
namespace {

using test::TSequenceKind;
using test::TSyntheticSequence;

// Frames for the sizes to settle (the back projection's region grows to
// the largest the box has covered), then frames counted.
constexpr int kSettlingFrames = 40, kCountedFrames = 60;

struct TCase {
  const char* name;
  TSequenceKind kind;
  int openCvThreads;  // 0: OpenCV's default, as in the application
};

class TrackerAllocationTest : public test::VisionPlugInTest, public ::testing::WithParamInterface<TCase> {
protected:
  void TearDown() override {
    cv::setNumThreads(-1);
    test::VisionPlugInTest::TearDown();
  }

  TKXVisionRef<TKXVisionImage> Over(cv::Mat& frame) {
    return kxv::CreateImageOverBuffer(Library(), frame.cols, frame.rows, kxvDepth8U, 3,
                                      static_cast<std::int32_t>(frame.step[0]), frame.data);
  }
};

TEST_P(TrackerAllocationTest, ASteadyTrackCallAllocatesNothing) {
  if (GetParam().openCvThreads > 0) cv::setNumThreads(GetParam().openCvThreads);
  const TSyntheticSequence sequence(GetParam().kind, kSettlingFrames + kCountedFrames + 1);
  cv::Mat frame;
  const TKXVisionRotatedRect start = test::AxisParallel(sequence.Render(0, frame));
  auto tracker = kxv::CreateObjectTracker(Library());
  kxv::Initialize(*tracker, *Over(frame),
                  {cvRound(start.centerX - start.width / 2), cvRound(start.centerY - start.height / 2),
                   cvRound(start.width), cvRound(start.height)});
  int held = 0;
  for (int i = 1; i < sequence.Frames(); ++i) {
    sequence.Render(i, frame);
    const auto converted = kxv::Convert(*Over(frame), 1);
    TKXVisionRotatedRect box{};
    const std::int64_t before = test::ThreadAllocationCount();
    const auto projection = kxv::Track(*tracker, *converted, box);
    const std::int64_t allocations = test::ThreadAllocationCount() - before;
    ASSERT_TRUE(projection) << "frame " << i;
    if (i <= kSettlingFrames) continue;
    held += box.width > 0;
    EXPECT_EQ(allocations, 0) << "frame " << i;
  }
  EXPECT_EQ(held, kCountedFrames) << "the object was held, so the whole step was counted";
}

INSTANTIATE_TEST_SUITE_P(Sequences, TrackerAllocationTest,
                         ::testing::Values(TCase{"plain_motion", TSequenceKind::PlainMotion, 0},
                                           TCase{"plain_motion_one_thread", TSequenceKind::PlainMotion, 1},
                                           TCase{"rotation", TSequenceKind::Rotation, 0},
                                           TCase{"lighting_and_noise", TSequenceKind::LightingNoise, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rastova
