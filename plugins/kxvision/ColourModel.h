#pragma once
// The tracker's colour model: how often each colour bin occurs on the
// object and in its surroundings, and from that, per bin, the likelihood
// that a pixel of that colour belongs to the object. Counts are spread over
// neighbouring hue and saturation bins, so that a slow drift of white
// balance or brightness moves a colour into a bin that already carries
// weight; the model follows slow change through its learning rate.

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "plugins/kxvision/ColourBins.h"
#include "plugins/kxvision/Placement.h"

namespace kxvision {

class TColourModel {
public:
  // Learns from `hsv` (the tracker's colour space): the object is the
  // rectangle of `objectSize` patch pixels at `placement`, its surroundings
  // the rest of the rectangle of `contextSize`. `rate` 1 starts afresh.
  void Learn(const cv::Mat& hsv, const TPlacement& placement, cv::Size2f objectSize, cv::Size2f contextSize,
             double rate);

  // The likelihood of every pixel of `hsv`, 0..255, into `likelihood`.
  void Likelihood(const cv::Mat& hsv, cv::Mat& likelihood);

  // How much more likely the object's own pixels score than its
  // surroundings', 0 (colour tells nothing) to 1.
  double Distinctness() const { return distinctness_; }

private:
  using THistogram = std::array<float, colour_bins::kBins>;

  void UpdateLikelihoods();

  THistogram object_{};
  THistogram surroundings_{};
  colour_bins::TBinValues likelihoods_{};
  double distinctness_ = 0;
  std::vector<std::uint8_t> bins_;  // a row's bins, kept for its memory
};

}  // namespace kxvision
