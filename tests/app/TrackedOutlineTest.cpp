// Which tracked rectangles count as found, which are drawn, and the corners
// of the outline.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "uTrackedOutline.h"

namespace rastova::test {
namespace {

// Comparisons with NaN are false, so a check written as "reject if width <= 0" would let it
// through; the cases below pin that down.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct TOutlineCase {
  const char* name;
  TKXVisionRotatedRect r;  // centre x, y, width, height, angle
  bool hasArea;
  bool drawable;  // in a 640 x 480 frame
};

class TrackedOutlineTest : public ::testing::TestWithParam<TOutlineCase> {};

TEST_P(TrackedOutlineTest, FoundAndDrawnOnlyWhenItMeansSomething) {
  const TOutlineCase& c = GetParam();
  EXPECT_EQ(HasArea(c.r), c.hasArea);
  // IsDrawable is asked only about rectangles with an area, so a row with hasArea false must have
  // drawable false too.
  EXPECT_EQ(HasArea(c.r) && IsDrawable(c.r, 640, 480), c.drawable);
}

// A size of 3e9 exceeds the largest 32-bit int, 2147483647. CentreJustOutside spans x -120 to -80
// and y 480 to 520, wholly outside the frame, and still counts as drawable: the limit is not the
// frame's edge. Case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackedOutlineTest,
    ::testing::Values(TOutlineCase{"Ordinary", {320, 240, 9.8f, 5.0f, 30}, true, true},
                      TOutlineCase{"NoWidth", {320, 240, 0.0f, 5.0f, 0}, false, false},
                      TOutlineCase{"NegativeHeight", {320, 240, 5.0f, -1.0f, 0}, false, false},
                      TOutlineCase{"WidthNotANumber", {320, 240, kNaN, 5.0f, 0}, false, false},
                      TOutlineCase{"CentreNotANumber", {kNaN, 240, 10, 10, 0}, true, false},
                      TOutlineCase{"AngleInfinite", {320, 240, 10, 10, kInfinity}, true, false},
                      TOutlineCase{"HugeSize", {320, 240, 3e9f, 10, 0}, true, false},
                      TOutlineCase{"CentreFarOutside", {1e7f, 240, 10, 10, 0}, true, false},
                      TOutlineCase{"CentreJustOutside", {-100, 500, 40, 40, 0}, true, true}),
    [](const ::testing::TestParamInfo<TOutlineCase>& info) { return info.param.name; });

// 9.8 / 2 = 4.9 gives 4 and 5.0 / 2 = 2.5 gives 2; 1.9 and 0.5 both end at 0, so a rectangle with
// an area can have a zero half size.
TEST(TrackedOutlineHalfSizeTest, HalvesAreTruncatedTowardZero) {
  const TOutlineHalfSize half = OutlineHalfSize({100, 100, 9.8f, 5.0f, 0});
  EXPECT_EQ(half.width, 4);
  EXPECT_EQ(half.height, 2);
  const TOutlineHalfSize small = OutlineHalfSize({100, 100, 1.9f, 0.5f, 0});
  EXPECT_EQ(small.width, 0);
  EXPECT_EQ(small.height, 0);
}

}  // namespace
}  // namespace rastova::test
