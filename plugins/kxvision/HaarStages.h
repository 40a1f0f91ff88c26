#pragma once
// A Haar cascade of single-split trees (OpenCV's stump-based boosted
// cascades, the frontal-face ones among them) as plain tables, read from
// the cascade's text with the same numbers OpenCV reads, so that our own
// search decides every window as OpenCV decides it.

#include <array>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace kxvision {

struct THaarRect {
  cv::Rect rect;  // in the cascade's window
  float weight = 0;
};

// A feature: the weighted sum of two or three rectangles' pixels. A third
// rectangle counts only with a positive weight, as in OpenCV.
struct THaarFeature {
  std::array<THaarRect, 3> rects{};
  int count = 0;  // rectangles that count
};

// One tree: the feature's value against the threshold picks a leaf.
struct THaarStump {
  int feature = 0;
  float threshold = 0;
  float left = 0;   // value below the threshold
  float right = 0;  // value at or above it
};

struct THaarStage {
  int first = 0;  // index of its first stump
  int count = 0;
  float threshold = 0;  // the leaves' sum a window needs to pass
};

struct THaarStages {
  cv::Size window;
  std::vector<THaarStage> stages;
  std::vector<THaarStump> stumps;
  std::vector<THaarFeature> features;
};

// The cascade below `root` (the text's first node), or none when it is not
// a Haar cascade of single-split trees over upright rectangles that our
// search can run; OpenCV then searches alone.
std::optional<THaarStages> ReadHaarStages(const cv::FileNode& root);

}  // namespace kxvision
