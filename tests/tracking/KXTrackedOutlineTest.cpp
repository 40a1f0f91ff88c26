// Which tracked regions count as found and are drawn, and how they are drawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/tracking/KXTrackedOutline.h"

namespace rastova {
namespace {

// Values that ordinary range checks can miss: a comparison such as NaN < 0 or NaN > limit is
// false, so a test that looks for bad values that way lets NaN through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A region and whether it may be drawn. The name becomes part of the test's name, so it must be
// unique in its table and free of spaces.
struct TBoxCase {
  const char* name;
  TKXVisionRotatedRect box;
  bool drawable;
};

class OutlineDrawableTest : public ::testing::TestWithParam<TBoxCase> {};

// Over a 640 x 480 frame.
TEST_P(OutlineDrawableTest, OnlyFiniteRegionsWithinTheFramesReachAreDrawn) {
  EXPECT_EQ(OutlineIsDrawable(GetParam().box, 640, 480), GetParam().drawable);
}

// The limits fit a reach of 640 + 480 = 1120 pixels around the frame. The centre's x may run from
// -1120 to 640 + 1120 = 1760, so 1761 is refused; its y may go down to 480 + 1120 = 1600. A side
// may be 2 * 1120 = 2240 long, but not 2241. The angle has no such limit and need only be finite.
const TBoxCase kBoxes[] = {
    {"Ordinary", {320, 240, 60, 40, 30}, true},
    {"ThinButPositive", {320, 240, 0.5f, 40, 0}, true},
    {"CentreJustOutside", {-100, 500, 60, 40, -45}, true},
    {"AngleOfMoreThanATurn", {320, 240, 60, 40, 486.5f}, true},
    {"ZeroWidth", {320, 240, 0, 40, 0}, false},
    {"NegativeHeight", {320, 240, 60, -4, 0}, false},
    {"NaNWidth", {320, 240, kNaN, 40, 0}, false},
    {"NaNCentre", {kNaN, 240, 60, 40, 0}, false},
    {"NaNAngle", {320, 240, 60, 40, kNaN}, false},
    {"InfiniteHeight", {320, 240, 60, kInfinity, 0}, false},
    {"InfiniteCentre", {320, -kInfinity, 60, 40, 0}, false},
    {"HugeWidth", {320, 240, 3e9f, 40, 0}, false},
    {"CentreAtTheEdgeOfReach", {-1120, 1600, 60, 40, 0}, true},
    {"CentreBeyondReach", {1761, 240, 60, 40, 0}, false},
    {"SideOfTwiceTheReach", {320, 240, 2240, 40, 0}, true},
    {"SideBeyondTwiceTheReach", {320, 240, 2241, 40, 0}, false},
    {"HugeButFiniteAngle", {320, 240, 60, 40, 1e20f}, true},
};

INSTANTIATE_TEST_SUITE_P(Boxes, OutlineDrawableTest, ::testing::ValuesIn(kBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

struct TAreaCase {
  const char* name;
  TKXVisionRotatedRect box;
  bool hasArea;
};

class HasAreaTest : public ::testing::TestWithParam<TAreaCase> {};

// Position and angle play no part here, which is what sets this test apart from the drawable one:
// a region can count as found and still be refused for drawing.
TEST_P(HasAreaTest, OnlyAPositiveWidthAndHeightCount) { EXPECT_EQ(HasArea(GetParam().box), GetParam().hasArea); }

const TAreaCase kAreas[] = {
    {"Ordinary", {320, 240, 9.8f, 5.0f, 30}, true},
    {"ZeroWidth", {320, 240, 0.0f, 5.0f, 0}, false},
    {"NegativeHeight", {320, 240, 5.0f, -1.0f, 0}, false},
    {"NaNWidth", {320, 240, kNaN, 5.0f, 0}, false},
    // Found, but not drawable: the area test alone lets these through.
    {"NaNCentre", {kNaN, 240, 10, 10, 0}, true},
    {"HugeWidth", {320, 240, 3e9f, 10, 0}, true},
};

INSTANTIATE_TEST_SUITE_P(Boxes, HasAreaTest, ::testing::ValuesIn(kAreas),
                         [](const auto& info) { return std::string(info.param.name); });

struct TMeetCase {
  const char* name;
  TKXVisionRotatedRect box;
  bool meets;
};

class OutlineMeetsFrameTest : public ::testing::TestWithParam<TMeetCase> {};

// Over a 640 x 480 frame.
TEST_P(OutlineMeetsFrameTest, OnlyRegionsReachingIntoTheFrameMeetIt) {
  EXPECT_EQ(OutlineMeetsFrame(GetParam().box, 640, 480), GetParam().meets);
}

// A centre at x = -20 with half a width of 30 reaches x = 10, inside the frame. At x = 700, turned
// by 30 degrees, the box extends 30 * cos 30 + 20 * sin 30, about 36 pixels, to the left, so it
// ends near 664, beyond 640. The box at (-30, -30) just touches x = 0 but ends at y = -10, above
// the frame.
const TMeetCase kMeets[] = {
    {"Inside", {320, 240, 60, 40, 0}, true},
    {"CentreOutsideCornerInside", {-20, 240, 60, 40, 0}, true},
    {"JustBeyondTheRightEdge", {700, 240, 60, 40, 30}, false},
    {"BeyondACorner", {-30, -30, 60, 40, 0}, false},
    {"FarBelow", {320, 900, 60, 40, 0}, false},
};

INSTANTIATE_TEST_SUITE_P(Boxes, OutlineMeetsFrameTest, ::testing::ValuesIn(kMeets),
                         [](const auto& info) { return std::string(info.param.name); });

// 9.8 / 2 = 4.9 becomes 4 and 5.0 / 2 = 2.5 becomes 2, where rounding would give 5 for the first.
// Sides under 2 end up with a half size of 0, which callers must expect of a region that does have
// an area.
TEST(OutlineHalfSizeTest, HalvesAreTruncatedTowardZero) {
  const TOutlineHalfSize half = OutlineHalfSize({100, 100, 9.8f, 5.0f, 0});
  EXPECT_EQ(half.width, 4);
  EXPECT_EQ(half.height, 2);
  const TOutlineHalfSize small = OutlineHalfSize({100, 100, 1.9f, 0.5f, 0});
  EXPECT_EQ(small.width, 0);
  EXPECT_EQ(small.height, 0);
}

// Counts pixels close to full red; edge pixels blended with a grey or dark ground may fall short
// of the thresholds and are left out.
std::int64_t RedPixels(TKXBitmap& bitmap) {
  std::int64_t count = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const TRGB pixel = bitmap.GetPixelRGB(x, y);
      count += pixel.r > 200 && pixel.g < 60 && pixel.b < 60;
    }
  return count;
}

// A region of 9.8 x 5.0 becomes the corners (-4, -2) and (4, 2): the outline
// covers the truncated rectangle's edges and leaves the frame's far corners alone.
TEST(OutlineDrawingTest, DrawsTheTruncatedRectangleInRedAndNothingForARefusedRegion) {
  TKXBitmap frame;
  ASSERT_TRUE(frame.Allocate(40, 30, kx24RGB));
  // A NaN width, an infinite angle and a huge height are tried while the frame is still untouched.
  // They have to come before the valid region, or its red would hide a stray pixel of theirs.
  DrawTrackedOutline(frame, {20, 15, kNaN, 5, 0});
  DrawTrackedOutline(frame, {20, 15, 9.8f, 5, kInfinity});
  DrawTrackedOutline(frame, {20, 15, 9.8f, 1e30f, 0});
  EXPECT_EQ(RedPixels(frame), 0);

  DrawTrackedOutline(frame, {20, 15, 9.8f, 5.0f, 0});
  EXPECT_GT(RedPixels(frame), 20);
  const TRGB corner = frame.GetPixelRGB(24, 13);  // the corner (4, -2) from the centre
  EXPECT_GT(corner.r, 150);
  const TRGB beyond = frame.GetPixelRGB(28, 15);  // past the truncated half width of 4 and the pen
  EXPECT_LT(beyond.r, 60);
  EXPECT_LT(frame.GetPixelRGB(0, 0).r, 60);
}


// 24-bit frames are drawn by the tracking unit's own raster, other formats
// through the vector engine: the same region must look the same either way.
struct TLookCase {
  const char* name;
  TKXVisionRotatedRect box;
};

class OutlineLookTest : public ::testing::TestWithParam<TLookCase> {};

// Draws one region into two equal pictures that differ in pixel format alone, then compares them
// pixel by pixel.
TEST_P(OutlineLookTest, TheRasterOn24BitsMatchesTheEngineOn32Bits) {
  constexpr int kWidth = 160, kHeight = 120;
  TKXBitmap raster, engine;
  ASSERT_TRUE(raster.Allocate(kWidth, kHeight, kx24RGB));
  ASSERT_TRUE(engine.Allocate(kWidth, kHeight, kx32RGB));
  // A grey ramp shows the blending as well as the coverage.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // The level peaks at 159 + 59 = 218, so the mask cuts nothing at this size and the ramp has
      // no jump. Equal channels make the byte order irrelevant and keep the ground out of the red
      // count below, which needs red above 200 with green under 60.
      const std::int32_t level = (x + y / 2) & 0xFF, grey = level | level << 8 | level << 16;
      raster.SetPixelRGB(x, y, grey);
      engine.SetPixelRGB(x, y, grey);
    }
  DrawTrackedOutline(raster, GetParam().box);
  DrawTrackedOutline(engine, GetParam().box);
  int worst = 0, differing = 0, red = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const TRGB a = raster.GetPixelRGB(x, y), b = engine.GetPixelRGB(x, y);
      // The worst of the three channels stands for the pixel, so an error in one channel is not
      // averaged away.
      const int difference = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      worst = std::max(worst, difference);
      differing += difference > 24;
      // Red is counted in the engine's picture, the reference that the bound on differing pixels
      // is scaled by.
      red += b.r > 200 && b.g < 60;
    }
  EXPECT_GT(red, 20) << "the engine drew the outline";
  // Edge pixels may differ a little: the two measure coverage differently.
  // Half a pixel off already breaks both bounds.
  EXPECT_LE(worst, 64);
  // One differing pixel is allowed per 50 red ones: 400 red pixels allow 8. The division is an
  // integer one, so an outline of fewer than 50 red pixels allows none.
  EXPECT_LE(differing, red / 50) << "worst " << worst;
}

// The cases cover what could set the two apart: turns either way, a centre between pixels, a box
// so small that its edges merge under the pen, and one clipped by the top and right of the frame.
const TLookCase kLooks[] = {
    {"Upright", {80, 60, 61, 41, 0}},
    {"Turned30", {80, 60, 61, 41, 30}},
    {"Turned45FractionalCentre", {80.4f, 59.7f, 50, 50, 45}},
    {"TurnedBackwards", {81, 61, 70, 30, -112.5f}},
    {"SmallerThanThePen", {80, 60, 5, 3, 20}},
    {"ReachingOutOfTheFrame", {150, 5, 60, 40, 15}},
};

INSTANTIATE_TEST_SUITE_P(Boxes, OutlineLookTest, ::testing::ValuesIn(kLooks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rastova
