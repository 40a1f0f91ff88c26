#pragma once
// The multi-scale cascade search of the objects finder: the answer of
// OpenCV's detectMultiScale (same scales, same grouping of neighbours) in
// well under half its time.

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace kxvision {

struct TCascadeSearch {
  double scaleStep = 1.1;  // between one window size and the next
  int minNeighbours = 3;   // raw hits a found object needs besides its own
  cv::Size smallest;       // smallest window searched; empty: the cascade's own
};

// Objects `cascade` finds in the 8-bit gray picture `gray`, each inside it.
std::vector<cv::Rect> SearchCascade(cv::CascadeClassifier& cascade, const cv::Mat& gray, const TCascadeSearch& search);

}  // namespace kxvision
