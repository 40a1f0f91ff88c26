// Lines, polygons, curves and paths of the canvas, what bad input gets, and
// the bitmap's own vector canvas.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "CanvasTestSupport.h"
#include "lib/core/kxException.h"
#include "platform/gdi/Canvas.h"
#include "tests/support/RaisedText.h"

namespace rastova {
namespace {

// Draws lines, polygons, curves and segment paths on a bitmap's canvas and probes pixels whose
// colour follows from the geometry. CanvasShapesTest runs its tests on both the engine and the
// platform path, mostly to pin down how bad input is answered: some calls raise a message, others
// draw nothing. EngineShapesTest holds what is checked on the engine path alone, and PenCapsTest
// extends it with a table of line ends. The last test follows the canvas a bitmap caches for
// itself through changes of its storage.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class CanvasShapesTest : public ::testing::TestWithParam<bool> {
protected:
  bool UsesEngine() const { return GetParam(); }
  test::TFreshEngine engine_;
  std::unique_ptr<TKXBitmap> frame_ = test::MakeFrame(120, 80, kxBottomUp);
  // Built from frame_'s platform canvas, so it must stay declared after frame_; it is then also
  // destroyed before the frame.
  TKXCanvas canvas_{frame_->PlatformCanvas(), true, UsesEngine()};
};

INSTANTIATE_TEST_SUITE_P(Paths, CanvasShapesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Engine" : "Platform"; });

using test::MessageOf;

TEST_P(CanvasShapesTest, BadPointArraysRaiseTheirMessagesAndLeaveThePixels) {
  const test::TSnapshot before = test::Snapshot(*frame_);
  // Zero points and one point: neither is enough for a line, so both must be turned down.
  const std::vector<gdi::TPoint> none, one{{5, 5}};
  EXPECT_EQ(MessageOf([&] { canvas_.Polyline(none); }), "Invalid polyline array");
  EXPECT_EQ(MessageOf([&] { canvas_.Polyline(one); }), "Invalid polyline array");
  EXPECT_EQ(MessageOf([&] { canvas_.Polygon(none); }), "Invalid polygon array");
  EXPECT_EQ(MessageOf([&] { canvas_.Polygon(one); }), "Invalid polygon array");
  EXPECT_EQ(MessageOf([&] { canvas_.Polygon(std::vector<TKXPointF>{{1, 1}}, true); }), "Invalid polygon array");
  EXPECT_EQ(MessageOf([&] { canvas_.DrawPath({{1, 1}}, true); }), "Invalid Path");
  // Two points would be enough here, so it is the coordinate that is not a number that makes the
  // path invalid.
  EXPECT_EQ(MessageOf([&] { canvas_.DrawPath({{1, 1}, {kNaN, 3}}, false); }), "Invalid Path");
  EXPECT_TRUE(test::Changed(before, test::Snapshot(*frame_)).empty());
}

TEST_P(CanvasShapesTest, MalformedOrEmptySegmentListsAreInvalidPaths) {
  const TKXPathSegment move{kxsMove, {10, 10}};
  const TKXPathSegment line{kxsLine, {50, 40}};
  const TKXPathSegment notANumber{kxsLine, {kNaN, 40}};
  // A kind forced in by a cast, to show that an unexpected value is reported and not skipped.
  const TKXPathSegment unknown{static_cast<TKXSegmentKind>(77), {1, 1}};
  // In order: no segments, a line with no starting move, a move alone, a bad coordinate, an
  // unknown kind, and a line that ends where it began and so has no extent.
  for (const auto& segments : std::vector<std::vector<TKXPathSegment>>{
           {}, {line}, {move}, {move, notANumber}, {move, unknown}, {move, TKXPathSegment{kxsLine, {10, 10}}}})
    EXPECT_EQ(MessageOf([&] { canvas_.DrawSegments(segments); }), "Invalid Path") << segments.size();
}

TEST_P(CanvasShapesTest, NonsenseNumbersDrawNothing) {
  const test::TSnapshot before = test::Snapshot(*frame_);
  canvas_.Pen().SetColor(clRed);
  // These calls are not wrapped in MessageOf: a raised message would fail the test, so bad numbers
  // have to be ignored silently here, unlike in DrawPath.
  canvas_.Line(kNaN, 0, 10, 10);
  canvas_.Ellipse(0, 0, kNaN, 10);
  canvas_.Polygon(std::vector<TKXPointF>{{1, 1}, {kNaN, 9}, {9, 9}}, true);
  // One bad coordinate discards the whole call. The valid 5 must not be applied on its own, so the
  // origin stays at (0, 0).
  canvas_.Translate(kNaN, 5);
  EXPECT_EQ(canvas_.Handle()->ViewportOrg(), (gdi::TPoint{0, 0}));
  canvas_.Pen().SetWidth(static_cast<float>(kNaN));
  // The width that was not a number is refused and the pen keeps the width of 1 it had before.
  EXPECT_EQ(canvas_.Pen().Width(), 1.0f);
  EXPECT_TRUE(test::Changed(before, test::Snapshot(*frame_)).empty());
}

TEST_P(CanvasShapesTest, PolylinesAndPolygonsReachTheirPoints) {
  canvas_.Pen().SetColor(clRed);
  canvas_.Brush().SetColor(RGBColor(0, 255, 0));
  canvas_.Polyline({{10, 10}, {50, 10}, {50, 30}});
  canvas_.Polygon({{60, 40}, {100, 40}, {100, 70}, {60, 70}});
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(30, 10)));
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(50, 20)));
  // (30, 20) lies exactly on the straight line from (50, 30) back to (10, 10), so the check also
  // shows that a polyline is not closed.
  EXPECT_TRUE(test::IsBackground(frame_->GetPixelRGB(30, 20))) << "a polyline is not filled";
  EXPECT_EQ(frame_->GetPixelRGB(80, 55), (TRGB{0, 255, 0}));
  // This pixel is on the edge from (60, 70) back to (60, 40). The point list does not repeat its
  // first point, so the polygon has to add that edge itself.
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(60, 55)));
}

TEST_P(CanvasShapesTest, ZeroOrNegativePenWidthsDrawNoOutline) {
  canvas_.Pen().SetColor(clRed);
  // Without a clear brush the fills would change pixels and hide whether an outline was drawn.
  canvas_.Brush().SetStyle(gdi::bsClear);
  const test::TSnapshot before = test::Snapshot(*frame_);
  for (float width : {0.0f, -3.0f}) {
    canvas_.Pen().SetWidth(width);
    canvas_.Rectangle(10, 10, 60, 60);
    canvas_.Ellipse(10, 10, 60, 60);
    canvas_.Polygon({{5, 5}, {40, 5}, {40, 40}});
    canvas_.LineTo(100, 70);
  }
  if (UsesEngine()) {
    EXPECT_TRUE(test::Changed(before, test::Snapshot(*frame_)).empty());
  } else {
    // The platform pen is at least one pixel wide, as on the platform.
    EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(10, 30)));
  }
}

// A plain fixture, not a parameterised one, so that PenCapsTest can add a parameter of its own.
class EngineShapesTest : public ::testing::Test {
protected:
  test::TFreshEngine engine_;
  std::unique_ptr<TKXBitmap> frame_ = test::MakeFrame(120, 80, kxTopDown);
  TKXCanvas canvas_{frame_->PlatformCanvas(), true, true};
};

TEST_F(EngineShapesTest, SegmentPathsFillTheirInsideAndCloseTheirFigures) {
  canvas_.Brush().SetColor(RGBColor(0, 255, 0));
  canvas_.Pen().SetColor(clRed);
  canvas_.DrawSegments({TKXPathSegment{kxsMove, {10, 10}},
                        TKXPathSegment{kxsLine, {60, 10}},
                        TKXPathSegment{kxsQuadratic, {60, 60}, {90, 35}},
                        TKXPathSegment{kxsArc, {10, 60}, {}, {}, 25, 25, 0, false, true},
                        TKXPathSegment{kxsClose}});
  EXPECT_EQ(frame_->GetPixelRGB(35, 35), (TRGB{0, 255, 0}));
  // The quadratic runs from (60, 10) to (60, 60) with its control point at (90, 35). Halfway its x
  // is 0.25 * 60 + 0.5 * 90 + 0.25 * 60 = 75, so x = 65 is inside the bulge and x = 100 well
  // outside.
  EXPECT_EQ(frame_->GetPixelRGB(65, 35), (TRGB{0, 255, 0})) << "inside the quadratic's bulge";
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(35, 10)));
  // No segment draws the left side; the edge from (10, 60) up to (10, 10) comes from kxsClose.
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(10, 35))) << "the figure closes back to its start";
  EXPECT_TRUE(test::IsBackground(frame_->GetPixelRGB(100, 35)));
}

TEST_F(EngineShapesTest, ArcsOfTooSmallRadiiGrowToReachTheirEnd) {
  canvas_.Pen().SetColor(clRed);
  canvas_.Pen().SetWidth(2);
  canvas_.Brush().SetStyle(gdi::bsClear);
  // A half circle from (20, 40) to (80, 40) asked with radius 1: it grows to 30.
  canvas_.DrawSegments({TKXPathSegment{kxsMove, {20, 40}},
                        TKXPathSegment{kxsArc, {80, 40}, {}, {}, 1, 1, 0, false, true}});
  // The ends are 60 apart, so the smallest radius that joins them is 30 and the top lies at 40 -
  // 30 = 10. The empty pixel at (50, 70) rules out the lower half circle.
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(50, 10))) << "the top of the half circle";
  EXPECT_TRUE(test::IsBackground(frame_->GetPixelRGB(50, 70)));
}

TEST_F(EngineShapesTest, CurvesPassThroughTheirPoints) {
  canvas_.Pen().SetColor(clRed);
  canvas_.Pen().SetWidth(3);
  canvas_.Curve({{10, 60}, {40, 20}, {70, 60}, {100, 20}});
  // Only the two inner points must be fully red; the outer ones are tested more loosely below,
  // because the line stops there.
  for (const gdi::TPoint p : {gdi::TPoint{40, 20}, {70, 60}})
    EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(p.X, p.Y))) << p.X << "," << p.Y;
  // The flat ends stop at the end points' centres.
  for (const gdi::TPoint p : {gdi::TPoint{10, 60}, {100, 20}})
    EXPECT_FALSE(test::IsBackground(frame_->GetPixelRGB(p.X, p.Y))) << p.X << "," << p.Y;
  // Centre (60, 40) and radius 30 put the point at 90 degrees at y = 40 + 30 = 70.
  canvas_.ArcCurve(60, 40, 30, 0, 180);
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(60, 70))) << "clockwise on the screen: 90 degrees is below";
}

TEST_F(EngineShapesTest, DashedPensLeaveGaps) {
  canvas_.Pen().SetColor(clRed);
  canvas_.Pen().SetWidth(2);
  canvas_.Pen().SetStyle(gdi::psDash);
  canvas_.Line(0, 40, 119, 40);
  int red = 0, background = 0;
  for (std::int32_t x = 0; x < 110; ++x) {
    // Pixels of mixed colour count for neither total. A solid line would leave the background
    // count at 0 and a missing one the red count, so both limits together prove dashes.
    red += test::IsRed(frame_->GetPixelRGB(x, 40));
    background += test::IsBackground(frame_->GetPixelRGB(x, 40));
  }
  EXPECT_GT(red, 30);
  EXPECT_GT(background, 30);
}

// Each end of a line gets its own cap. A pen 12 wide (6 to each side) is
// probed beyond an end: straight ahead, at the corner a square cap fills
// and a round one does not, and at a shoulder that round and square caps
// cover but a triangle does not.
enum class TCapProbe : std::uint8_t { Untouched, Red, NotRed };

// What one cap value should look like at the three probed places beyond a line's end; Cap is the
// number passed to the pen.
struct TCapLook {
  std::uint8_t Cap;
  TCapProbe Ahead, Corner, Shoulder;
};

const TCapLook kFlat{0, TCapProbe::Untouched, TCapProbe::Untouched, TCapProbe::Untouched};
const TCapLook kSquare{1, TCapProbe::Red, TCapProbe::Red, TCapProbe::Red};
const TCapLook kRound{2, TCapProbe::Red, TCapProbe::Untouched, TCapProbe::Red};
// At the shoulder, 3 ahead, the triangle has narrowed from 6 to 3 on each side, so 4 aside is
// outside it. NotRed, unlike Untouched, still accepts a blended pixel near the slanted edge.
const TCapLook kTriangle{3, TCapProbe::Red, TCapProbe::Untouched, TCapProbe::NotRed};

struct TCapCase {
  const char* Name;
  TCapLook Start, End;
};

// The cases with two different caps would fail if start and end were swapped; the two matching
// pairs check the same cap at both ends.
const TCapCase kCapCases[] = {
    {"FlatStartTriangleEnd", kFlat, kTriangle},   {"TriangleStartRoundEnd", kTriangle, kRound},
    {"SquareStartFlatEnd", kSquare, kFlat},       {"RoundStartSquareEnd", kRound, kSquare},
    {"TrianglesAtBothEnds", kTriangle, kTriangle}, {"RoundAtBothEnds", kRound, kRound},
};

class PenCapsTest : public EngineShapesTest, public ::testing::WithParamInterface<TCapCase> {
protected:
  // `outward` is -1 beyond the start (x = 20), +1 beyond the end (x = 100).
  void ExpectCap(const TCapLook& look, std::int32_t endX, std::int32_t outward, const char* end) {
    // Turns distances from an end into pixels: 4 ahead is x = 16 at the start and x = 104 at the
    // end. A positive aside lies above the line.
    const auto at = [&](std::int32_t ahead, std::int32_t aside) {
      return frame_->GetPixelRGB(endX + outward * ahead, kLineY - aside);
    };
    Expect(look.Ahead, at(4, 0), end, "ahead");
    // (5, 5) is about 7.1 from the end point, outside a round cap of radius 6 but inside a square
    // one. The shoulder (3, 4) is at distance 5, inside both.
    Expect(look.Corner, at(5, 5), end, "corner");
    Expect(look.Shoulder, at(3, 4), end, "shoulder");
  }
  static void Expect(TCapProbe probe, const TRGB& pixel, const char* end, const char* where) {
    switch (probe) {
      case TCapProbe::Untouched: EXPECT_TRUE(test::IsBackground(pixel)) << end << " " << where; break;
      case TCapProbe::Red: EXPECT_TRUE(test::IsRed(pixel)) << end << " " << where; break;
      case TCapProbe::NotRed: EXPECT_FALSE(test::IsRed(pixel)) << end << " " << where; break;
    }
  }
  static constexpr std::int32_t kLineY = 40;
};

INSTANTIATE_TEST_SUITE_P(Ends, PenCapsTest, ::testing::ValuesIn(kCapCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(PenCapsTest, EachEndIsDrawnWithItsOwnCap) {
  canvas_.Pen().SetColor(clRed);
  canvas_.Pen().SetWidth(12);
  canvas_.Pen().SetStartCap(GetParam().Start.Cap);
  canvas_.Pen().SetEndCap(GetParam().End.Cap);
  // The line leaves about 20 pixels free on either side of the frame, enough for caps that reach 6
  // beyond the ends.
  canvas_.Line(20, kLineY, 100, kLineY);
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(60, kLineY - 5))) << "the line itself";
  ExpectCap(GetParam().Start, 20, -1, "start");
  ExpectCap(GetParam().End, 100, 1, "end");
}

TEST_F(EngineShapesTest, CapsFollowTheLineAndSkipClosedFigures) {
  canvas_.Pen().SetColor(clRed);
  canvas_.Pen().SetWidth(12);
  canvas_.Pen().SetStartCap(3);
  canvas_.Pen().SetEndCap(1);
  // Upwards: the triangle points down from the start, the square sits above the end.
  canvas_.Line(30, 60, 30, 20);
  // The start is at y = 60, so (30, 64) is 4 ahead inside the triangle, while (25, 65), 5 ahead
  // and 5 aside, is outside it.
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(30, 64)));
  EXPECT_FALSE(test::IsRed(frame_->GetPixelRGB(25, 65)));
  // The end is at y = 20, and this is the corner 5 above and 5 to the left of it, which a square
  // cap fills.
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(25, 15)));
  // A closed polygon has no ends: with bevelled corners nothing lies ahead
  // of its first point, where open ends would have caps.
  canvas_.Brush().SetStyle(gdi::bsClear);
  // The corner at (60, 20) is only 45 degrees wide, and a mitred join there would reach out over
  // (55, 20), just where the check below looks for a cap.
  canvas_.Pen().SetLineJoin(1);
  canvas_.Polygon({{60, 20}, {100, 20}, {100, 60}});
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(80, 20)));
  EXPECT_TRUE(test::IsBackground(frame_->GetPixelRGB(55, 20)));
}

TEST(VectorCanvasTest, TheBitmapKeepsOneCanvasUntilItsStorageChanges) {
  test::TFreshEngine engine;
  auto frame = test::MakeFrame(80, 60, kxBottomUp);
  TKXCanvas* canvas = VectorCanvas(*frame);
  ASSERT_NE(canvas, nullptr);
  // The second call returns the same canvas, so the pointer belongs to the bitmap and is not
  // deleted by the caller.
  EXPECT_EQ(VectorCanvas(*frame), canvas);
  EXPECT_EQ(canvas->Bitmap(), frame.get());
  EXPECT_TRUE(canvas->UsesGdiPlus());
  EXPECT_EQ(GdiPlusUseCount(), 1);
  canvas->Pen().SetColor(clRed);
  canvas->Rectangle(10, 10, 30, 30);
  EXPECT_TRUE(test::IsRed(frame->GetPixelRGB(10, 20)));

  // Destroys the cached canvas, so the pointer taken above must not be used from here on. The use
  // count of 0 shows that the canvas gave up its use of the engine with it.
  frame->SetRowOrder(kxTopDown);
  EXPECT_EQ(frame->CachedVectorCanvas(), nullptr) << "dropped with the old row mapping";
  EXPECT_EQ(GdiPlusUseCount(), 0);
  // The red pen is not set again for the new canvas, so the check relies on the colour outliving
  // the dropped one.
  VectorCanvas(*frame)->Rectangle(40, 10, 60, 30);
  EXPECT_TRUE(test::IsRed(frame->GetPixelRGB(40, 20))) << "the new canvas draws on logical rows";

  frame->Allocate(100, 60, kx24RGB);
  EXPECT_EQ(frame->CachedVectorCanvas(), nullptr) << "dropped with the storage";

  TKXBitmap target;
  // The allocation above dropped the canvas, so a new one is created to have something to move.
  VectorCanvas(*frame);
  frame->MoveTo(target);
  ASSERT_NE(target.CachedVectorCanvas(), nullptr);
  // The canvas moves along with the storage, and its link back must name the new owner, not the
  // bitmap it came from.
  EXPECT_EQ(target.CachedVectorCanvas()->Bitmap(), &target);
}

}  // namespace
}  // namespace rastova
