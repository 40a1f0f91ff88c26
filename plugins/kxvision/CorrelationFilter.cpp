#include "plugins/kxvision/CorrelationFilter.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>
#include <opencv2/imgproc.hpp>

namespace kxvision {
namespace {

// Keeps the division tame at frequencies the features hardly carry.
constexpr float kRegularisation = 1e-3f;

// The spectra are kept packed (OpenCV's CCS layout: a real image's spectrum
// in an image of its own size, half the work of the full complex one). In
// it, the first column, and the last when the width is even, hold real and
// imaginary parts one above the other; the other columns hold them side by
// side. `per` gets, for every element of the packed real-valued spectrum
// `energy`, 1 / (the real part of the complex value it belongs to +
// regularisation): a packed spectrum multiplied by it element by element
// has each complex value divided by that real.
void ReciprocalPerElement(const cv::Mat& energy, cv::Mat& per) {
  per.create(energy.size(), CV_32F);
  const int rows = energy.rows, cols = energy.cols;
  const auto reciprocal = [](float value) { return 1.0f / (value + kRegularisation); };
  const auto stackedColumn = [&](int x) {
    per.at<float>(0, x) = reciprocal(energy.at<float>(0, x));
    int y = 1;
    for (; y + 1 < rows; y += 2) per.at<float>(y, x) = per.at<float>(y + 1, x) = reciprocal(energy.at<float>(y, x));
    if (y < rows) per.at<float>(y, x) = reciprocal(energy.at<float>(y, x));
  };
  stackedColumn(0);
  const int pairedEnd = cols % 2 == 0 ? cols - 1 : cols;
  if (pairedEnd < cols) stackedColumn(cols - 1);
  for (int y = 0; y < rows; ++y) {
    const float* value = energy.ptr<float>(y);
    float* out = per.ptr<float>(y);
    for (int x = 1; x + 1 < pairedEnd; x += 2) out[x] = out[x + 1] = reciprocal(value[x]);
  }
}

}  // namespace

void TCorrelationFilter::Reset(cv::Size cells, double sharpness) {
  cells_ = cells;
  // The Hann window is zero on its first row and column; a window one cell
  // larger each way, cropped, keeps every cell in play.
  cv::Mat wider;
  cv::createHanningWindow(wider, cells + cv::Size(2, 2), CV_32F);
  window_ = wider(cv::Rect(1, 1, cells.width, cells.height)).clone();
  const cv::Point2f centre = Centre();
  cv::Mat wanted(cells, CV_32F);
  for (int y = 0; y < cells.height; ++y)
    for (int x = 0; x < cells.width; ++x) {
      const double dx = x - centre.x, dy = y - centre.y;
      wanted.at<float>(y, x) = static_cast<float>(std::exp(-(dx * dx + dy * dy) / (2 * sharpness * sharpness)));
    }
  cv::dft(wanted, wanted_);
  // The transforms are planned once for the patch size: planning them on
  // every call costs as much as a small transform and a dozen allocations.
  forward_ = cv::hal::DFT2D::create(cells.width, cells.height, CV_32F, 1, 1, 0);
  inverse_ = cv::hal::DFT2D::create(cells.width, cells.height, CV_32F, 1, 1, CV_HAL_DFT_INVERSE | CV_HAL_DFT_SCALE);
  numerators_.clear();
  denominator_.release();
}

cv::Point2f TCorrelationFilter::Centre() const {
  return {static_cast<float>(cells_.width / 2), static_cast<float>(cells_.height / 2)};
}

void TCorrelationFilter::Transform(std::vector<cv::Mat>& features) {
  spectra_.resize(features.size());
  for (std::size_t c = 0; c < features.size(); ++c) {
    cv::multiply(features[c], window_, features[c]);
    spectra_[c].create(cells_, CV_32F);
    forward_->apply(features[c].data, features[c].step, spectra_[c].data, spectra_[c].step);
  }
}

void TCorrelationFilter::Learn(std::vector<cv::Mat>& features, double rate) {
  Transform(features);
  const bool first = numerators_.size() != features.size();
  if (first) {
    numerators_.assign(features.size(), cv::Mat());
    rate = 1;
  }
  for (std::size_t c = 0; c < features.size(); ++c) {
    cv::mulSpectrums(spectra_[c], wanted_, product_, 0, true);
    if (first) product_.copyTo(numerators_[c]);
    else cv::addWeighted(numerators_[c], 1 - rate, product_, rate, 0, numerators_[c]);
    cv::mulSpectrums(spectra_[c], spectra_[c], c == 0 ? energy_ : product_, 0, true);
    if (c > 0) energy_ += product_;
  }
  if (first) energy_.copyTo(denominator_);
  else cv::addWeighted(denominator_, 1 - rate, energy_, rate, 0, denominator_);
  ReciprocalPerElement(denominator_, reciprocal_);
}

const cv::Mat& TCorrelationFilter::Respond(std::vector<cv::Mat>& features) {
  Transform(features);
  // Summed into the first channel's product: clearing a matrix to zero
  // costs OpenCV an allocation.
  for (std::size_t c = 0; c < features.size(); ++c) {
    cv::mulSpectrums(spectra_[c], numerators_[c], c == 0 ? sum_ : product_, 0, true);
    if (c > 0) sum_ += product_;
  }
  cv::multiply(sum_, reciprocal_, sum_);
  response_.create(cells_, CV_32F);
  inverse_->apply(sum_.data, sum_.step, response_.data, response_.step);
  return response_;
}

}  // namespace kxvision
