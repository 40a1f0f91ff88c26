#include "plugins/kxvision/ColourModel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace kxvision {
namespace {

using colour_bins::kBins;
using colour_bins::kGrayBins;
using colour_bins::kGrayStart;
using colour_bins::kHueBins;
using colour_bins::kSaturationBins;

using THistogram = std::array<float, kBins>;

// Pixels of the object and its surroundings that are enough to count.
constexpr double kEnoughSamples = 20000;

// Counts of the object's and the surroundings' bins, the dark bin dropped.
struct TCounts {
  std::array<float, colour_bins::kDarkBin + 1> object{};
  std::array<float, colour_bins::kDarkBin + 1> surroundings{};
};

// `bins` is the row's working space.
TCounts Count(const cv::Mat& hsv, const TPlacement& placement, cv::Size2f objectSize, cv::Size2f contextSize,
              std::vector<std::uint8_t>& bins) {
  TCounts counts;
  const cv::Rect around = placement.FrameBounds(contextSize) & cv::Rect(0, 0, hsv.cols, hsv.rows);
  if (around.empty()) return counts;
  const float radians = placement.angle * static_cast<float>(CV_PI / 180);
  const float c = std::cos(radians) / placement.scale, s = std::sin(radians) / placement.scale;
  const cv::Size2f objectHalf = objectSize * 0.5f, contextHalf = contextSize * 0.5f;
  // A large region is sampled on a coarser grid: the shares of its colours
  // hardly change, and counting every pixel would cost as much as the rest
  // of a frame's work.
  const int step = std::max(1, static_cast<int>(std::sqrt(around.area() / kEnoughSamples)));
  bins.resize(static_cast<std::size_t>(around.width));
  for (int y = around.y; y < around.y + around.height; y += step) {
    colour_bins::BinRow(hsv.ptr(y) + 3 * around.x, bins.data(), around.width);
    const float dy = y + 0.5f - placement.centre.y;
    for (int i = 0; i < around.width; i += step) {
      const float dx = around.x + i + 0.5f - placement.centre.x;
      // The pixel in the patch's axes.
      const float u = std::abs(c * dx + s * dy), v = std::abs(-s * dx + c * dy);
      if (u < objectHalf.width && v < objectHalf.height) counts.object[bins[i]] += 1;
      else if (u < contextHalf.width && v < contextHalf.height) counts.surroundings[bins[i]] += 1;
    }
  }
  return counts;
}

// A colour's count shared with its neighbours: half stays, a quarter goes
// to each neighbouring hue (round the circle) or brightness step, and the
// neighbouring saturation steps get an eighth each.
THistogram Spread(const std::array<float, colour_bins::kDarkBin + 1>& counts) {
  THistogram spread{};
  for (int hue = 0; hue < kHueBins; ++hue)
    for (int saturation = 0; saturation < kSaturationBins; ++saturation) {
      const float count = counts[hue * kSaturationBins + saturation];
      if (count == 0) continue;
      const int before = (hue + kHueBins - 1) % kHueBins, after = (hue + 1) % kHueBins;
      const auto add = [&](int h, int sat, float share) {
        if (sat >= 0 && sat < kSaturationBins) spread[h * kSaturationBins + sat] += share * count;
        else spread[hue * kSaturationBins + saturation] += share * count;  // kept at the edge
      };
      add(hue, saturation, 0.25f);
      add(before, saturation, 0.25f);
      add(after, saturation, 0.25f);
      add(hue, saturation - 1, 0.125f);
      add(hue, saturation + 1, 0.125f);
    }
  for (int gray = 0; gray < kGrayBins; ++gray) {
    const float count = counts[kGrayStart + gray];
    spread[kGrayStart + gray] += 0.5f * count;
    spread[kGrayStart + std::max(gray - 1, 0)] += 0.25f * count;
    spread[kGrayStart + std::min(gray + 1, kGrayBins - 1)] += 0.25f * count;
  }
  return spread;
}

void Normalise(THistogram& histogram) {
  float sum = 0;
  for (float count : histogram) sum += count;
  if (sum > 0)
    for (float& count : histogram) count /= sum;
}

void Blend(THistogram& model, const THistogram& now, double rate) {
  for (int bin = 0; bin < kBins; ++bin)
    model[bin] = static_cast<float>((1 - rate) * model[bin] + rate * now[bin]);
}

}  // namespace

void TColourModel::Learn(const cv::Mat& hsv, const TPlacement& placement, cv::Size2f objectSize,
                         cv::Size2f contextSize, double rate) {
  const TCounts counts = Count(hsv, placement, objectSize, contextSize, bins_);
  THistogram object = Spread(counts.object), surroundings = Spread(counts.surroundings);
  Normalise(object);
  Normalise(surroundings);
  Blend(object_, object, rate);
  Blend(surroundings_, surroundings, rate);
  UpdateLikelihoods();
}

void TColourModel::UpdateLikelihoods() {
  double objectScore = 0, surroundingsScore = 0;
  for (int bin = 0; bin < kBins; ++bin) {
    const float both = object_[bin] + surroundings_[bin];
    const float likelihood = both > 0 ? object_[bin] / both : 0.0f;
    likelihoods_[bin] = static_cast<std::uint8_t>(std::lround(255.0f * likelihood));
    objectScore += object_[bin] * likelihood;
    surroundingsScore += surroundings_[bin] * likelihood;
  }
  distinctness_ = std::clamp(objectScore - surroundingsScore, 0.0, 1.0);
}

void TColourModel::Likelihood(const cv::Mat& hsv, cv::Mat& likelihood) {
  likelihood.create(hsv.size(), CV_8UC1);
  bins_.resize(static_cast<std::size_t>(hsv.cols));
  for (int y = 0; y < hsv.rows; ++y) {
    colour_bins::BinRow(hsv.ptr(y), bins_.data(), hsv.cols);
    colour_bins::LookUpRow(bins_.data(), likelihoods_, likelihood.ptr(y), hsv.cols);
  }
}

}  // namespace kxvision
