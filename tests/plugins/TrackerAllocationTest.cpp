// A steady `track` call of the real tracker allocates nothing: once the
// patch, the frame and the back projection have their sizes, every image
// and working buffer of the tracker is reused. Only `track` is counted; the
// image over the frame and its conversion are the caller's calls. This
// program counts every allocation of the process (see AllocationCounter.h),
// so it is built without the sanitizers.

#include <cstdint>
#include <string>
#include <vector>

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

// Frames for the working images to take their sizes, then frames counted.
constexpr int kSettlingFrames = 40, kCountedFrames = 60;

// What one track call allocated, and whether it held the object.
struct TFrameCount {
  std::int64_t allocations;
  bool held;
};

class TrackerAllocationTest : public test::VisionPlugInTest {
protected:
  void TearDown() override {
    cv::setNumThreads(-1);
    test::VisionPlugInTest::TearDown();
  }

  // Tracks a sequence from the true box of frame 0, counting each track
  // call's allocations on this thread.
  std::vector<TFrameCount> TrackCounting(TSequenceKind kind, int frames) {
    const TSyntheticSequence sequence(kind, frames);
    cv::Mat frame;
    auto tracker = StartOnFirstFrame(sequence, frame);
    std::vector<TFrameCount> counts;
    for (int i = 1; i < frames; ++i) {
      sequence.Render(i, frame);
      const auto converted = kxv::Convert(*Over(frame), 1);
      TKXVisionRotatedRect box{};
      const std::int64_t before = test::ThreadAllocationCount();
      const auto projection = kxv::Track(*tracker, *converted, box);
      counts.push_back({test::ThreadAllocationCount() - before, box.width > 0});
      EXPECT_TRUE(projection) << "frame " << i;
    }
    return counts;
  }
};

struct TCase {
  const char* name;
  TSequenceKind kind;
  int openCvThreads;  // 0: OpenCV's default, as in the application
};

class TrackerHeldAllocationTest : public TrackerAllocationTest, public ::testing::WithParamInterface<TCase> {};

TEST_P(TrackerHeldAllocationTest, ASteadyTrackCallAllocatesNothing) {
  if (GetParam().openCvThreads > 0) cv::setNumThreads(GetParam().openCvThreads);
  const std::vector<TFrameCount> counts = TrackCounting(GetParam().kind, kSettlingFrames + kCountedFrames + 1);
  int held = 0;
  for (std::size_t i = kSettlingFrames; i < counts.size(); ++i) {
    held += counts[i].held;
    EXPECT_EQ(counts[i].allocations, 0) << "frame " << i + 1;
  }
  EXPECT_EQ(held, kCountedFrames) << "the object was held, so the whole step was counted";
}

INSTANTIATE_TEST_SUITE_P(Sequences, TrackerHeldAllocationTest,
                         ::testing::Values(TCase{"plain_motion", TSequenceKind::PlainMotion, 0},
                                           TCase{"plain_motion_one_thread", TSequenceKind::PlainMotion, 1},
                                           TCase{"rotation", TSequenceKind::Rotation, 0},
                                           TCase{"lighting_and_noise", TSequenceKind::LightingNoise, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// While the object is away the search widens frame by frame. The frame
// that misses the object reports it lost; the search starts on the next
// and makes room for the whole frame's patch centres then, once.
TEST_F(TrackerAllocationTest, TheSearchForALostObjectAllocatesOnlyAsItStarts) {
  const std::vector<TFrameCount> counts = TrackCounting(TSequenceKind::LeavesAndReturns, 300);
  int lost = 0;
  for (std::size_t i = kSettlingFrames; i < counts.size(); ++i) {
    lost += !counts[i].held;
    if (!counts[i].held && !counts[i - 1].held && !counts[i - 2].held) {
      EXPECT_EQ(counts[i].allocations, 0) << "frame " << i + 1;
    }
  }
  EXPECT_GT(lost, 30) << "the object left the frame for a while";
}

}  // namespace
}  // namespace rastova
