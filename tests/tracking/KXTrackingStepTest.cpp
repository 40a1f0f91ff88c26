// The tracking step with the real vision plug-in: started on a rectangle it
// follows a generated box, draws its outline, hands over the back projection
// and records each frame; without a start, or on an empty frame, every
// frame is lost and nothing is drawn.

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/tracking/KXTrackingStep.h"
#include "tests/plugins/support/BoxGeometry.h"
#include "tests/plugins/support/SyntheticSequence.h"
#include "tests/plugins/support/VisionPlugInFixture.h"

namespace rastova {
namespace {

using test::TSequenceKind;
using test::TSyntheticSequence;

// Frame `index` of the sequence in `bitmap` (24-bit, blue-green-red); returns the truth.
TKXVisionRotatedRect RenderInto(const TSyntheticSequence& sequence, int index, TKXBitmap& bitmap) {
  cv::Mat frame;
  const TKXVisionRotatedRect truth = sequence.Render(index, frame);
  // OpenCV's colour order is blue, green, red, and the Mat's own step is passed because its rows
  // may be longer than three bytes per pixel.
  CopyFromBuffer(bitmap, frame.data, frame.cols, frame.rows, kx24RGB, kxTopDown, std::int32_t(frame.step));
  return truth;
}

// Pure red, which the generated scenes never hold.
std::int64_t OutlinePixels(TKXBitmap& bitmap) {
  std::int64_t count = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    // Works on 24-bit rows alone: three bytes per pixel with red last, so row[2] is red. The
    // margin of 5 levels allows for slight blending.
    for (int x = 0; x < bitmap.Width(); ++x, row += 3) count += row[2] >= 250 && row[1] <= 5 && row[0] <= 5;
  }
  return count;
}

// Drops the angle and truncates to whole pixels, so the start rectangle is a close fit for an
// upright box but not for a turned one.
TKXVisionRect AxisRect(const TKXVisionRotatedRect& box) {
  return {int(box.centerX - box.width / 2), int(box.centerY - box.height / 2), int(box.width), int(box.height)};
}

class TrackingStepTest : public test::VisionPlugInTest {};

TEST_F(TrackingStepTest, FollowsTheBoxDrawsItsOutlineAndRecordsEveryFrame) {
  const TSyntheticSequence sequence(TSequenceKind::PlainMotion, 40);
  TKXTrackingStep step;
  TKXBitmap frame, backProjection;
  // The bitmap has no picture yet, so this start must be ignored and must not prevent the real one
  // below.
  step.StartOn(frame, {10, 10, 20, 20});
  EXPECT_FALSE(step.Started()) << "an empty frame starts nothing";
  const TKXVisionRotatedRect first = RenderInto(sequence, 0, frame);
  step.StartOn(frame, AxisRect(first));
  ASSERT_TRUE(step.Started());
  for (int i = 1; i < sequence.Frames(); ++i) {
    // Track draws into the frame it is given, so a new picture is rendered for each index;
    // otherwise old outlines would be tracked and counted again.
    const TKXVisionRotatedRect truth = RenderInto(sequence, i, frame);
    const TKXTrackRow row = step.Track(frame, i, i / 25.0, &backProjection);
    // Has to be an assertion that stops the test, since the next check dereferences the region,
    // which a lost row lacks.
    ASSERT_TRUE(row.Found()) << "frame " << i;
    EXPECT_GT(test::Overlap(*row.region, truth), 0.5) << "frame " << i;
    EXPECT_GT(OutlinePixels(frame), 100) << "frame " << i;
  }
  EXPECT_EQ(backProjection.Width(), 640);
  EXPECT_EQ(backProjection.PixelFormat(), kx8g);
  // Frame 0 served as the start and was not tracked, so 40 frames leave 39 rows, from frame 1 to
  // frame 39 at 39 / 25 = 1.56 seconds.
  ASSERT_EQ(step.Record().Rows().size(), std::size_t(sequence.Frames() - 1));
  EXPECT_EQ(step.Record().Rows().front().frame, 1);
  EXPECT_DOUBLE_EQ(step.Record().Rows().back().seconds, 39 / 25.0);
}

TEST_F(TrackingStepTest, UntrackedFramesAreLostUndrawnAndStillRecorded) {
  const TSyntheticSequence sequence(TSequenceKind::PlainMotion, 5);
  TKXTrackingStep step;
  TKXBitmap frame, backProjection;
  const TKXVisionRotatedRect first = RenderInto(sequence, 0, frame);
  EXPECT_FALSE(step.StartOnFace(frame)) << "the generated scene holds no face";
  EXPECT_FALSE(step.Track(frame, 0, 0.0, &backProjection).Found()) << "nothing is tracked before a start";
  EXPECT_EQ(OutlinePixels(frame), 0);
  EXPECT_EQ(backProjection.Width(), 0) << "no back projection for a lost frame";
  // Records a row without being given a picture: frame 0 was tracked, 1 is skipped and 2 is empty,
  // which makes the three lost rows counted below.
  step.Skip(1, 0.04);
  TKXBitmap empty;
  // Starting on a real frame first means that the loss below comes from the empty frame and not
  // from a missing start.
  step.StartOn(frame, AxisRect(first));
  EXPECT_FALSE(step.Track(empty, 2, 0.08).Found()) << "an empty frame is lost, not an error";
  ASSERT_EQ(step.Record().Rows().size(), 3u);
  for (const TKXTrackRow& row : step.Record().Rows()) EXPECT_FALSE(row.Found());

  step.SetKeepsRecord(false);
  RenderInto(sequence, 1, frame);
  // Found without a second start: neither the empty frame nor switching off the record ended the
  // tracking.
  EXPECT_TRUE(step.Track(frame, 3, 0.12).Found());
  EXPECT_EQ(step.Record().Rows().size(), 3u) << "a step that keeps no record returns its rows only";
  step.ClearRecord();
  EXPECT_TRUE(step.Record().Empty());
}

// Width and height are widened separately: 2 is raised to the smallest start while 9 already
// suffices. The corner stays put, so the rectangle grows to the right.
TEST(TrackingStepStartTest, WidensSmallRectanglesToTheSmallestStart) {
  const TKXVisionRect widened = WidenedToSmallest({3, 4, 2, 9});
  EXPECT_EQ(widened.x, 3);
  EXPECT_EQ(widened.y, 4);
  EXPECT_EQ(widened.width, kSmallestTrackStart);
  EXPECT_EQ(widened.height, 9);
}

}  // namespace
}  // namespace rastova
