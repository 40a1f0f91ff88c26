// The tracker's colour bins: the rule on chosen pixels, and each row form
// this processor runs (vectorised) against the rule for every possible pixel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/kxvision/ColourBins.h"
#include "plugins/kxvision/ColourBins_p.h"

namespace kxvision::colour_bins {
namespace {

struct TBinCase {
  int hue, saturation, value, bin;
};

class ColourBinTest : public ::testing::TestWithParam<TBinCase> {};

TEST_P(ColourBinTest, PixelFallsIntoItsBin) {
  const TBinCase c = GetParam();
  EXPECT_EQ(BinOf(std::uint8_t(c.hue), std::uint8_t(c.saturation), std::uint8_t(c.value)), c.bin);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, ColourBinTest,
    ::testing::Values(TBinCase{0, 48, 32, 0},                 // first coloured bin
                      TBinCase{5, 73, 200, 0}, TBinCase{6, 74, 200, 9},  // steps of 6 hues, 26 saturations
                      TBinCase{179, 255, 255, 239},           // last coloured bin
                      TBinCase{250, 255, 255, 239},           // hues above 179 count as 179
                      TBinCase{90, 47, 255, kGrayStart + 7},  // gray by saturation, binned by value
                      TBinCase{90, 0, 32, kGrayStart + 1},
                      TBinCase{90, 255, 31, kDarkBin}, TBinCase{90, 0, 0, kDarkBin}));

class ColourBinRowTest : public ::testing::TestWithParam<TRowForms> {};

TEST_P(ColourBinRowTest, RowsAgreeWithTheRuleForEveryPixel) {
  std::vector<std::uint8_t> hsv(256 * 256 * 3 + 3 * 5);  // five more pixels for the tail
  std::vector<std::uint8_t> bins(hsv.size() / 3);
  for (int hue = 0; hue < 256; ++hue) {
    for (int i = 0; i < int(bins.size()); ++i) {
      hsv[3 * i] = std::uint8_t(hue);
      hsv[3 * i + 1] = std::uint8_t(i % 256);
      hsv[3 * i + 2] = std::uint8_t(i / 256 % 256);
    }
    GetParam().binRow(hsv.data(), bins.data(), int(bins.size()));
    for (int i = 0; i < int(bins.size()); ++i)
      ASSERT_EQ(bins[i], BinOf(hsv[3 * i], hsv[3 * i + 1], hsv[3 * i + 2]))
          << "h " << hue << " s " << i % 256 << " v " << i / 256 % 256;
  }
}

// Every byte as a bin, at offsets and lengths that leave vector tails.
TEST_P(ColourBinRowTest, RowLookUpGivesEachBinsValue) {
  TBinValues values;
  for (int i = 0; i < 256; ++i) values[i] = std::uint8_t(i * 37 + 11);
  std::vector<std::uint8_t> bins(3 * 256 + 7);
  for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = std::uint8_t(i * 101);
  for (const int start : {0, 1, 13}) {
    const int width = int(bins.size()) - start;
    std::vector<std::uint8_t> out(std::size_t(width) + 1, 0xEE);
    GetParam().lookUpRow(bins.data() + start, values, out.data(), width);
    for (int x = 0; x < width; ++x) ASSERT_EQ(out[x], values[bins[start + x]]) << "start " << start << " x " << x;
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the row";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ColourBinRowTest, ::testing::ValuesIn(AvailableForms()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxvision::colour_bins
