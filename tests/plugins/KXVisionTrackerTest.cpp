// The tracker on synthetic frames whose truth is known.

#include <algorithm>
#include <numeric>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include "lib/vision/KXVisionCalls.h"
#include "tests/plugins/support/BoxGeometry.h"
#include "tests/plugins/support/SyntheticSequence.h"
#include "tests/plugins/support/VisionPlugInFixture.h"

namespace rastova {
namespace {

using test::TSequenceKind;
using test::TSyntheticSequence;

class TrackerTest : public test::VisionPlugInTest {
protected:
  // Tracks `frames` frames of a sequence from the true box of frame 0, as
  // the application does; returns the overlap with the truth per frame.
  std::vector<double> Follow(TSequenceKind kind, int frames) {
    const TSyntheticSequence sequence(kind, frames);
    cv::Mat frame;
    auto tracker = StartOnFirstFrame(sequence, frame);
    std::vector<double> overlaps;
    for (int i = 1; i < frames; ++i) {
      const TKXVisionRotatedRect truth = sequence.Render(i, frame);
      TKXVisionRotatedRect box;
      auto projection = kxv::Track(*tracker, *kxv::Convert(*Over(frame), 1), box);
      EXPECT_TRUE(projection);
      overlaps.push_back(test::Overlap(box, truth));
    }
    return overlaps;
  }
};

double Mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

TEST_F(TrackerTest, BeforeInitializeTrackSucceedsWithNothingToDraw) {
  cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(10, 20, 200));
  auto tracker = kxv::CreateObjectTracker(Library());
  TKXVisionRotatedRect box{1, 2, 3, 4, 5};
  auto projection = kxv::Track(*tracker, *kxv::Convert(*Over(frame), 1), box);
  EXPECT_FALSE(projection);
  EXPECT_LE(box.width, 0);
  EXPECT_LE(box.height, 0);
}

TEST_F(TrackerTest, BackProjectionIsOneEightBitChannelOfTheFramesSize) {
  const TSyntheticSequence sequence(TSequenceKind::PlainMotion, 2);
  cv::Mat frame;
  sequence.Render(0, frame);
  auto tracker = kxv::CreateObjectTracker(Library());
  kxv::Initialize(*tracker, *Over(frame), {300, 200, 60, 40});
  TKXVisionRotatedRect box;
  auto projection = kxv::Track(*tracker, *kxv::Convert(*Over(frame), 1), box);
  ASSERT_TRUE(projection);
  EXPECT_EQ(kxv::Channels(*projection), 1);
  EXPECT_EQ(kxv::Depth(*projection), kxvDepth8U);
  EXPECT_EQ(kxv::Width(*projection), 640);
  EXPECT_EQ(kxv::Height(*projection), 480);
  EXPECT_GE(kxv::RowLength(*projection), 640);
}

// Within 0.5 of the truth's box on average, and never lost for good.
TEST_F(TrackerTest, FollowsAMovingTurningBox) {
  const std::vector<double> overlaps = Follow(TSequenceKind::Rotation, 120);
  EXPECT_GT(Mean(overlaps), 0.6);
  EXPECT_GT(overlaps.back(), 0.4);
}

TEST_F(TrackerTest, KeepsTheObjectThroughAWhiteBalanceDrift) {
  const std::vector<double> overlaps = Follow(TSequenceKind::ColourDrift, 200);
  EXPECT_GT(Mean(overlaps), 0.6);
  EXPECT_EQ(std::count(overlaps.begin(), overlaps.end(), 0.0), 0) << "frames with the box off the object";
}

// Gone from view, the object is reported lost (nothing to draw), and it is
// taken up again soon after it is back.
TEST_F(TrackerTest, AnObjectThatLeavesIsLostAndFoundAgainWhenItReturns) {
  const TSyntheticSequence sequence(TSequenceKind::LeavesAndReturns, 260);
  cv::Mat frame;
  auto tracker = StartOnFirstFrame(sequence, frame);
  int away = 0, drawnWhileAway = 0, firstBack = -1, foundAgain = -1;
  for (int i = 1; i < sequence.Frames(); ++i) {
    const TKXVisionRotatedRect truth = sequence.Render(i, frame);
    TKXVisionRotatedRect box;
    kxv::Track(*tracker, *kxv::Convert(*Over(frame), 1), box);
    if (truth.width <= 0) {
      ++away;
      drawnWhileAway += box.width > 0;
      continue;
    }
    if (away > 0 && firstBack < 0) firstBack = i;
    if (firstBack >= 0 && foundAgain < 0 && test::Overlap(box, truth) > 0.5) foundAgain = i;
  }
  ASSERT_GT(away, 30);
  EXPECT_LE(drawnWhileAway, away / 10);
  ASSERT_GE(firstBack, 0);
  EXPECT_GE(foundAgain, firstBack) << "never found again";
  EXPECT_LE(foundAgain - firstBack, 40);
}

// The tracker answers every frame: one of another size than it started on
// gives nothing to draw until it starts again, and so do blank frames.
TEST_F(TrackerTest, TrackSucceedsOnFramesOfAnotherSizeAndOnBlankFrames) {
  const TSyntheticSequence sequence(TSequenceKind::PlainMotion, 2);
  cv::Mat frame;
  sequence.Render(0, frame);
  auto tracker = kxv::CreateObjectTracker(Library());
  kxv::Initialize(*tracker, *Over(frame), {300, 200, 60, 40});
  TKXVisionRotatedRect box;
  cv::Mat blank = cv::Mat::zeros(frame.size(), CV_8UC3);
  for (int i = 0; i < 5; ++i) kxv::Track(*tracker, *kxv::Convert(*Over(blank), 1), box);
  EXPECT_LE(box.width, 0) << "a box on a blank frame";

  cv::Mat smaller(240, 320, CV_8UC3, cv::Scalar(40, 90, 160));
  kxv::Track(*tracker, *kxv::Convert(*Over(smaller), 1), box);
  EXPECT_LE(box.width, 0);
  kxv::Track(*tracker, *kxv::Convert(*Over(frame), 1), box);
  EXPECT_LE(box.width, 0) << "until it starts again";
  kxv::Initialize(*tracker, *Over(smaller), {100, 80, 60, 40});
  kxv::Track(*tracker, *kxv::Convert(*Over(smaller), 1), box);
  EXPECT_GT(box.width, 0);
}

// A long bar that turns clockwise on screen, a degree a frame, from lying
// flat where it was selected: the box turns with it, its width along the bar.
TEST_F(TrackerTest, AngleIsClockwiseOnScreenWithWidthAlongTheTurnedXAxis) {
  constexpr int kTurn = 30;
  const auto render = [](cv::Mat& frame, float angle) {
    frame.create(480, 640, CV_8UC3);
    frame.setTo(cv::Scalar(120, 120, 120));
    const auto corners = test::Corners({320, 240, 200, 40, angle});
    std::vector<cv::Point> points(corners.begin(), corners.end());
    cv::fillConvexPoly(frame, points, cv::Scalar(30, 80, 220));
  };
  cv::Mat frame;
  render(frame, 0);
  auto tracker = kxv::CreateObjectTracker(Library());
  kxv::Initialize(*tracker, *Over(frame), {220, 220, 200, 40});
  TKXVisionRotatedRect box;
  for (int angle = 1; angle <= kTurn; ++angle) {
    render(frame, static_cast<float>(angle));
    kxv::Track(*tracker, *kxv::Convert(*Over(frame), 1), box);
  }
  const TKXVisionRotatedRect truth{320, 240, 200, 40, kTurn};
  EXPECT_GT(test::Overlap(box, truth), 0.7) << "box " << box.width << " x " << box.height << " at " << box.angle;
  EXPECT_NEAR(box.angle, kTurn, 6);
  EXPECT_GT(box.width, box.height);
}

}  // namespace
}  // namespace rastova
