// The frame pixels a placed rectangle reaches into, against OpenCV's
// bounding rectangle of its corners, for upright, turned and fractional
// placements, and ones partly off the frame.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/Placement.h"

namespace kxvision {
namespace {

struct TBoundsCase {
  const char* name;
  TPlacement placement;
  cv::Size2f size;
};

class PlacementBoundsTest : public ::testing::TestWithParam<TBoundsCase> {};

TEST_P(PlacementBoundsTest, AreOpenCvsBoundingRectangleOfTheCorners) {
  const TBoundsCase& c = GetParam();
  cv::Point2f corners[4];
  cv::RotatedRect(c.placement.centre, c.size * c.placement.scale, c.placement.angle).points(corners);
  EXPECT_EQ(c.placement.FrameBounds(c.size), cv::boundingRect(std::vector<cv::Point2f>(corners, corners + 4)));
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PlacementBoundsTest,
    ::testing::Values(TBoundsCase{"upright_on_whole_pixels", {{100, 80}, 1, 0}, {40, 30}},
                      TBoundsCase{"upright_fractional", {{100.3f, 80.7f}, 1.37f, 0}, {41, 29}},
                      TBoundsCase{"turned", {{64.5f, 48.25f}, 0.8f, 23}, {154, 118}},
                      TBoundsCase{"turned_back", {{64.5f, 48.25f}, 2.1f, -71}, {154, 118}},
                      TBoundsCase{"off_the_top_left", {{-3.6f, 2.2f}, 1, 45}, {30, 30}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxvision
