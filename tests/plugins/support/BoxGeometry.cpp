/*
 * Turns rotated boxes into corner points and derives the other measures from them. Both the
 * overlap and the upright enclosing box start from the same corner calculation, so a change to its
 * angle convention moves every result together. Nothing is kept between calls.
 */
#include "tests/plugins/support/BoxGeometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace rastova::test {

std::array<cv::Point2f, 4> Corners(const TKXVisionRotatedRect& box) {
  const double radians = box.angle * CV_PI / 180.0;
  const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
  const float hw = box.width / 2, hh = box.height / 2;
  std::array<cv::Point2f, 4> corners;
  const std::array<cv::Point2f, 4> local = {cv::Point2f(-hw, -hh), {hw, -hh}, {hw, hh}, {-hw, hh}};
  // With rows growing downwards this turns clockwise: at 90 degrees the local point (hw, 0) lands
  // at (0, hw), below the centre.
  for (std::size_t i = 0; i < 4; ++i)
    corners[i] = {box.centerX + local[i].x * c - local[i].y * s, box.centerY + local[i].x * s + local[i].y * c};
  return corners;
}

double Overlap(const TKXVisionRotatedRect& a, const TKXVisionRotatedRect& b) {
  const double areaA = double{a.width} * a.height, areaB = double{b.width} * b.height;
  // Leaving early for empty boxes also keeps the division below away from a zero union.
  if (areaA <= 0 || areaB <= 0) return 0;
  const auto ca = Corners(a), cb = Corners(b);
  std::vector<cv::Point2f> common;
  const double shared = cv::intersectConvexConvex(std::vector<cv::Point2f>(ca.begin(), ca.end()),
                                                  std::vector<cv::Point2f>(cb.begin(), cb.end()), common, true);
  // The shared area is counted in both boxes, so it is subtracted once. Two 10 x 10 boxes shifted
  // by 5 share 50, which gives 50 / 150, a third.
  return shared <= 0 ? 0 : shared / (areaA + areaB - shared);
}

TKXVisionRotatedRect AxisParallel(const TKXVisionRotatedRect& box) {
  const auto corners = Corners(box);
  float left = corners[0].x, right = left, top = corners[0].y, bottom = top;
  for (const cv::Point2f& p : corners) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  return {(left + right) / 2, (top + bottom) / 2, right - left, bottom - top, 0};
}

TKXVisionRotatedRect FromRect(const cv::Rect2d& rect) {
  return {static_cast<float>(rect.x + rect.width / 2), static_cast<float>(rect.y + rect.height / 2),
          static_cast<float>(rect.width), static_cast<float>(rect.height), 0};
}

}  // namespace rastova::test
