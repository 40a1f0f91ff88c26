// Fit, zoom and placement of the image in a placed view.

#include <gtest/gtest.h>

#include "ViewTestSupport.h"

namespace rastova {
namespace {

using testing::TPlacedView;

// One row of the fit table: the image and options going in, then the zoom in percent, the drawn
// size and the offset in the client area. The name becomes the test's suffix.
struct TFitCase {
  const char* name;
  std::int32_t imageWidth, imageHeight;
  bool stretch, shrink, center;
  double zoom;
  std::int32_t drawnWidth, drawnHeight, offsetX, offsetY;
};

class FitTest : public ::testing::TestWithParam<TFitCase> {};

TEST_P(FitTest, ZoomSizeAndOffset) {
  const TFitCase& c = GetParam();
  // The border takes one pixel on each side, which leaves 348 x 278 for the image. The expected
  // values follow from that: a 2 x 2 image is limited by the height, 278 / 2 = 139 times or 13900
  // %, and is offset by (348 - 278) / 2 = 35. Odd remainders round down, as in (348 - 1) / 2 =
  // 173.
  TPlacedView placed(350, 280);
  TRastovaView& view = *placed.view;
  // The options come before the image because a changed option waits for the next update.
  view.SetAutoStretch(c.stretch);
  view.SetAutoShrink(c.shrink);
  view.SetCenter(c.center);
  placed.SetImage(c.imageWidth, c.imageHeight);
  EXPECT_DOUBLE_EQ(view.Zoom(), c.zoom);
  EXPECT_EQ(view.AxisX().DrawnSize(), c.drawnWidth);
  EXPECT_EQ(view.AxisY().DrawnSize(), c.drawnHeight);
  EXPECT_EQ(view.ImageOffsetX(), c.offsetX);
  EXPECT_EQ(view.ImageOffsetY(), c.offsetY);
  // No row draws more than 348 x 278, so there is never anything to scroll.
  EXPECT_EQ(view.MaxScrollX(), 0);
  EXPECT_EQ(view.MaxScrollY(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    View, FitTest,
    ::testing::Values(
        // 348 / 3.2: the width limits; 261 rows centred in 278.
        TFitCase{"StretchAndShrink", 320, 240, true, true, true, 108.75, 348, 261, 0, 8},
        TFitCase{"ShrinkOnlyKeepsAFittingImage", 320, 240, false, true, true, 100, 320, 240, 14, 19},
        TFitCase{"ShrinkReduces", 640, 480, false, true, true, 54.375, 348, 261, 0, 8},
        TFitCase{"OnePixelWideIsNeverFitted", 1, 100, true, true, true, 100, 1, 100, 173, 89},
        TFitCase{"OnePixelHighIsNeverFitted", 100, 1, true, true, true, 100, 100, 1, 124, 138},
        TFitCase{"TwoPixelsAreFitted", 2, 2, true, true, true, 13900, 278, 278, 35, 0},
        TFitCase{"CenterFalsePutsTheImageAtTheOrigin", 320, 240, false, false, false, 100, 320, 240, 0, 0}),
    [](const ::testing::TestParamInfo<TFitCase>& info) { return std::string(info.param.name); });

TEST(RastovaViewGeometry, ExplicitZoomSuspendsFittingUntilImageChangeZero) {
  TPlacedView placed(350, 280);
  TRastovaView& view = *placed.view;
  view.SetAutoStretch(true);
  view.SetAutoShrink(true);
  placed.SetImage(320, 240);
  std::vector<std::int32_t> changes;
  // Assigned after the first fit, so the list holds only what SetZoom and later calls report.
  view.OnViewChange = [&](TObject*, std::int32_t change) { changes.push_back(change); };
  view.SetZoom(50);
  EXPECT_TRUE(view.FitSuspended());
  // An update would normally fit the image again; the zoom staying at 50 shows that the suspension
  // outlasts it.
  view.Update();
  EXPECT_DOUBLE_EQ(view.Zoom(), 50);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), 1);
  // Kind 0 lifts the suspension, and the update after it computes the fit anew: 348 / 320 gives
  // 108.75 %.
  view.ImageChange(0);
  view.Update();
  EXPECT_DOUBLE_EQ(view.Zoom(), 108.75);
}

TEST(RastovaViewGeometry, SettingAutoStretchTakesEffectAtTheNextUpdate) {
  TPlacedView placed(350, 280);
  TRastovaView& view = *placed.view;
  placed.SetImage(100, 100);
  view.SetAutoStretch(true);
  EXPECT_DOUBLE_EQ(view.Zoom(), 100);
  view.Update();
  // The height is the tighter side: 278 rows for 100 give 278 %, while the width would allow 348
  // %.
  EXPECT_DOUBLE_EQ(view.Zoom(), 278);  // (280 - 2) / 1
}

TEST(RastovaViewGeometry, ZoomNeverReadsBelowTheMinimum) {
  TPlacedView placed(200, 200);
  TRastovaView& view = *placed.view;
  placed.SetImage(100, 100);
  // The value is a percentage and lies below the lower limit of 0.01 %, so it is raised to that
  // limit, not refused.
  view.SetZoom(0.0001);
  EXPECT_DOUBLE_EQ(view.Zoom(), 0.01);
}

TEST(RastovaViewGeometry, ALargeImageScrollsAndTheOffsetsAreClamped) {
  TPlacedView placed(200, 150);
  TRastovaView& view = *placed.view;
  placed.SetImage(1000, 800);
  EXPECT_GT(view.MaxScrollX(), 0);
  EXPECT_GT(view.MaxScrollY(), 0);
  // 1 << 20 is 1048576, far beyond any offset in an image 1000 pixels wide, so the setter has to
  // clamp it.
  view.SetScrollX(1 << 20);
  EXPECT_EQ(view.ScrollX(), view.MaxScrollX());
  // The visible columns follow the scroll offset.
  EXPECT_EQ(view.ScreenToBitmapX(view.ImageOffsetX()), view.AxisX().SourceStart());
  EXPECT_GT(view.AxisX().SourceStart(), 0);
}

TEST(RastovaViewGeometry, ZoomKeepsTheCentrePointInPlace) {
  // Without border and scroll bars the client area is exactly 202 x 202, which puts the centre at
  // 101 and keeps the numbers below exact.
  TPlacedView placed(202, 202, bsNone);
  TRastovaView& view = *placed.view;
  view.SetScrollBars(ssNone);
  placed.SetImage(400, 400);
  view.SetScrollX(99);  // window 101 shows column 101 + 99 = 200
  // At 200 % each column is two pixels wide, so the new offset 299 falls in the middle of column
  // 149, which starts at 298. Window 101 then shows (298 + 101) / 2 = 199 rounded down, one column
  // short of 200.
  view.SetZoom(200);
  // Column 200 at 200 % starts at 400; minus the half width 101.
  EXPECT_EQ(view.ScrollX(), 299);
  // Drawing starts at the column's first pixel (298), so window 101 shows 199.
  EXPECT_EQ(view.ScreenToBitmapX(101), 199);
}

}  // namespace
}  // namespace rastova
