// The patch sampler against cv::warpAffine (inverse map, bilinear) on a
// table of maps and both border rules, its vector and plain paths against
// each other byte for byte, and two images sampled in one pass against each
// sampled alone.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/PatchSampler.h"

namespace kxvision {
namespace {

constexpr int kSourceWidth = 157, kSourceHeight = 121;
// Not a multiple of the vector path's eight pixels: rows end in a tail.
const cv::Size kPatch(75, 63);

// Texture with fine detail and smooth ramps, so that a wrong weight or a
// point off by a step shows.
cv::Mat Texture(cv::Size size, int seed) {
  cv::Mat noise(size, CV_8UC1), ramp(size, CV_8UC1), texture;
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0, 256);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) ramp.at<std::uint8_t>(y, x) = cv::saturate_cast<std::uint8_t>(x + 2 * y);
  cv::addWeighted(noise, 0.5, ramp, 0.5, 0, texture);
  return texture;
}

// The map from patch pixels to source pixels that turns the patch by
// `degrees` about its middle, spans `scale` source pixels a patch pixel and
// puts the patch's middle on `centre`.
cv::Matx23d Map(cv::Point2d centre, double scale, double degrees) {
  const double radians = degrees * CV_PI / 180, c = std::cos(radians) * scale, s = std::sin(radians) * scale;
  const double mx = (kPatch.width - 1) / 2.0, my = (kPatch.height - 1) / 2.0;
  return {c, -s, centre.x - c * mx + s * my, s, c, centre.y - s * mx - c * my};
}

struct TMapCase {
  const char* name;
  cv::Matx23d map;
};

const cv::Point2d kMiddle(kSourceWidth / 2.0, kSourceHeight / 2.0);

const TMapCase kMaps[] = {
    {"identity", {1, 0, 0, 0, 1, 0}},
    {"whole_shift", {1, 0, 40, 0, 1, 30}},
    {"fractional_shift", {1, 0, 20.37, 0, 1, 11.81}},
    {"rotation", Map(kMiddle, 1, 23)},
    {"rotation_upside_down", Map(kMiddle, 1, 180)},
    {"enlarged", Map(kMiddle, 0.43, 0)},
    {"reduced", Map(kMiddle, 1.71, 0)},
    {"turned_and_reduced", Map(kMiddle, 1.37, -61)},
    {"hanging_off_left", Map({5, kMiddle.y}, 1.1, 7)},
    {"hanging_off_right", Map({kSourceWidth - 4.5, kMiddle.y}, 0.9, -4)},
    {"hanging_off_top", Map({kMiddle.x, 3.25}, 1.2, 12)},
    {"hanging_off_bottom", Map({kMiddle.x, kSourceHeight - 2.75}, 1, 33)},
    {"over_a_corner", Map({0, 0}, 1.3, 45)},
    {"all_outside", Map({-200, kMiddle.y}, 1, 0)},
};

struct TBorderCase {
  const char* name;
  TPatchBorder border;
  int openCvBorder;
};

const TBorderCase kBorders[] = {
    {"replicate", TPatchBorder::Replicate(), cv::BORDER_REPLICATE},
    {"constant", TPatchBorder::Constant(89), cv::BORDER_CONSTANT},
};

cv::Mat Sampled(TSimdLevel level, const cv::Mat& source, TPatchBorder border, const cv::Matx23d& map) {
  cv::Mat patch;
  TPatchSampler(level).Sample({source, border, patch}, map, kPatch);
  return patch;
}

class PatchSamplerTest : public ::testing::TestWithParam<std::tuple<TMapCase, TBorderCase>> {};

TEST_P(PatchSamplerTest, ReadsAsWarpAffineAndGivesTheSameBytesAtEveryLevel) {
  const auto& [map, border] = GetParam();
  const cv::Mat source = Texture({kSourceWidth, kSourceHeight}, 7);
  cv::Mat theirs;
  cv::warpAffine(source, theirs, map.map, kPatch, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, border.openCvBorder,
                 cv::Scalar(border.border.value));
  const cv::Mat plain = Sampled(TSimdLevel::kPlain, source, border.border, map.map);
  ASSERT_EQ(plain.type(), CV_8UC1);
  ASSERT_EQ(plain.size(), kPatch);
  EXPECT_LE(cv::norm(plain, theirs, cv::NORM_INF), 1);
  for (const TSimdLevel level : {TSimdLevel::kSse2, TSimdLevel::kAvx2, TSimdLevel::kAvx512})
    EXPECT_EQ(cv::norm(Sampled(level, source, border.border, map.map), plain, cv::NORM_INF), 0)
        << "level " << static_cast<int>(level);
}

INSTANTIATE_TEST_SUITE_P(Maps, PatchSamplerTest, ::testing::Combine(::testing::ValuesIn(kMaps), ::testing::ValuesIn(kBorders)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Two images read in one pass, one of them inside a larger image (another
// row step) and each with its own border rule, give what each gives alone.
TEST(PatchSampler, TwoImagesInOnePassMatchEachAlone) {
  const cv::Mat first = Texture({kSourceWidth, kSourceHeight}, 1);
  const cv::Mat wider = Texture({kSourceWidth + 40, kSourceHeight + 9}, 2);
  const cv::Mat second = wider(cv::Rect(13, 4, kSourceWidth, kSourceHeight));
  for (const TSimdLevel level : {TSimdLevel::kPlain, TSimdLevel::kAvx2})
    for (const TMapCase& map : kMaps) {
      TPatchSampler sampler(level);
      cv::Mat firstPatch, secondPatch;
      sampler.Sample({first, TPatchBorder::Replicate(), firstPatch}, {second, TPatchBorder::Constant(0), secondPatch},
                     map.map, kPatch);
      EXPECT_EQ(cv::norm(firstPatch, Sampled(level, first, TPatchBorder::Replicate(), map.map), cv::NORM_INF), 0)
          << map.name;
      EXPECT_EQ(cv::norm(secondPatch, Sampled(level, second, TPatchBorder::Constant(0), map.map), cv::NORM_INF), 0)
          << map.name;
    }
}

// Sources too small for the vector path's reads, and maps that reach far
// beyond any image, still read by the border rule.
TEST(PatchSampler, TinySourcesAndFarMapsReadByTheBorderRule) {
  const cv::Mat tiny = Texture({3, 2}, 3);
  for (const TSimdLevel level : {TSimdLevel::kPlain, TSimdLevel::kAvx2}) {
    cv::Mat theirs;
    const cv::Matx23d map = Map({1, 1}, 0.05, 30);
    cv::warpAffine(tiny, theirs, map, kPatch, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    EXPECT_LE(cv::norm(Sampled(level, tiny, TPatchBorder::Replicate(), map), theirs, cv::NORM_INF), 1);

    const cv::Mat source = Texture({kSourceWidth, kSourceHeight}, 4);
    const cv::Matx23d far(1, 0, 3e9, 0, 1, 3e9);
    EXPECT_EQ(cv::countNonZero(Sampled(level, source, TPatchBorder::Constant(0), far)), 0);
    const cv::Mat edge = Sampled(level, source, TPatchBorder::Replicate(), far);
    const cv::Mat corner(kPatch, CV_8UC1, cv::Scalar(source.at<std::uint8_t>(kSourceHeight - 1, kSourceWidth - 1)));
    EXPECT_EQ(cv::norm(edge, corner, cv::NORM_INF), 0);
  }
}

TEST(PatchSampler, RefusesSourcesItCannotRead) {
  cv::Mat patch;
  TPatchSampler sampler;
  const cv::Mat colour(10, 10, CV_8UC3, cv::Scalar::all(0)), empty;
  EXPECT_THROW(sampler.Sample({colour, TPatchBorder::Replicate(), patch}, cv::Matx23d(1, 0, 0, 0, 1, 0), kPatch),
               std::invalid_argument);
  EXPECT_THROW(sampler.Sample({empty, TPatchBorder::Replicate(), patch}, cv::Matx23d(1, 0, 0, 0, 1, 0), kPatch),
               std::invalid_argument);
  const cv::Mat small(10, 10, CV_8UC1, cv::Scalar::all(0)), large(10, 11, CV_8UC1, cv::Scalar::all(0));
  cv::Mat other;
  EXPECT_THROW(sampler.Sample({small, TPatchBorder::Replicate(), patch}, {large, TPatchBorder::Replicate(), other},
                              cv::Matx23d(1, 0, 0, 0, 1, 0), kPatch),
               std::invalid_argument);
}

}  // namespace
}  // namespace kxvision
