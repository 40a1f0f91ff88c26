// The vector canvas on real pixels: the tracking outline, its edge cases in
// both row orders, the pen and brush rules and the platform path.

#include <string>

#include <gtest/gtest.h>

#include "CanvasTestSupport.h"
#include "lib/core/kxException.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

using test::Changed;
using test::IsBackground;
using test::IsRed;
using test::MakeFrame;
using test::Snapshot;

// Draws through TKXCanvas onto frames in memory and judges the result by pixel snapshots.
// Snapshots use logical rows, so the same coordinates are expected from bottom-up and top-down
// frames, and the tests run in both orders to show that the flip is handled. The canvas's third
// constructor argument asks for the engine or, when false, for the platform path. Expected TRGB
// values are written blue, green, red, so {0, 0, 255} is red. The later fixtures make a new frame
// for each order inside the test body.
class CanvasInRowOrder : public ::testing::TestWithParam<TKXRowOrder> {
protected:
  test::TFreshEngine engine_;
  // The parameter is already set when the fixture is constructed, so the row order can be used in
  // this initializer.
  std::unique_ptr<TKXBitmap> frame_ = MakeFrame(200, 100, GetParam());
};

INSTANTIATE_TEST_SUITE_P(RowOrders, CanvasInRowOrder, ::testing::Values(kxBottomUp, kxTopDown),
                         [](const auto& info) { return info.param == kxTopDown ? "TopDown" : "BottomUp"; });

TEST_P(CanvasInRowOrder, TheTrackingBoxIsOutlinedOnceAtTheTranslatedCorners) {
  const test::TSnapshot before = Snapshot(*frame_);
  {
    TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
    ASSERT_TRUE(canvas.UsesGdiPlus());
    test::DrawTrackingBox(canvas, 100, 50, 0, 20, 10);
  }
  const test::TSnapshot after = Snapshot(*frame_);
  // The box spans 100 - 20 to 100 + 20 and 50 - 10 to 50 + 10 with the right and bottom excluded,
  // which gives columns 80 to 119 and rows 40 to 59.
  for (const gdi::TPoint corner : {gdi::TPoint{80, 40}, {119, 40}, {80, 59}, {119, 59}})
    EXPECT_TRUE(IsRed(after.At(corner.X, corner.Y))) << "corner " << corner.X << "," << corner.Y;
  for (const gdi::TPoint edge : {gdi::TPoint{100, 40}, {100, 59}, {80, 50}, {119, 50}})
    EXPECT_TRUE(IsRed(after.At(edge.X, edge.Y))) << "edge " << edge.X << "," << edge.Y;
  // A 4-pixel outline centred on the box's lines reaches 2.5 pixels to
  // either side; inside and outside that band nothing changes.
  for (const gdi::TPoint p : Changed(before, after)) {
    // The two conditions leave a band six pixels wide on each side: columns 77 to 82 and 117 to
    // 122, rows 37 to 42 and 57 to 62.
    EXPECT_TRUE(p.X >= 77 && p.X <= 122 && p.Y >= 37 && p.Y <= 62) << "changed outside: " << p.X << "," << p.Y;
    EXPECT_FALSE(p.X >= 83 && p.X <= 116 && p.Y >= 43 && p.Y <= 56) << "changed inside: " << p.X << "," << p.Y;
  }
}

// The rectangle's corners may come in either order. The right and bottom exclusion has to follow
// the sorted corners, or the two frames would differ by a pixel along the edges.
TEST_P(CanvasInRowOrder, SwappedCornersDrawTheSame) {
  auto other = MakeFrame(200, 100, GetParam());
  {
    TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
    canvas.Brush().SetColor(RGBColor(0, 0, 255));
    canvas.Rectangle(30, 20, 70, 60);
  }
  {
    TKXCanvas canvas(other->PlatformCanvas(), true, true);
    canvas.Brush().SetColor(RGBColor(0, 0, 255));
    canvas.Rectangle(70, 60, 30, 20);
  }
  const test::TSnapshot a = Snapshot(*frame_), b = Snapshot(*other);
  EXPECT_EQ(Changed(a, b).size(), 0u);
  // Guards against an empty comparison: two untouched frames would also be equal.
  EXPECT_EQ(a.At(50, 40), (TRGB{255, 0, 0})) << "the fill is blue";
}

TEST_P(CanvasInRowOrder, FillsAreNotSmoothedAndCoverTheirPixelsExactly) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  canvas.Brush().SetColor(RGBColor(0, 255, 0));
  canvas.FillRect(gdi::TRect{10, 20, 30, 25});
  const test::TSnapshot after = Snapshot(*frame_);
  // Scans five or more pixels beyond the filled area on every side, so a smoothed or shifted edge
  // shows up as a colour that is neither pure green nor background.
  for (std::int32_t y = 15; y < 30; ++y)
    for (std::int32_t x = 5; x < 35; ++x) {
      // The fill stops one pixel short of the excluded right and bottom edges: 10 to 30 covers
      // columns 10 to 28, and 20 to 25 covers rows 20 to 23.
      const bool inside = x >= 10 && x < 29 && y >= 20 && y < 24;
      EXPECT_EQ(after.At(x, y), (inside ? TRGB{0, 255, 0} : TRGB{0x40, 0x40, 0x40})) << x << "," << y;
    }
}

TEST_P(CanvasInRowOrder, TheVerticalHatchKeepsThePixelsBetweenItsLines) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  canvas.Brush().SetColor(clRed);
  canvas.Brush().SetStyle(gdi::bsVertical);
  EXPECT_EQ(canvas.Brush().BackOpacity(), 0) << "the back colour is transparent by default";
  canvas.FillRect(gdi::TRect{10, 10, 60, 50});
  const test::TSnapshot after = Snapshot(*frame_);
  int hatchColumns = 0;
  for (std::int32_t x = 10; x < 59; ++x) {
    // The top row decides whether a column belongs to a hatch line; every row below must then
    // agree, which proves unbroken vertical lines with untouched gaps.
    const bool hatched = after.At(x, 10) == TRGB{0, 0, 255};
    hatchColumns += hatched;
    for (std::int32_t y = 10; y < 49; ++y)
      ASSERT_EQ(after.At(x, y), (hatched ? TRGB{0, 0, 255} : TRGB{0x40, 0x40, 0x40})) << x << "," << y;
  }
  EXPECT_GE(hatchColumns, 4) << "vertical lines across 49 columns";
  // Integer division makes the limit 12 of the 49 columns, so a solid fill or one with too dense
  // lines fails.
  EXPECT_LE(hatchColumns, 49 / 4);
  EXPECT_TRUE(IsBackground(after.At(5, 30)));
  EXPECT_TRUE(IsBackground(after.At(30, 55)));
}

TEST_P(CanvasInRowOrder, AnOpaqueHatchBackColourFillsBetweenTheLines) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  canvas.Brush().SetColor(clRed);
  canvas.Brush().SetStyle(gdi::bsVertical);
  canvas.Brush().SetBackColor(RGBColor(255, 255, 255));
  // The back colour alone is not enough, because its opacity starts at 0 and the gaps would stay
  // see-through.
  canvas.Brush().SetBackOpacity(255);
  canvas.FillRect(gdi::TRect{10, 10, 60, 50});
  const test::TSnapshot after = Snapshot(*frame_);
  // Either colour passes in each column; what fails is a pixel still showing the background or a
  // mixture.
  for (std::int32_t x = 10; x < 59; ++x)
    EXPECT_TRUE(after.At(x, 30) == (TRGB{0, 0, 255}) || after.At(x, 30) == (TRGB{255, 255, 255})) << x;
}

TEST_P(CanvasInRowOrder, TheClearPenStyleHidesOutlinesUntilItIsSetBack) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  // With a clear brush the rectangle has no fill, so a changed pixel could come only from the pen.
  canvas.Brush().SetStyle(gdi::bsClear);
  canvas.Pen().SetColor(clRed);
  canvas.Pen().SetWidth(3);
  canvas.Pen().SetStyle(gdi::psClear);
  const test::TSnapshot before = Snapshot(*frame_);
  canvas.Rectangle(20, 20, 80, 60);
  canvas.Line(0, 0, 199, 99);
  EXPECT_TRUE(Changed(before, Snapshot(*frame_)).empty());
  EXPECT_EQ(canvas.Pen().Opacity(), 255) << "the style hides, the opacity stays";
  canvas.Pen().SetStyle(gdi::psSolid);
  // The same rectangle as before, now visible without setting the colour or width again: the clear
  // style did not discard them.
  canvas.Rectangle(20, 20, 80, 60);
  EXPECT_TRUE(IsRed(Snapshot(*frame_).At(20, 40)));
}

TEST_P(CanvasInRowOrder, NoColourDrawsNothingVisible) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  canvas.Pen().SetColor(clNone);
  canvas.Pen().SetWidth(5);
  canvas.Brush().SetColor(clNone);
  // The alpha byte is 0, so the white in the colour bytes never shows.
  EXPECT_EQ(canvas.Pen().Argb(), 0x00FFFFFFu);
  const test::TSnapshot before = Snapshot(*frame_);
  // Pen and brush are both without colour here, so these two shapes check the outline and the fill
  // together, even with a wide pen.
  canvas.Rectangle(20, 20, 80, 60);
  canvas.Ellipse(10, 10, 90, 90);
  EXPECT_TRUE(Changed(before, Snapshot(*frame_)).empty());
}

// Translating works on the platform path too: -20 becomes 80 and the last column before 20 becomes
// 119. Moved twice, the outline would start at (180, 90) instead.
TEST_P(CanvasInRowOrder, WithoutTheEngineThePlatformCanvasDrawsAndTranslatesOnce) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, false);
  EXPECT_FALSE(canvas.UsesGdiPlus());
  canvas.Translate(100, 50);
  canvas.Pen().SetColor(clRed);
  canvas.Brush().SetStyle(gdi::bsClear);
  canvas.Rectangle(-20, -10, 20, 10);
  const test::TSnapshot after = Snapshot(*frame_);
  EXPECT_EQ(after.At(80, 40), (TRGB{0, 0, 255}));
  EXPECT_EQ(after.At(119, 59), (TRGB{0, 0, 255}));
  EXPECT_TRUE(IsBackground(after.At(100, 50)));
  // The inner handler checks the message and throws again, so that the outer macro can still check
  // the exception's type.
  EXPECT_THROW(
      {
        try {
          canvas.Rotate(10);
        } catch (const EKXException& e) {
          EXPECT_STREQ(e.what(), "Method requires GDI+");
          throw;
        }
      },
      EKXException);
  EXPECT_THROW(canvas.ResetTransform(), EKXException);
  // Curves and transform resets have no platform counterpart, so they raise an exception instead
  // of silently drawing nothing.
  EXPECT_THROW(canvas.Curve({{0, 0}, {10, 10}}), EKXException);
}

TEST_P(CanvasInRowOrder, TheContextComesBackAsItWasWithOrWithoutTheEngine) {
  gdi::TDeviceContext& dc = frame_->PlatformCanvas()->Handle();
  // Read before a canvas exists, since a bottom-up frame's context may already carry a flip that
  // has to survive.
  const gdi::TXForm world = dc.WorldTransform();
  for (bool engine : {false, true}) {
    {
      TKXCanvas canvas(frame_->PlatformCanvas(), true, engine);
      canvas.Translate(33.7, -12.2);
      // Truncated, and turned with a bottom-up bitmap's flip.
      const gdi::TPoint expected{33, GetParam() == kxTopDown ? -12 : 12};
      // The fraction is cut toward zero, so 33.7 gives 33 and -12.2 gives -12, not -13. On a
      // bottom-up frame the vertical sign turns and 12 is expected.
      EXPECT_EQ(dc.ViewportOrg(), expected) << "engine " << engine;
    }
    // Checked after the canvas is destroyed, which is when the origin is put back; the second
    // round therefore starts from the same context as the first.
    EXPECT_EQ(dc.ViewportOrg(), (gdi::TPoint{0, 0})) << "engine " << engine;
    EXPECT_EQ(dc.WorldTransform(), world);
  }
}

TEST_P(CanvasInRowOrder, TextAndShapesLandInsideTheirBoxes) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  canvas.Brush().SetColor(RGBColor(255, 255, 0));
  canvas.Pen().SetColor(RGBColor(0, 0, 255));
  canvas.Pen().SetWidth(2);
  const test::TSnapshot before = Snapshot(*frame_);
  canvas.Ellipse(20, 10, 60, 50);
  canvas.RoundRect(100, 10, 160, 50, 12, 12);
  // The ellipse must stay strictly within its box, while the round rectangle's 2-pixel outline may
  // reach two pixels out at the left and top and pass the last pixel, 159 or 49, by two.
  for (const gdi::TPoint p : Changed(before, Snapshot(*frame_)))
    EXPECT_TRUE((p.X >= 20 && p.X < 60 && p.Y >= 10 && p.Y < 50) || (p.X >= 98 && p.X <= 161 && p.Y >= 8 && p.Y <= 51))
        << p.X << "," << p.Y;
  const test::TSnapshot shapes = Snapshot(*frame_);
  EXPECT_EQ(shapes.At(40, 30), (TRGB{0, 255, 255})) << "ellipse filled";
  EXPECT_EQ(shapes.At(130, 30), (TRGB{0, 255, 255})) << "round rectangle filled";
  EXPECT_TRUE(IsBackground(shapes.At(21, 11))) << "the ellipse leaves its box's corner";

  canvas.Font().SetColor(RGBColor(255, 255, 255));
  canvas.TextOut(10, 60, "Rastova");
  std::int32_t white = 0;
  // Counts changed pixels of whatever shade, so smoothed glyph edges count as well. The comparison
  // starts from the snapshot that already holds the shapes, which keeps them out of the count.
  for (const gdi::TPoint p : Changed(shapes, Snapshot(*frame_))) {
    EXPECT_TRUE(p.X >= 10 && p.Y >= 58) << p.X << "," << p.Y;
    ++white;
  }
  EXPECT_GT(white, 20);
  EXPECT_GT(canvas.TextWidth("Rastova Rastova"), canvas.TextWidth("Rastova"));
  EXPECT_GT(canvas.TextHeight("Rastova"), 4);
}

TEST_P(CanvasInRowOrder, ClippingKeepsDrawingInsideTheRectangle) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  canvas.Brush().SetColor(RGBColor(0, 255, 0));
  canvas.SetClipRect(gdi::TRect{50, 20, 70, 40});
  const test::TSnapshot before = Snapshot(*frame_);
  canvas.FillRect(gdi::TRect{0, 0, 200, 100});
  const std::vector<gdi::TPoint> changed = Changed(before, Snapshot(*frame_));
  // The clip's right and bottom are excluded, leaving columns 50 to 69 and rows 20 to 39, or 400
  // pixels out of a fill that spans the frame.
  EXPECT_EQ(changed.size(), 20u * 20u);
  for (const gdi::TPoint p : changed) EXPECT_TRUE(p.X >= 50 && p.X < 70 && p.Y >= 20 && p.Y < 40) << p.X << "," << p.Y;
  canvas.ResetClip();
  canvas.FillRect(gdi::TRect{0, 0, 200, 100});
  // This corner lay outside the clip, so it turns green only if the reset really lifted it.
  EXPECT_EQ(Snapshot(*frame_).At(0, 0), (TRGB{0, 255, 0}));
}

TEST_P(CanvasInRowOrder, AGradientRectangleRunsBetweenItsColoursAndLeavesTheBrushAlone) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  // An unusual colour and style make it visible if the gradient leaves its own settings in the
  // canvas's brush.
  canvas.Brush().SetColor(RGBColor(1, 2, 3));
  canvas.Brush().SetStyle(gdi::bsCross);
  canvas.GradientRect(gdi::TRect{0, 0, 101, 10}, clRed, RGBColor(0, 0, 255), false);
  const test::TSnapshot after = Snapshot(*frame_);
  EXPECT_GT(after.At(1, 5).r, 240);
  EXPECT_GT(after.At(99, 5).b, 240);
  // Column 50 is the middle of 0 to 100, where red has fallen from 255 to about 128; the tolerance
  // allows for rounding and pixel centres.
  EXPECT_NEAR(after.At(50, 5).r, 128, 8);
  EXPECT_EQ(canvas.Brush().Color(), RGBColor(1, 2, 3));
  EXPECT_EQ(canvas.Brush().Style(), gdi::bsCross);
  EXPECT_EQ(canvas.Brush().GradientEnd().X, 0);
}

// An axis-parallel line from 2 to 15 at 10 on a 40 x 40 frame, drawn one of
// three ways: each must cover the same rows (columns for a vertical line),
// fully, centred on 10.
enum class TLineWay { LineTo, Line, Platform };

// One row of the table: how the line is drawn, with which pen width and direction, and which rows
// or columns it has to cover.
struct TAxisLineCase {
  const char* name;
  TLineWay way;
  float width;
  bool vertical;
  std::int32_t first, last;  // the rows (columns) covered
};

// Compared exactly, unlike IsRed, so a partly covered pixel that mixes with the background fails.
constexpr TRGB kPureRed{0, 0, 255};

// Odd widths spread evenly about 10: 5 pixels cover 8 to 12. An even width has no middle pixel,
// and the extra one goes to the lower coordinate, so 2 pixels cover 9 and 10.
const TAxisLineCase kAxisLines[] = {
    {"LineToOnePixel", TLineWay::LineTo, 1, false, 10, 10},
    {"LineToThreePixels", TLineWay::LineTo, 3, false, 9, 11},
    {"LineToFivePixels", TLineWay::LineTo, 5, false, 8, 12},
    {"LineToTwoPixels", TLineWay::LineTo, 2, false, 9, 10},
    {"LineOnePixel", TLineWay::Line, 1, false, 10, 10},
    {"LineThreePixels", TLineWay::Line, 3, false, 9, 11},
    {"PlatformOnePixel", TLineWay::Platform, 1, false, 10, 10},
    {"VerticalLineToOnePixel", TLineWay::LineTo, 1, true, 10, 10},
    {"VerticalLineToThreePixels", TLineWay::LineTo, 3, true, 9, 11},
};

class AxisLineTest : public ::testing::TestWithParam<TAxisLineCase> {
protected:
  test::TFreshEngine engine_;
};

INSTANTIATE_TEST_SUITE_P(Ways, AxisLineTest, ::testing::ValuesIn(kAxisLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(AxisLineTest, CoversTheRowsCentredOnItsCoordinate) {
  const TAxisLineCase& line = GetParam();
  for (const TKXRowOrder order : {kxBottomUp, kxTopDown}) {
    auto frame = MakeFrame(40, 40, order);
    {
      // The Platform way switches the engine off and then draws with MoveTo and LineTo like the
      // LineTo way.
      TKXCanvas canvas(frame->PlatformCanvas(), true, line.way != TLineWay::Platform);
      canvas.Pen().SetColor(clRed);
      canvas.Pen().SetWidth(line.width);
      // Turns a distance along the line into a point, with the other coordinate fixed at 10, so
      // one body serves both directions.
      const auto at = [&](std::int32_t along) {
        return line.vertical ? gdi::TPoint{10, along} : gdi::TPoint{along, 10};
      };
      if (line.way == TLineWay::Line) {
        canvas.Line(at(2).X, at(2).Y, at(15).X, at(15).Y);
      } else {
        canvas.MoveTo(at(2));
        canvas.LineTo(at(15).X, at(15).Y);
      }
    }
    const test::TSnapshot after = Snapshot(*frame);
    for (std::int32_t across = 0; across < 40; ++across) {
      // Cuts across the line at 8, well between its ends at 2 and 15, so the shape of the line's
      // ends plays no part.
      const TRGB pixel = line.vertical ? after.At(across, 8) : after.At(8, across);
      const bool covered = across >= line.first && across <= line.last;
      EXPECT_EQ(pixel, (covered ? kPureRed : TRGB{0x40, 0x40, 0x40}))
          << "at " << across << (order == kxTopDown ? ", top-down" : ", bottom-up");
    }
  }
}

// A rectangle's outline of any width meets itself at the corners: the corner
// pixels are as fully covered as the edges.
class RectangleCornerTest : public ::testing::TestWithParam<float> {
protected:
  test::TFreshEngine engine_;
};

INSTANTIATE_TEST_SUITE_P(PenWidths, RectangleCornerTest, ::testing::Values(1.0f, 2.0f, 3.0f, 4.0f),
                         [](const auto& info) { return std::to_string(int(info.param)) + "Pixels"; });

TEST_P(RectangleCornerTest, CornersAreJoined) {
  for (const TKXRowOrder order : {kxBottomUp, kxTopDown}) {
    auto frame = MakeFrame(200, 100, order);
    {
      TKXCanvas canvas(frame->PlatformCanvas(), true, true);
      canvas.Translate(100, 50);
      canvas.Pen().SetColor(clRed);
      canvas.Pen().SetWidth(GetParam());
      canvas.Brush().SetStyle(gdi::bsClear);
      canvas.Rectangle(-20, -10, 20, 10);
    }
    const test::TSnapshot after = Snapshot(*frame);
    // The last two points lie on the top and left edges and give the full coverage that the four
    // corners have to match. A gap at a joint would leave a corner pixel mixed with the
    // background.
    for (const gdi::TPoint corner : {gdi::TPoint{80, 40}, {119, 40}, {80, 59}, {119, 59}, {100, 40}, {80, 50}})
      EXPECT_EQ(after.At(corner.X, corner.Y), kPureRed)
          << corner.X << "," << corner.Y << (order == kxTopDown ? ", top-down" : ", bottom-up");
  }
}

// The constructor itself must throw, so no half-made canvas exists and nothing remains to be
// released.
TEST(CanvasTest, ANullPlatformCanvasIsInvalid) {
  try {
    TKXCanvas canvas(nullptr, true, true);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Canvas is invalid");
  }
}

TEST(CanvasTest, AnEightBitGrayFrameTakesTheOutlineInGray) {
  test::TFreshEngine engine;
  auto frame = MakeFrame(200, 100, kxBottomUp, kx8g);
  const test::TSnapshot before = Snapshot(*frame);
  {
    TKXCanvas canvas(frame->PlatformCanvas(), true, true);
    test::DrawTrackingBox(canvas, 100, 50, 30, 20, 10);
  }
  // Drawing must work in the frame's own format and not leave it converted to a colour one.
  EXPECT_EQ(frame->PixelFormat(), kx8g);
  EXPECT_FALSE(Changed(before, Snapshot(*frame)).empty());
  // The nearest side passes 10 pixels from the centre whatever the angle, so even a 4-pixel pen
  // leaves the middle untouched.
  EXPECT_TRUE(IsBackground(Snapshot(*frame).At(100, 50)));
}

}  // namespace
}  // namespace rastova
