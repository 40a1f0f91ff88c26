#include "plugins/kxvision/CellFeatures.h"

#include <algorithm>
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

}  // namespace

// Gradient strength per cell and orientation, the orientation split
// linearly between its two nearest of kOrientations bins (half turn).
void TExtractor::Histograms(const cv::Mat& brightness, cv::Size cells, std::vector<cv::Mat>& channels) {
  const int width = cells.width * kCell, height = cells.height * kCell;
  dx_.create(height, width, CV_32F);
  dy_.create(height, width, CV_32F);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* above = brightness.ptr(y);
    const std::uint8_t* row = brightness.ptr(y + 1);
    const std::uint8_t* below = brightness.ptr(y + 2);
    float* gx = dx_.ptr<float>(y);
    float* gy = dy_.ptr<float>(y);
    for (int x = 0; x < width; ++x) {
      gx[x] = static_cast<float>(row[x + 2] - row[x]);
      gy[x] = static_cast<float>(below[x + 1] - above[x + 1]);
    }
  }
  cv::cartToPolar(dx_, dy_, magnitude_, angle_);  // angle in radians, 0..2 pi
  constexpr float kBinsPerRadian = kOrientations / static_cast<float>(CV_PI);
  // One row of cells is summed in a flat array (cell by cell, bins side by
  // side), then handed out to the channels.
  rowHistograms_.resize(static_cast<std::size_t>(cells.width) * kOrientations);
  for (int cellY = 0; cellY < cells.height; ++cellY) {
    std::fill(rowHistograms_.begin(), rowHistograms_.end(), 0.0f);
    for (int y = cellY * kCell; y < (cellY + 1) * kCell; ++y) {
      const float* strength = magnitude_.ptr<float>(y);
      const float* direction = angle_.ptr<float>(y);
      for (int x = 0; x < width; ++x) {
        float position = direction[x] * kBinsPerRadian;
        if (position >= kOrientations) position -= kOrientations;  // a half turn is the same orientation
        const int lower = static_cast<int>(position);
        const float upperShare = position - lower;
        const int upper = lower + 1 == kOrientations ? 0 : lower + 1;
        float* cell = rowHistograms_.data() + (x / kCell) * kOrientations;
        cell[lower] += strength[x] * (1 - upperShare);
        cell[upper] += strength[x] * upperShare;
      }
    }
    for (int c = 0; c < kOrientations; ++c) {
      float* out = channels[c].ptr<float>(cellY);
      for (int x = 0; x < cells.width; ++x) out[x] = rowHistograms_[x * kOrientations + c];
    }
  }
}

// The mean of each value's 3 x 3 neighbourhood, the edge values repeated
// beyond the edges: rows of three summed first, then three of those.
void TExtractor::NeighbourhoodMeans(const cv::Mat& values, cv::Mat& means) {
  const int width = values.cols, height = values.rows;
  rowTriples_.create(values.size(), CV_32F);
  for (int y = 0; y < height; ++y) {
    const float* value = values.ptr<float>(y);
    float* triple = rowTriples_.ptr<float>(y);
    for (int x = 0; x < width; ++x) triple[x] = value[std::max(x - 1, 0)] + value[x] + value[std::min(x + 1, width - 1)];
  }
  means.create(values.size(), CV_32F);
  for (int y = 0; y < height; ++y) {
    const float* above = rowTriples_.ptr<float>(std::max(y - 1, 0));
    const float* row = rowTriples_.ptr<float>(y);
    const float* below = rowTriples_.ptr<float>(std::min(y + 1, height - 1));
    float* mean = means.ptr<float>(y);
    for (int x = 0; x < width; ++x) mean[x] = (above[x] + row[x] + below[x]) * (1.0f / 9);
  }
}

// Each cell divided by the gradient energy of its 3 x 3 neighbourhood (the
// edge cells repeated beyond the edges).
void TExtractor::Normalise(cv::Size cells, std::vector<cv::Mat>& channels) {
  energy_.create(cells, CV_32F);
  for (int y = 0; y < cells.height; ++y) {
    float* energy = energy_.ptr<float>(y);
    std::fill(energy, energy + cells.width, 0.0f);
    for (int c = 0; c < kOrientations; ++c) {
      const float* value = channels[c].ptr<float>(y);
      for (int x = 0; x < cells.width; ++x) energy[x] += value[x] * value[x];
    }
  }
  NeighbourhoodMeans(energy_, neighbourhood_);
  for (int y = 0; y < cells.height; ++y) {
    float* scale = neighbourhood_.ptr<float>(y);
    for (int x = 0; x < cells.width; ++x) scale[x] = 1.0f / std::sqrt(scale[x] + kFlatEnergy * kCell * kCell);
    for (int c = 0; c < kOrientations; ++c) {
      float* value = channels[c].ptr<float>(y);
      for (int x = 0; x < cells.width; ++x) value[x] = std::min(value[x] * scale[x], kStrengthCap);
    }
  }
}

// The mean of an 8-bit image's inner part per cell, to a whole brightness
// step, centred on 0.
void TExtractor::CellMeans(const cv::Mat& image, cv::Size cells, cv::Mat& means) {
  constexpr int kPixels = kCell * kCell;
  rowSums_.resize(static_cast<std::size_t>(cells.width));
  for (int y = 0; y < cells.height; ++y) {
    std::fill(rowSums_.begin(), rowSums_.end(), kPixels / 2);
    for (int row = 0; row < kCell; ++row) {
      const std::uint8_t* pixel = image.ptr(1 + y * kCell + row) + 1;
      for (int x = 0; x < cells.width; ++x, pixel += kCell) rowSums_[x] += pixel[0] + pixel[1] + pixel[2] + pixel[3];
    }
    float* out = means.ptr<float>(y);
    for (int x = 0; x < cells.width; ++x) out[x] = static_cast<float>(rowSums_[x] / kPixels) / 255.0f - 0.5f;
  }
}

void TExtractor::Extract(const cv::Mat& brightness, const cv::Mat& likelihood, cv::Size cells,
                         std::vector<cv::Mat>& channels) {
  channels.resize(kChannels);
  for (cv::Mat& channel : channels) channel.create(cells, CV_32F);
  Histograms(brightness, cells, channels);
  Normalise(cells, channels);
  CellMeans(brightness, cells, channels[kOrientations]);
  CellMeans(likelihood, cells, channels[kOrientations + 1]);
}

}  // namespace kxvision::cell_features
