// Conversions, fills and flips give the same bytes at every instruction-set
// level, and on pictures large enough to be split over the worker pool.

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "BitmapTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxRowPacking.h"
#include "lib/settings/kxSettings.h"
#include "tests/support/ScopedSimdLevel.h"

namespace rastova {
namespace {

using test::TScopedSimdLevel;
using win::TSimdLevel;

// Noise in every byte of every row.
void PaintNoise(TKXBitmap& bitmap, std::uint32_t seed) {
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (std::int64_t i = 0; i < bitmap.RowLength(); ++i) row[i] = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  }
}

struct TPairCase {
  const char* name;
  TKXPixelFormat from, to;
};
void PrintTo(const TPairCase& c, std::ostream* out) { *out << c.name; }

class LevelConversionTest : public ::testing::TestWithParam<TPairCase> {};

// The pairs with vector rows of their own; 17 and 35 pixels leave a tail
// after every block size, 1283 x 830 is split over the pool.
TEST_P(LevelConversionTest, EveryLevelGivesThePlainBytes) {
  const TPairCase& c = GetParam();
  for (const auto& [width, height] : {std::pair{17, 3}, std::pair{35, 4}, std::pair{1283, 830}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    TKXBitmap source(width, height, c.from);
    PaintNoise(source, std::uint32_t(width));
    TKXBitmap plain;
    {
      const TScopedSimdLevel level(TSimdLevel::Plain);
      plain.AssignImage(source);
      plain.SetPixelFormat(c.to);
    }
    for (const TSimdLevel level : test::kVectorLevels) {
      const TScopedSimdLevel scoped(level);
      TKXBitmap vector;
      vector.AssignImage(source);
      vector.SetPixelFormat(c.to);
      ASSERT_TRUE(test::SameRowBytes(vector, plain)) << "at " << win::SimdLevelName(win::SimdLevel());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, LevelConversionTest,
                         ::testing::Values(TPairCase{"Colour24ToGray8", kx24RGB, kx8g},
                                           TPairCase{"Colour24To32", kx24RGB, kx32RGB},
                                           TPairCase{"Colour32To24", kx32RGB, kx24RGB},
                                           TPairCase{"Gray8To24", kx8g, kx24RGB},
                                           TPairCase{"Gray8To32", kx8g, kx32RGB},
                                           TPairCase{"Gray16To8", kx16g, kx8g}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows with no padding between them are converted as one long row; every
// pixel must still land in its own row, whatever the row order.
TEST(GaplessConversionTest, EveryPixelLandsInItsRow) {
  for (const auto& [width, height] : {std::pair{64, 3}, std::pair{640, 480}})
    for (const TKXRowOrder order : {kxTopDown, kxBottomUp}) {
      SCOPED_TRACE(::testing::Message() << width << "x" << height << (order == kxTopDown ? " top-down" : " bottom-up"));
      TKXBitmap colour(width, height, kx24RGB), gray(width, height, kx8g);
      colour.SetRowOrder(order);
      gray.SetRowOrder(order);
      PaintNoise(colour, 5);
      PaintNoise(gray, 6);
      TKXBitmap wide, spread;
      wide.AssignImage(colour);
      wide.SetPixelFormat(kx32RGB);
      spread.AssignImage(gray);
      spread.SetPixelFormat(kx24RGB);
      for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t *c = colour.ScanLine(y), *g = gray.ScanLine(y), *w = wide.ScanLine(y), *s = spread.ScanLine(y);
        for (std::int32_t x = 0; x < width; ++x) {
          ASSERT_TRUE(w[4 * x] == c[3 * x] && w[4 * x + 1] == c[3 * x + 1] && w[4 * x + 2] == c[3 * x + 2] &&
                      w[4 * x + 3] == 0xFF)
              << "32-bit pixel " << x << "," << y;
          ASSERT_TRUE(s[3 * x] == g[x] && s[3 * x + 1] == g[x] && s[3 * x + 2] == g[x]) << "gray pixel " << x << "," << y;
        }
      }
    }
}

// Widths around each level's block (8, 16 and 64 pixels) and the pixels
// its last block must leave to the next.
TEST(LevelRowPackingTest, EveryLevelPacksAndSpreadsAlike) {
  for (const std::int32_t width : {1, 7, 8, 9, 10, 11, 16, 19, 26, 27, 64, 75, 200}) {
    SCOPED_TRACE(::testing::Message() << width << " pixels");
    std::vector<std::uint8_t> wide(std::size_t(width) * 4), narrow(std::size_t(width) * 3);
    for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = std::uint8_t(i * 37 + 11);
    for (std::size_t i = 0; i < narrow.size(); ++i) narrow[i] = std::uint8_t(i * 53 + 5);
    // One guard byte after each target row: nothing may be written past it.
    std::vector<std::uint8_t> packed(narrow.size() + 1, 0xA5), spread(wide.size() + 1, 0xA5);
    {
      const TScopedSimdLevel level(TSimdLevel::Plain);
      DropFourthBytes(wide.data(), packed.data(), width);
      AddOpaqueFourthBytes(narrow.data(), spread.data(), width);
    }
    for (const TSimdLevel level : test::kVectorLevels) {
      const TScopedSimdLevel scoped(level);
      std::vector<std::uint8_t> packedHere(packed.size(), 0xA5), spreadHere(spread.size(), 0xA5);
      DropFourthBytes(wide.data(), packedHere.data(), width);
      AddOpaqueFourthBytes(narrow.data(), spreadHere.data(), width);
      EXPECT_EQ(packedHere, packed) << win::SimdLevelName(win::SimdLevel());
      EXPECT_EQ(spreadHere, spread) << win::SimdLevelName(win::SimdLevel());
    }
  }
}

// A picture split over the pool: every row's result is known.
class SplitPictureTest : public ::testing::Test {
protected:
  static constexpr std::int32_t kWidth = 1500, kHeight = 1001;  // an odd middle row
  SplitPictureTest() : bitmap(kWidth, kHeight, kx24RGB) { PaintNoise(bitmap, 99); }
  std::vector<std::uint8_t> Row(std::int32_t y) {
    return {bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowLength()};
  }
  TKXBitmap bitmap;
};

TEST_F(SplitPictureTest, AVerticalFlipMirrorsEveryRow) {
  std::vector<std::vector<std::uint8_t>> before;
  for (std::int32_t y = 0; y < kHeight; ++y) before.push_back(Row(y));
  bitmap.Flip(kxfVertical);
  for (std::int32_t y = 0; y < kHeight; ++y) ASSERT_EQ(Row(y), before[std::size_t(kHeight - 1 - y)]) << "row " << y;
  bitmap.SetRowOrder(bitmap.RowOrder() == kxTopDown ? kxBottomUp : kxTopDown);
  for (std::int32_t y = 0; y < kHeight; ++y) ASSERT_EQ(Row(y), before[std::size_t(kHeight - 1 - y)]) << "row " << y;
}

TEST_F(SplitPictureTest, AHorizontalFlipMirrorsEveryPixel) {
  TKXBitmap copy;
  copy.AssignImage(bitmap);
  ASSERT_TRUE(test::SameRowBytes(copy, bitmap));
  bitmap.Flip(kxfHorizontal);
  for (std::int32_t y = 0; y < kHeight; y += 7)
    for (std::int32_t x = 0; x < kWidth; ++x)
      ASSERT_EQ(std::memcmp(bitmap.ScanLine(y) + 3 * x, copy.ScanLine(y) + 3 * (kWidth - 1 - x), 3), 0) << x << "," << y;
}

TEST_F(SplitPictureTest, AFillReachesEveryRow) {
  bitmap.Fill(0x102030);
  for (std::int32_t y = 0; y < kHeight; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    for (std::int32_t x = 0; x < kWidth; ++x)
      ASSERT_TRUE(row[3 * x] == 0x30 && row[3 * x + 1] == 0x20 && row[3 * x + 2] == 0x10) << x << "," << y;
  }
}

// Weights that add up to more than 100 saturate at white on every level,
// whether the sums fit 16 bits (the vector rows) or not.
TEST(LevelGrayWeightsTest, HeavyWeightsSaturate) {
  const TKXGrayWeights saved = SettingsInstance()->GrayWeights();
  for (const TKXGrayWeights weights : {TKXGrayWeights{50, 100, 50}, TKXGrayWeights{200, 100, 50}}) {
    SettingsInstance()->SetGrayWeights(weights);
    TKXBitmap source(40, 2, kx24RGB);  // one 32-pixel block and a tail
    PaintNoise(source, 7);
    for (std::int32_t x = 0; x < 40; x += 3) source.SetPixel24(x, 1, TRGB{255, 255, 255});
    for (const TSimdLevel level : {TSimdLevel::Plain, TSimdLevel::Sse2, TSimdLevel::Avx2, TSimdLevel::Avx512}) {
      const TScopedSimdLevel scoped(level);
      TKXBitmap gray;
      gray.AssignImage(source);
      gray.SetPixelFormat(kx8g);
      for (std::int32_t y = 0; y < 2; ++y)
        for (std::int32_t x = 0; x < 40; ++x) {
          const TRGB c = source.GetPixelRGB(x, y);
          const int expected = std::min(255, (weights.Red * c.r + weights.Green * c.g + weights.Blue * c.b) / 100);
          ASSERT_EQ(gray.Pixel8(x, y), expected) << x << "," << y << " at " << win::SimdLevelName(win::SimdLevel());
        }
    }
  }
  SettingsInstance()->SetGrayWeights(saved);
}

}  // namespace
}  // namespace rastova
