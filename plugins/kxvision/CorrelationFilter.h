#pragma once
// A discriminative correlation filter over multi-channel cell features,
// learnt online in the Fourier domain: the filter that answers the learnt
// appearance with a sharp peak at the patch's centre and little elsewhere,
// solved per frequency with one shared denominator over the channels. Its
// response to a new patch peaks where the object has moved to.

#include <vector>

#include <opencv2/core/hal/hal.hpp>
#include <opencv2/core/mat.hpp>

namespace kxvision {

class TCorrelationFilter {
public:
  // Starts a filter for patches of `cells`; `sharpness` is the standard
  // deviation of the wanted peak, in cells.
  void Reset(cv::Size cells, double sharpness);

  // Blends the filter learnt from `features` into the model at `rate`
  // (1 replaces it). The features are windowed in place.
  void Learn(std::vector<cv::Mat>& features, double rate);

  // The response to `features` (windowed in place), of the cells' size: a
  // peak at (x, y) says the object moved from the centre to there.
  const cv::Mat& Respond(std::vector<cv::Mat>& features);

  bool Empty() const { return numerators_.empty(); }
  cv::Size Cells() const { return cells_; }
  // The cell the response places an unmoved object on.
  cv::Point2f Centre() const;

private:
  // Windows `features` in place and takes their packed spectra.
  void Transform(std::vector<cv::Mat>& features);

  cv::Size cells_;
  cv::Mat window_;
  cv::Ptr<cv::hal::DFT2D> forward_, inverse_;  // planned for `cells_`
  cv::Mat wanted_;  // spectrum of the wanted response
  std::vector<cv::Mat> numerators_;
  cv::Mat denominator_;
  cv::Mat reciprocal_;  // of the denominator, per packed element
  // Reused from call to call.
  std::vector<cv::Mat> spectra_;
  cv::Mat energy_, sum_, product_, response_;
};

}  // namespace kxvision
