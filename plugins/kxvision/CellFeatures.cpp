#include "plugins/kxvision/CellFeatures.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kxvision::cell_features {
namespace {

// A neighbourhood's gradient energy below this counts as flat: its cells
// keep small values instead of amplified noise.
constexpr float kFlatEnergy = 4.0f;
// A normalised orientation strength is cut here, so that one strong edge
// does not outweigh the rest of the cell.
constexpr float kStrengthCap = 0.4f;

// Gradient strength per cell and orientation, the orientation split
// linearly between its two nearest of kOrientations bins (half turn).
void Histograms(const cv::Mat& brightness, cv::Size cells, std::vector<cv::Mat>& channels) {
  const int width = cells.width * kCell, height = cells.height * kCell;
  cv::Mat dx(height, width, CV_32F), dy(height, width, CV_32F);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* above = brightness.ptr(y);
    const std::uint8_t* row = brightness.ptr(y + 1);
    const std::uint8_t* below = brightness.ptr(y + 2);
    float* gx = dx.ptr<float>(y);
    float* gy = dy.ptr<float>(y);
    for (int x = 0; x < width; ++x) {
      gx[x] = static_cast<float>(row[x + 2] - row[x]);
      gy[x] = static_cast<float>(below[x + 1] - above[x + 1]);
    }
  }
  cv::Mat magnitude, angle;
  cv::cartToPolar(dx, dy, magnitude, angle);  // angle in radians, 0..2 pi
  for (int c = 0; c < kOrientations; ++c) channels[c].setTo(0);
  constexpr float kBinsPerRadian = kOrientations / static_cast<float>(CV_PI);
  for (int y = 0; y < height; ++y) {
    const float* strength = magnitude.ptr<float>(y);
    const float* direction = angle.ptr<float>(y);
    const int cellY = y / kCell;
    for (int x = 0; x < width; ++x) {
      float position = direction[x] * kBinsPerRadian;
      if (position >= kOrientations) position -= kOrientations;  // a half turn is the same orientation
      const int lower = static_cast<int>(position);
      const float upperShare = position - lower;
      const int upper = lower + 1 == kOrientations ? 0 : lower + 1;
      const int cellX = x / kCell;
      channels[lower].ptr<float>(cellY)[cellX] += strength[x] * (1 - upperShare);
      channels[upper].ptr<float>(cellY)[cellX] += strength[x] * upperShare;
    }
  }
}

// Each cell divided by the gradient energy of its 3 x 3 neighbourhood.
void Normalise(cv::Size cells, std::vector<cv::Mat>& channels) {
  cv::Mat energy = cv::Mat::zeros(cells, CV_32F);
  for (int c = 0; c < kOrientations; ++c) cv::accumulateSquare(channels[c], energy);
  cv::Mat neighbourhood;
  cv::boxFilter(energy, neighbourhood, CV_32F, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
  cv::Mat scale;
  cv::sqrt(neighbourhood + kFlatEnergy * kCell * kCell, scale);
  for (int c = 0; c < kOrientations; ++c) {
    cv::divide(channels[c], scale, channels[c]);
    cv::min(channels[c], kStrengthCap, channels[c]);
  }
}

// The mean of an 8-bit image's inner part per cell, centred on 0.
void CellMeans(const cv::Mat& image, cv::Size cells, cv::Mat& means) {
  const cv::Mat inner = image(cv::Rect(1, 1, cells.width * kCell, cells.height * kCell));
  cv::Mat shrunk;
  cv::resize(inner, shrunk, cells, 0, 0, cv::INTER_AREA);
  shrunk.convertTo(means, CV_32F, 1.0 / 255, -0.5);
}

}  // namespace

void Extract(const cv::Mat& brightness, const cv::Mat& likelihood, cv::Size cells, std::vector<cv::Mat>& channels) {
  channels.resize(kChannels);
  for (cv::Mat& channel : channels) channel.create(cells, CV_32F);
  Histograms(brightness, cells, channels);
  Normalise(cells, channels);
  CellMeans(brightness, cells, channels[kOrientations]);
  CellMeans(likelihood, cells, channels[kOrientations + 1]);
}

}  // namespace kxvision::cell_features
