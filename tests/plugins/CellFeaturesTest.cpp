// The appearance model's cell features: orientation bins that follow the
// gradient's direction, and the same bytes on every path.

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/CellFeatures.h"

namespace kxvision::cell_features {
namespace {

// A patch of `cells` with its one-pixel border, for the extractor.
cv::Mat PatchFor(cv::Size cells) { return cv::Mat(cells.height * kCell + 2, cells.width * kCell + 2, CV_8UC1); }

std::vector<cv::Mat> Extracted(TSimdLevel level, const cv::Mat& brightness, const cv::Mat& likelihood, cv::Size cells) {
  std::vector<cv::Mat> channels;
  TExtractor(level).Extract(brightness, likelihood, cells, channels);
  return channels;
}

// Odd widths leave a last cell to the plain code on every path.
class CellFeaturesLevelTest : public ::testing::TestWithParam<cv::Size> {};

TEST_P(CellFeaturesLevelTest, EveryLevelGivesTheSameBytes) {
  const cv::Size cells = GetParam();
  cv::Mat brightness = PatchFor(cells), likelihood = PatchFor(cells);
  cv::RNG random(11);
  random.fill(brightness, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(brightness, brightness, cv::Size(5, 5), 1.2);
  random.fill(likelihood, cv::RNG::UNIFORM, 0, 256);
  const std::vector<cv::Mat> plain = Extracted(TSimdLevel::kPlain, brightness, likelihood, cells);
  ASSERT_EQ(plain.size(), std::size_t(kChannels));
  for (const TSimdLevel level : {TSimdLevel::kSse2, TSimdLevel::kAvx2, TSimdLevel::kAvx512}) {
    const std::vector<cv::Mat> other = Extracted(level, brightness, likelihood, cells);
    for (int c = 0; c < kChannels; ++c) {
      ASSERT_EQ(other[c].size(), cells);
      for (int y = 0; y < cells.height; ++y)
        EXPECT_EQ(std::memcmp(other[c].ptr(y), plain[c].ptr(y), sizeof(float) * cells.width), 0)
            << "level " << static_cast<int>(level) << ", channel " << c << ", row " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CellFeaturesLevelTest,
                         ::testing::Values(cv::Size(38, 38), cv::Size(37, 20), cv::Size(5, 4), cv::Size(1, 3)));

// A straight edge at each of the nine orientations puts its strength in
// the orientation's own bin on the cells it crosses.
TEST(CellFeatures, AnEdgeFillsTheBinOfItsGradientsDirection) {
  const cv::Size cells(16, 16);
  for (int bin = 0; bin < kOrientations; ++bin) {
    // Bins sit on multiples of a ninth of a half turn; most of the strength
    // goes to the nearer one.
    const double radians = (bin + 0.2) * CV_PI / kOrientations;
    cv::Mat brightness = PatchFor(cells), likelihood = PatchFor(cells);
    likelihood.setTo(0);
    const cv::Point2d middle((brightness.cols - 1) / 2.0, (brightness.rows - 1) / 2.0);
    for (int y = 0; y < brightness.rows; ++y)
      for (int x = 0; x < brightness.cols; ++x) {
        // Brighter along the gradient's direction (image y down).
        const double along = (x - middle.x) * std::cos(radians) + (y - middle.y) * std::sin(radians);
        brightness.at<std::uint8_t>(y, x) = cv::saturate_cast<std::uint8_t>(128 + 40 * std::tanh(along / 1.5));
      }
    for (const TSimdLevel level : {TSimdLevel::kPlain, TSimdLevel::kAvx2}) {
      const std::vector<cv::Mat> channels = Extracted(level, brightness, likelihood, cells);
      // The cell at the middle lies on the edge.
      const cv::Point centre(cells.width / 2, cells.height / 2);
      int strongest = 0;
      for (int c = 1; c < kOrientations; ++c)
        if (channels[c].at<float>(centre) > channels[strongest].at<float>(centre)) strongest = c;
      EXPECT_EQ(strongest, bin) << "level " << static_cast<int>(level);
    }
  }
}

}  // namespace
}  // namespace kxvision::cell_features
