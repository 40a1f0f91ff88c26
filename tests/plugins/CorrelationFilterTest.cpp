// The correlation filter's packed spectra: learnt on one patch, the filter
// answers that patch with the wanted peak, on even and odd sizes alike (the
// packing differs between them).

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "plugins/kxvision/CorrelationFilter.h"

namespace kxvision {
namespace {

// Trains a filter on fixed noise, asks it about the same noise and compares the whole answer with
// a Gaussian peak worked out by hand. The test parameter is the patch size in cells. Learning and
// answering each get their own copy of one patch, so both start from equal pixels.
class CorrelationFilterTest : public ::testing::TestWithParam<cv::Size> {};

// The seed is fixed, so a given size and channel count yields the same noise on each run.
std::vector<cv::Mat> NoiseChannels(cv::Size size, int channels) {
  cv::RNG random(7);
  std::vector<cv::Mat> features(channels);
  for (cv::Mat& channel : features) {
    channel.create(size, CV_32F);
    random.fill(channel, cv::RNG::UNIFORM, -1, 1);
  }
  return features;
}

std::vector<cv::Mat> Copies(const std::vector<cv::Mat>& features) {
  std::vector<cv::Mat> copies;
  // Copying a cv::Mat shares its pixels; clone gives each call pixels it can change without
  // touching the other's input.
  for (const cv::Mat& channel : features) copies.push_back(channel.clone());
  return copies;
}

TEST_P(CorrelationFilterTest, AnswersTheLearntPatchWithTheWantedPeak) {
  const cv::Size cells = GetParam();
  constexpr double kSpread = 0.6;  // sharp enough to carry every frequency
  TCorrelationFilter filter;
  filter.Reset(cells, kSpread);
  const std::vector<cv::Mat> features = NoiseChannels(cells, 3);
  std::vector<cv::Mat> learnt = Copies(features);
  filter.Learn(learnt, 1);
  std::vector<cv::Mat> seen = Copies(features);
  const cv::Mat response = filter.Respond(seen).clone();

  ASSERT_EQ(response.size(), cells);
  const cv::Point2f centre = filter.Centre();
  double worst = 0;
  for (int y = 0; y < cells.height; ++y)
    for (int x = 0; x < cells.width; ++x) {
      const double dx = x - centre.x, dy = y - centre.y;
      // One cell from the centre the wanted value is exp(-1 / 0.72), about 0.25.
      const double wanted = std::exp(-(dx * dx + dy * dy) / (2 * kSpread * kSpread));
      worst = std::max(worst, std::abs(response.at<float>(y, x) - wanted));
    }
  EXPECT_LT(worst, 0.01);
  cv::Point peak;
  cv::minMaxLoc(response, nullptr, nullptr, nullptr, &peak);
  // Exact equality needs Centre() to name a whole cell, also where a side is even.
  EXPECT_EQ(cv::Point2f(peak), centre);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CorrelationFilterTest,
                         ::testing::Values(cv::Size(40, 40), cv::Size(45, 36), cv::Size(36, 45), cv::Size(45, 45),
                                           cv::Size(27, 25)));

}  // namespace
}  // namespace kxvision
