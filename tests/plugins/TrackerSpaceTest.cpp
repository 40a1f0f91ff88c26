// The tracker's colour space against OpenCV's BGR-to-HSV conversion, for
// every colour, through the vector loop and through the row tail alone.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/TrackerSpace.h"

namespace kxvision {
namespace {

// Every 24-bit colour once, `width` pixels a row (the last row padded).
cv::Mat EveryColour(int width) {
  constexpr int kColours = 1 << 24;
  cv::Mat bgr((kColours + width - 1) / width, width, CV_8UC3, cv::Scalar::all(0));
  for (int i = 0; i < kColours; ++i) {
    std::uint8_t* pixel = bgr.ptr(i / width) + 3 * (i % width);
    pixel[0] = std::uint8_t(i), pixel[1] = std::uint8_t(i >> 8), pixel[2] = std::uint8_t(i >> 16);
  }
  return bgr;
}

cv::Mat OpenCvHsv(const cv::Mat& bgr) {
  cv::Mat hsv;
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  return hsv;
}

// Rows of 4096 fill whole vector steps at every level (16, 32 or 64
// pixels); rows of 63 and 100 end in pixels past the last step, and at the
// widest step rows of 63 have only those.
class TrackerSpaceTest : public ::testing::TestWithParam<int> {};

TEST_P(TrackerSpaceTest, EveryColourConvertsAsOpenCvConvertsIt) {
  const cv::Mat bgr = EveryColour(GetParam());
  const cv::Mat ours = ToTrackerSpace(bgr), theirs = OpenCvHsv(bgr);
  ASSERT_EQ(ours.type(), CV_8UC3);
  ASSERT_EQ(ours.size(), bgr.size());
  cv::Mat differs;
  cv::compare(ours.reshape(1), theirs.reshape(1), differs, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differs), 0);
}

INSTANTIATE_TEST_SUITE_P(RowWidths, TrackerSpaceTest, ::testing::Values(4096, 63, 100));

TEST(TrackerSpace, RowsOfAnImageInsideALargerOneConvertAlone) {
  const cv::Mat whole = EveryColour(300);
  const cv::Mat inside = whole(cv::Rect(7, 11, 201, 40));
  ASSERT_FALSE(inside.isContinuous());
  const cv::Mat ours = ToTrackerSpace(inside);
  cv::Mat differs;
  cv::compare(ours.reshape(1), OpenCvHsv(inside).reshape(1), differs, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differs), 0);
}

TEST(TrackerSpace, FourChannelsConvertAsTheirFirstThree) {
  const cv::Mat bgr = EveryColour(256)(cv::Rect(0, 0, 256, 64)).clone();
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  cv::Mat differs;
  cv::compare(ToTrackerSpace(bgra).reshape(1), OpenCvHsv(bgr).reshape(1), differs, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(differs), 0);
}

}  // namespace
}  // namespace kxvision
