#pragma once
// The multi-scale cascade search of the objects finder: OpenCV's
// detectMultiScale (the same scales, windows and grouping of neighbours, so
// the same rectangles), with the windows tested by our own vector code where
// the cascade is a Haar cascade of single-split trees, such as the
// frontal-face ones, and the processor has AVX2 (see SimdLevel.h); by
// OpenCV's own search elsewhere.

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "plugins/kxvision/HaarStages.h"
#include "plugins/kxvision/HaarWindows.h"

namespace kxvision {

struct TCascadeSearch {
  double scaleStep = 1.1;  // between one window size and the next
  int minNeighbours = 3;   // raw hits a found object needs besides its own; 0: every raw hit
  cv::Size smallest;       // smallest window searched; empty: the cascade's own
};

class TCascade {
public:
  // The cascade below `root` (a cascade text's first node); false when
  // OpenCV cannot read one there.
  bool Read(const cv::FileNode& root);
  // A cascade file; false when it holds none OpenCV can read.
  bool Load(const std::string& path);

  // Objects in the 8-bit gray picture `gray`, each inside it.
  std::vector<cv::Rect> Search(const cv::Mat& gray, const TCascadeSearch& search);

  // Whether Search tests the windows with our own code.
  bool OwnWindowTest() const;

private:
  // Every window that passes all stages, ungrouped.
  std::vector<cv::Rect> RawHits(const cv::Mat& gray, const TCascadeSearch& search);

  cv::CascadeClassifier opencv_;
  std::optional<THaarStages> stages_;
  std::vector<THaarLayer> layers_;  // kept from one search to the next for their memory
};

}  // namespace kxvision
