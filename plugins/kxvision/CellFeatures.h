#pragma once
// What the appearance model sees of a patch, cell by cell: how strongly the
// brightness changes along each of nine orientations (a gradient histogram,
// normalised against the cell's neighbourhood so that it holds under a
// change of lighting), the cell's mean brightness, and its mean colour
// likelihood, which ties the colour model into the appearance model.

#include <vector>

#include <opencv2/core/mat.hpp>

#include "plugins/kxvision/SimdLevel.h"

namespace kxvision::cell_features {

// Pixels a cell spans in each direction.
constexpr int kCell = 4;
constexpr int kOrientations = 9;
constexpr int kChannels = kOrientations + 2;

// Extracts the features; keeps its working images from call to call, so
// that patches of one size cost no allocation.
class TExtractor {
public:
  // Extracts with the widest path `level` and the processor allow; every
  // path gives the same bytes.
  explicit TExtractor(TSimdLevel level = SimdLevel());

  // The features of a patch of `cells` cells. `brightness` and `likelihood`
  // are 8-bit single-channel images of cells * kCell pixels plus one pixel
  // of border on each side (the gradient needs the neighbours). `channels`
  // gets kChannels 32-bit float maps of `cells`' size; their storage is
  // reused too.
  void Extract(const cv::Mat& brightness, const cv::Mat& likelihood, cv::Size cells, std::vector<cv::Mat>& channels);

private:
  void Histograms(const cv::Mat& brightness, cv::Size cells, std::vector<cv::Mat>& channels);
  void Normalise(cv::Size cells, std::vector<cv::Mat>& channels);
  void NeighbourhoodMeans(const cv::Mat& values, cv::Mat& means);
  void CellMeans(const cv::Mat& image, cv::Size cells, cv::Mat& means);

  bool avx2_;
  cv::Mat dx_, dy_, magnitude_, angle_;
  std::vector<int> rowSums_;
  cv::Mat energy_, rowTriples_, neighbourhood_;
};

}  // namespace kxvision::cell_features
