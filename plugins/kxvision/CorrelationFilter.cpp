#include "plugins/kxvision/CorrelationFilter.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kxvision {
namespace {

// Keeps the division tame at frequencies the features hardly carry.
constexpr float kRegularisation = 1e-3f;

// Multiplies each complex element of `spectrum` by 1 / (real part of
// `denominator` + regularisation).
void DivideByReal(cv::Mat& spectrum, const cv::Mat& denominator) {
  for (int y = 0; y < spectrum.rows; ++y) {
    cv::Vec2f* value = spectrum.ptr<cv::Vec2f>(y);
    const cv::Vec2f* by = denominator.ptr<cv::Vec2f>(y);
    for (int x = 0; x < spectrum.cols; ++x) value[x] *= 1.0f / (by[x][0] + kRegularisation);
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
  cv::dft(wanted, wanted_, cv::DFT_COMPLEX_OUTPUT);
  numerators_.clear();
  denominator_.release();
}

cv::Point2f TCorrelationFilter::Centre() const {
  return {static_cast<float>(cells_.width / 2), static_cast<float>(cells_.height / 2)};
}

void TCorrelationFilter::Window(std::vector<cv::Mat>& features) {
  for (cv::Mat& channel : features) cv::multiply(channel, window_, channel);
}

void TCorrelationFilter::Transform(const std::vector<cv::Mat>& features) {
  spectra_.resize(features.size());
  for (std::size_t c = 0; c < features.size(); ++c) cv::dft(features[c], spectra_[c], cv::DFT_COMPLEX_OUTPUT);
}

void TCorrelationFilter::Learn(std::vector<cv::Mat>& features, double rate) {
  Window(features);
  Transform(features);
  const bool first = numerators_.size() != features.size();
  if (first) {
    numerators_.assign(features.size(), cv::Mat());
    rate = 1;
  }
  cv::Mat energy = cv::Mat::zeros(cells_, CV_32FC2);
  for (std::size_t c = 0; c < features.size(); ++c) {
    cv::mulSpectrums(spectra_[c], wanted_, product_, 0, true);
    if (first) numerators_[c] = product_.clone();
    else cv::addWeighted(numerators_[c], 1 - rate, product_, rate, 0, numerators_[c]);
    cv::mulSpectrums(spectra_[c], spectra_[c], product_, 0, true);
    energy += product_;
  }
  if (first) denominator_ = energy;
  else cv::addWeighted(denominator_, 1 - rate, energy, rate, 0, denominator_);
}

const cv::Mat& TCorrelationFilter::Respond(std::vector<cv::Mat>& features) {
  Window(features);
  Transform(features);
  sum_ = cv::Mat::zeros(cells_, CV_32FC2);
  for (std::size_t c = 0; c < features.size(); ++c) {
    cv::mulSpectrums(spectra_[c], numerators_[c], product_, 0, true);
    sum_ += product_;
  }
  DivideByReal(sum_, denominator_);
  cv::idft(sum_, response_, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
  return response_;
}

}  // namespace kxvision
