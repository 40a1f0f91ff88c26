/*
 * Turns, scales and shifts patch positions onto the frame. ToFrame takes offsets already measured
 * from the object's centre, while PatchToFrame takes raw patch pixels and so also has to remove
 * the border and the centre cell's position. FrameBounds widens the turned rectangle to whole
 * pixels.
 */
#include "plugins/kxvision/Placement.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/types.hpp>

namespace kxvision {

cv::Point2f TPlacement::ToFrame(cv::Point2f offset) const {
  const float radians = angle * static_cast<float>(CV_PI / 180);
  const float c = std::cos(radians) * scale, s = std::sin(radians) * scale;
  return {centre.x + c * offset.x - s * offset.y, centre.y + s * offset.x + c * offset.y};
}

cv::Matx23d TPlacement::PatchToFrame(cv::Point centreCell, int cell) const {
  const double radians = angle * CV_PI / 180;
  const double c = std::cos(radians) * scale, s = std::sin(radians) * scale;
  // Patch pixel p lies (p - border - middle of the centre cell) from the
  // object's centre; frame pixel centres sit half a pixel in from the edges.
  const double ox = 1 + centreCell.x * cell + (cell - 1) / 2.0;
  // With 8-pixel cells, centre cell 2 gives 1 + 16 + 3.5 = 20.5, midway between patch pixels 20
  // and 21.
  const double oy = 1 + centreCell.y * cell + (cell - 1) / 2.0;
  const double tx = centre.x - 0.5 - c * ox + s * oy;
  const double ty = centre.y - 0.5 - s * ox - c * oy;
  return {c, -s, tx, s, c, ty};
}

cv::Rect TPlacement::FrameBounds(cv::Size2f size) const {
  cv::Point2f corners[4];
  cv::RotatedRect(centre, size * scale, angle).points(corners);
  float left = corners[0].x, right = left, top = corners[0].y, bottom = top;
  for (const cv::Point2f& corner : corners) {
    left = std::min(left, corner.x), right = std::max(right, corner.x);
    top = std::min(top, corner.y), bottom = std::max(bottom, corner.y);
  }
  // Corners from 2.3 to 5.0 give x = 2 and width 4: an edge on a whole number still takes in the
  // pixel that starts there.
  const int x = cvFloor(left), y = cvFloor(top);
  return {x, y, cvFloor(right) - x + 1, cvFloor(bottom) - y + 1};
}

}  // namespace kxvision
