#pragma once
// Where the tracker's patch lies on the frame: the object's centre, how many
// frame pixels one patch pixel spans, and the turn of the patch (degrees,
// clockwise on screen, as the reported rectangle's angle). The patch is
// laid so that the object's centre falls on the middle of one cell.

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace kxvision {

struct TPlacement {
  cv::Point2f centre;  // frame coordinates, pixel edges on whole numbers
  float scale = 1;
  float angle = 0;

  // The frame point of a point given relative to the object's centre in
  // patch pixels.
  cv::Point2f ToFrame(cv::Point2f offset) const;
  // The map from patch pixels (a one-pixel border first, then `cells` of
  // `cell` pixels, then another pixel) to frame pixels, as
  // cv::warpAffine's inverse map wants it. The object's centre lies in
  // the middle of cell `centreCell`.
  cv::Matx23d PatchToFrame(cv::Point centreCell, int cell) const;
  // The frame pixels that a rectangle of `size` patch pixels centred here
  // reaches into: the bounding rectangle of its corners, as
  // cv::boundingRect gives it, found without a list of points.
  cv::Rect FrameBounds(cv::Size2f size) const;
};

}  // namespace kxvision
