#pragma once
// The tracker's colour space: 8-bit HSV with hue 0..179, the very values of
// OpenCV's COLOR_BGR2HSV, computed 64 pixels at a time where the processor
// has AVX-512 byte permutes, 32 at a time with AVX2 and 16 with SSE4.1
// (OpenCV's own conversion, used below that, is the slowest step of a
// tracked frame).

#include <opencv2/core.hpp>

namespace kxvision {

// `samples` in the tracker's colour space; 3 or 4 channels in blue, green,
// red order (a fourth is ignored). The second form writes into `hsv`,
// reusing its buffer when it has the size already.
cv::Mat ToTrackerSpace(const cv::Mat& samples);
void ToTrackerSpace(const cv::Mat& samples, cv::Mat& hsv);

}  // namespace kxvision
