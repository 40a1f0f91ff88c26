#pragma once
// Boxes as the application draws them, and how much two boxes overlap.

#include <array>

#include <opencv2/core/types.hpp>

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova::test {

// Corners of a rotated box the way the application draws it: move to the
// centre, rotate clockwise on screen (rows grow downwards) by the angle in
// degrees, and take the rectangle of half sizes.
std::array<cv::Point2f, 4> Corners(const TKXVisionRotatedRect& box);

// Intersection over union of two rotated boxes; 0 when either is empty.
double Overlap(const TKXVisionRotatedRect& a, const TKXVisionRotatedRect& b);

// The axis-parallel box around a rotated one.
TKXVisionRotatedRect AxisParallel(const TKXVisionRotatedRect& box);

TKXVisionRotatedRect FromRect(const cv::Rect2d& rect);

}  // namespace rastova::test
