#include "plugins/kxvision/CellFeatures.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kxvision::cell_features {
namespace {

// A neighbourhood's gradient energy below this counts as flat: its cells
// keep small values instead of amplified noise.
constexpr float kFlatEnergy = 4.0f;
// A normalised orientation strength is cut here, so that one strong edge
// does not outweigh the rest of the cell.
constexpr float kStrengthCap = 0.4f;

constexpr float kBinsPerRadian = kOrientations / static_cast<float>(CV_PI);

// The gradient's strength and direction rows under one row of cells.
struct TCellRows {
  const float* strength[kCell];
  const float* direction[kCell];
};

// Where a direction falls among the bins: the lower bin, the upper one
// (round the half turn) and the upper one's share.
struct TBinSplit {
  int lower, upper;
  float upperShare;
};

inline TBinSplit SplitDirection(float direction) {
  const float position = direction * kBinsPerRadian;
  const int whole = static_cast<int>(position);
  // A half turn is the same orientation, and a full one (which rounding
  // may give) too. Remainders, not branches: half the directions fold.
  const int lower = whole % kOrientations;
  return {lower, (lower + 1) % kOrientations, position - static_cast<float>(whole)};
}

// One cell's histogram, summed in a fixed order that the vector path
// keeps too: each pixel column of the cell down its rows, then the columns
// in pairs, ((0 + 1) + (2 + 3)).
void HistogramCell(const TCellRows& rows, int cellX, float* const (&out)[kOrientations]) {
  float columns[kCell][kOrientations] = {};
  for (int r = 0; r < kCell; ++r)
    for (int i = 0; i < kCell; ++i) {
      const int x = cellX * kCell + i;
      const TBinSplit split = SplitDirection(rows.direction[r][x]);
      const float strength = rows.strength[r][x];
      columns[i][split.lower] += strength * (1 - split.upperShare);
      columns[i][split.upper] += strength * split.upperShare;
    }
  for (int c = 0; c < kOrientations; ++c)
    out[c][cellX] = (columns[0][c] + columns[1][c]) + (columns[2][c] + columns[3][c]);
}

#if defined(__x86_64__)

// Two neighbouring cells at a time, eight pixel columns in the lanes; the
// same operations in the same order as HistogramCell, so the same bytes.
// Returns the cells done.
[[gnu::target("avx2")]] int HistogramCellPairsAvx2(const TCellRows& rows, int cellsWide, float* const (&out)[kOrientations]) {
  static_assert(kCell == 4, "a 128-bit lane holds one cell's pixel columns");
  const __m256 binsPerRadian = _mm256_set1_ps(kBinsPerRadian), orientations = _mm256_set1_ps(kOrientations);
  const __m256 one = _mm256_set1_ps(1);
  const __m256i lastBin = _mm256_set1_epi32(kOrientations - 1), oneBin = _mm256_set1_epi32(1);
  int cellX = 0;
  for (; cellX + 2 <= cellsWide; cellX += 2) {
    __m256 columns[kOrientations];
    for (__m256& column : columns) column = _mm256_setzero_ps();
    for (int r = 0; r < kCell; ++r) {
      const int x = cellX * kCell;
      __m256 position = _mm256_mul_ps(_mm256_loadu_ps(rows.direction[r] + x), binsPerRadian);
      position = _mm256_sub_ps(position, _mm256_and_ps(_mm256_cmp_ps(position, orientations, _CMP_GE_OQ), orientations));
      // Less a half turn, the fraction is the same as SplitDirection's (both
      // differences are exact); a full turn folds to bin 0.
      const __m256i whole = _mm256_cvttps_epi32(position);
      const __m256 upperShare = _mm256_sub_ps(position, _mm256_cvtepi32_ps(whole));
      const __m256i lower = _mm256_andnot_si256(_mm256_cmpgt_epi32(whole, lastBin), whole);
      // lower + 1, or 0 past the last bin
      const __m256i upper = _mm256_andnot_si256(_mm256_cmpeq_epi32(lower, lastBin), _mm256_add_epi32(lower, oneBin));
      const __m256 strength = _mm256_loadu_ps(rows.strength[r] + x);
      const __m256 toLower = _mm256_mul_ps(strength, _mm256_sub_ps(one, upperShare));
      const __m256 toUpper = _mm256_mul_ps(strength, upperShare);
      for (int c = 0; c < kOrientations; ++c) {
        const __m256i bin = _mm256_set1_epi32(c);
        const __m256 isLower = _mm256_castsi256_ps(_mm256_cmpeq_epi32(lower, bin));
        const __m256 isUpper = _mm256_castsi256_ps(_mm256_cmpeq_epi32(upper, bin));
        // At most one of the two holds; adding 0 elsewhere changes no sum.
        const __m256 share = _mm256_or_ps(_mm256_and_ps(isLower, toLower), _mm256_and_ps(isUpper, toUpper));
        columns[c] = _mm256_add_ps(columns[c], share);
      }
    }
    for (int c = 0; c < kOrientations; ++c) {
      // Within each 128-bit lane: (0 + 1), (2 + 3), then their sum.
      const __m256 pairs = _mm256_hadd_ps(columns[c], columns[c]);
      const __m256 sums = _mm256_hadd_ps(pairs, pairs);
      out[c][cellX] = _mm256_cvtss_f32(sums);
      out[c][cellX + 1] = _mm_cvtss_f32(_mm256_extractf128_ps(sums, 1));
    }
  }
  return cellX;
}

#endif

}  // namespace

TExtractor::TExtractor(TSimdLevel level) : avx2_(std::min(level, ProcessorSimdLevel()) >= TSimdLevel::kAvx2) {}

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
  for (int cellY = 0; cellY < cells.height; ++cellY) {
    TCellRows rows;
    for (int r = 0; r < kCell; ++r) {
      rows.strength[r] = magnitude_.ptr<float>(cellY * kCell + r);
      rows.direction[r] = angle_.ptr<float>(cellY * kCell + r);
    }
    float* out[kOrientations];
    for (int c = 0; c < kOrientations; ++c) out[c] = channels[c].ptr<float>(cellY);
    int cellX = 0;
#if defined(__x86_64__)
    if (avx2_) cellX = HistogramCellPairsAvx2(rows, cells.width, out);
#endif
    for (; cellX < cells.width; ++cellX) HistogramCell(rows, cellX, out);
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
      // Spelt out so that it compiles to a minimum instead of a branch
      // that random values make costly (the same values: none is NaN).
      for (int x = 0; x < cells.width; ++x) {
        const float scaled = value[x] * scale[x];
        value[x] = scaled < kStrengthCap ? scaled : kStrengthCap;
      }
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
