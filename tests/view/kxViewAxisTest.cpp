// The per-axis geometry: rounding, tables above and below 100 %, snapping
// and the conversions both ways.

#include <gtest/gtest.h>

#include "lib/view/kxViewAxis.h"

namespace rastova {
namespace {

// Zoom, content size and scroll are set before Layout, and BuildVisibleRange comes last because it
// works from that layout. A test that changes a setting afterwards has to repeat the later calls
// itself.
TKXViewAxis LaidOutAxis(std::int32_t content, double zoom, std::int32_t area, std::int32_t scroll = 0) {
  TKXViewAxis axis;
  axis.SetZoom(zoom);
  axis.SetContentSize(content);
  axis.SetScroll(scroll);
  axis.Layout(area, 1, 0, 0);
  axis.BuildVisibleRange();
  return axis;
}

// Ties go to the even neighbour, so 1.5 and 2.5 both give 2. KXTrunc cuts towards zero instead:
// -1.7 gives -1, not -2.
TEST(KXRound, RoundsHalfToEven) {
  EXPECT_EQ(KXRound(0.5), 0);
  EXPECT_EQ(KXRound(1.5), 2);
  EXPECT_EQ(KXRound(2.5), 2);
  EXPECT_EQ(KXRound(-0.5), 0);
  EXPECT_EQ(KXRound(260.99), 261);
  EXPECT_EQ(KXTrunc(-1.7), -1);
}

TEST(TKXViewAxis, ZoomAtOrBelowZeroCountsAsHundredInTheFactors) {
  TKXViewAxis axis;
  axis.SetZoom(0);
  EXPECT_DOUBLE_EQ(axis.Factor(), 1.0);
  axis.SetZoom(-5);
  EXPECT_DOUBLE_EQ(axis.InverseFactor(), 1.0);
}

TEST(TKXViewAxis, EnlargingRepeatsEachColumnOverItsWindowPixels) {
  const TKXViewAxis axis = LaidOutAxis(10, 300, 100);
  EXPECT_EQ(axis.ZoomedSize(), 30);
  // At 300 % window pixels 0, 1 and 2 show column 0, and pixel 3 begins column 1.
  for (std::int32_t x = 0; x < 30; ++x)
    EXPECT_EQ(axis.ScreenToBitmap(axis.Offset() + x), x / 3) << "window pixel " << x;
  for (std::int32_t b = 0; b < 10; ++b) EXPECT_EQ(axis.BitmapToScreen(b), axis.Offset() + 3 * b) << "column " << b;
}

TEST(TKXViewAxis, ReducingShowsTheFirstColumnFallingOnEachWindowPixel) {
  const TKXViewAxis axis = LaidOutAxis(100, 25, 200);
  EXPECT_EQ(axis.ZoomedSize(), 25);
  // At 25 % window pixel 1 shows column 4, although columns 4..7 all map back to that pixel.
  for (std::int32_t x = 0; x < 25; ++x) EXPECT_EQ(axis.ScreenToBitmap(axis.Offset() + x), 4 * x);
  // Every bitmap column maps to the window pixel it falls on.
  for (std::int32_t b = 0; b < 100; ++b) EXPECT_EQ(axis.BitmapToScreen(b), axis.Offset() + b / 4);
}

TEST(TKXViewAxis, OutsideTheImageTheConversionsExtrapolate) {
  const TKXViewAxis axis = LaidOutAxis(50, 200, 300);  // offset (300 - 100) / 2
  ASSERT_EQ(axis.Offset(), 100);
  // With offset 100 and factor 2 this is (90 - 100) / 2 = -5; on the other side (210 - 100) / 2 =
  // 55 lies past the last column, 49.
  EXPECT_EQ(axis.ScreenToBitmap(90), -5);  // left of the image: negative, no table entry
  EXPECT_EQ(axis.ScreenToBitmap(210), 55);
  EXPECT_EQ(axis.BitmapToScreen(-2), 96);
}

TEST(TKXViewAxis, TablesAreReusedWhileZoomAndSizesStay) {
  TKXViewAxis axis = LaidOutAxis(320, 108.75, 348);
  const auto builds = axis.TableBuilds();
  // Laying out again with unchanged values must leave the build counter alone, while the new zoom
  // below costs exactly one more build.
  axis.Layout(348, 1, 0, 0);
  axis.BuildVisibleRange();
  EXPECT_EQ(axis.TableBuilds(), builds);
  axis.SetZoom(50);
  axis.Layout(348, 1, 0, 0);
  axis.BuildVisibleRange();
  EXPECT_EQ(axis.TableBuilds(), builds + 1);
}

TEST(TKXViewAxis, ScrollingSnapsToTheFirstWindowPixelOfAColumn) {
  // 400 % of 100 columns in 100 pixels; scroll 10 lies inside column 2 (pixels 8..11).
  TKXViewAxis axis = LaidOutAxis(100, 400, 100, 0);
  axis.SetScroll(10);
  // Each column is 4 pixels wide, so scroll 10 falls back to 8, and 8 / 4 = 2 is the first source
  // column.
  EXPECT_EQ(axis.SnappedScroll(), 8);
  axis.BuildVisibleRange();
  EXPECT_EQ(axis.SourceStart(), 2);
}

TEST(TKXViewAxis, WithoutContentThereAreNoTables) {
  const TKXViewAxis axis = LaidOutAxis(0, 100, 100);
  EXPECT_FALSE(axis.HasTables());
  // At 100 % the conversion without tables is plain subtraction of the offset.
  EXPECT_EQ(axis.ScreenToBitmap(axis.Offset() + 7), 7);
}

}  // namespace
}  // namespace rastova
