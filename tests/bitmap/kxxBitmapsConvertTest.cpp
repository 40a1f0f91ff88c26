// Pixel format conversion.

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "BitmapTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxBitmaps_p.h"

namespace rastova {
namespace {

// Checks SetPixelFormat between the ten pixel formats listed here, for exact values, rounding,
// clamping, palettes, gray windows, alpha and row layout. Most tests fill a small bitmap, convert
// it in place and compare pixels or raw bytes with worked values or with a copy taken before.
// AllPairs combines this list with itself to drive the two suites that run over format pairs.
// Options such as the palette size, gray window or bilevel mode have to be set before the
// conversion that uses them.
constexpr TKXPixelFormat kAllFormats[] = {kx1g,  kx8p,   kx8g,    kx16g,    kx24RGB,
                                          kx32f, kxCMYK, kx48RGB, kxCIELab, kx32RGB};

TEST(KXConvertTest, GrayFromColourUsesTheWeights) {
  TKXBitmap bitmap(1, 1, kx24RGB);
  // TRGB lists blue first, so this is red 30, green 20, blue 10.
  bitmap.SetPixel24(0, 0, TRGB{10, 20, 30});
  bitmap.SetPixelFormat(kx8g);
  EXPECT_EQ(bitmap.Pixel8(0, 0), 21);  // (21*30 + 71*20 + 8*10) div 100
}

TEST(KXConvertTest, GrayFollowsTheWeightsOfTheSettings) {
  const TKXGrayWeights saved = SettingsInstance()->GrayWeights();
  SettingsInstance()->SetGrayWeights(TKXGrayWeights{30, 59, 11});
  TKXBitmap bitmap(2, 1, kx24RGB);
  bitmap.SetPixel24(0, 0, TRGB{10, 20, 30});
  TKXBitmap gray(1, 1, kx8g);
  // The same colour as the pixel above, written as 0xRRGGBB. Storing a colour straight into a gray
  // bitmap must use the same weights as a conversion.
  gray.SetPixelRGB(0, 0, 0x1E140A);
  bitmap.SetPixelFormat(kx8g);
  // The settings object is shared with other tests, so the old weights go back as soon as both
  // grays are made, and not before, since the conversion reads them.
  SettingsInstance()->SetGrayWeights(saved);
  EXPECT_EQ(bitmap.Pixel8(0, 0), (30 * 30 + 59 * 20 + 11 * 10) / 100);
  EXPECT_EQ(gray.Pixel8(0, 0), (30 * 30 + 59 * 20 + 11 * 10) / 100);
}

TEST(KXConvertTest, TwentyFourToThirtyTwoAndBackKeepsTheBytes) {
  TKXBitmap bitmap(7, 3, kx24RGB);
  test::PaintPattern(bitmap);
  TKXBitmap original(&bitmap);
  bitmap.SetPixelFormat(kx32RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(bitmap.PixelAddress(x, y)[3], 255);
  bitmap.SetPixelFormat(kx24RGB);
  EXPECT_TRUE(test::SamePixels(bitmap, original));
}

TEST(KXConvertTest, AShortPaletteClampsTheIndexToItsLastEntry) {
  TKXBitmap bitmap(2, 1, kx8p);
  bitmap.SetPalette({TRGB{1, 1, 1}, TRGB{2, 2, 2}, TRGB{3, 4, 5}});
  // The palette has three entries, so index 200 reads as entry 2. With no entries at all, the
  // pixel reads as black instead.
  bitmap.SetPixel8(0, 0, 200);
  EXPECT_EQ(bitmap.GetPixelRGB(0, 0), (TRGB{3, 4, 5}));
  bitmap.SetPalette({});
  EXPECT_EQ(bitmap.GetPixelRGB(0, 0), TRGB{});
}

// A gray value and what it becomes under the window 100 to 200. Values up to 100 give 0 and values
// from 200 give 255; between them 150 gives 50 * 255 / 100 = 127.5, rounded to 128.
struct TWindowCase {
  std::uint8_t value;
  std::uint8_t expected;
};

class KXGrayWindowTest : public ::testing::TestWithParam<TWindowCase> {};

TEST_P(KXGrayWindowTest, MapsTheWindowOntoTheFullRangeAndIsClearedAfterwards) {
  TKXBitmap bitmap(1, 1, kx8g);
  bitmap.SetPixel8(0, 0, GetParam().value);
  bitmap.SetGrayWindow(100, 200);
  bitmap.SetPixelFormat(kx24RGB);
  EXPECT_EQ(bitmap.GetPixelRGB(0, 0), (TRGB{GetParam().expected, GetParam().expected, GetParam().expected}));
  // The conversion has already applied the window, so it must be reset or a later conversion would
  // stretch the values a second time.
  EXPECT_EQ(bitmap.GrayWindow().Low, 0);
  EXPECT_EQ(bitmap.GrayWindow().High, 0);
}

INSTANTIATE_TEST_SUITE_P(Values, KXGrayWindowTest,
                         ::testing::Values(TWindowCase{0, 0}, TWindowCase{100, 0}, TWindowCase{150, 128},
                                           TWindowCase{200, 255}, TWindowCase{201, 255}, TWindowCase{255, 255}));

TEST(KXConvertTest, SixteenBitGrayWindowUsesTheWordValue) {
  TKXBitmap bitmap(1, 1, kx16g);
  bitmap.SetPixel16(0, 0, 30000);
  bitmap.SetGrayWindow(20000, 40000);
  bitmap.SetPixelFormat(kx24RGB);
  // (30000 - 20000) * 255 / 20000 is 127.5, rounded to 128. The limits are compared with the full
  // word, not with its high byte.
  EXPECT_EQ(bitmap.GetPixelRGB(0, 0).g, 128);
}

// White of 48-bit colour used to come out as 1.0039 in float, and a later
// trunc(value * 255) into a byte wrapped to black.
TEST(KXConvertTest, FortyEightBitWhiteIsFloatOneAndStaysWhite) {
  TKXBitmap bitmap(1, 1, kx48RGB);
  bitmap.SetPixel48(0, 0, TKXRGB48{65535, 65535, 65535});
  bitmap.SetPixelFormat(kx32f);
  EXPECT_FLOAT_EQ(bitmap.PixelFloat(0, 0), 1.0f);
  // Going on to kx8g checks that the float value does not wrap round when it becomes a byte.
  bitmap.SetPixelFormat(kx8g);
  EXPECT_EQ(bitmap.Pixel8(0, 0), 255);
}

// The float is scaled and cut off, not rounded: 0.5 gives 127 from 127.5 as a byte and 32767 from
// 32767.5 as a word. Values outside 0 to 1 are clamped first.
struct TFloatCase {
  const char* name;
  float value;
  std::uint8_t byte;
  std::uint16_t word;
};

class KXFloatClampTest : public ::testing::TestWithParam<TFloatCase> {};

TEST_P(KXFloatClampTest, FloatToIntegerFormatsClampAndNaNIsZero) {
  for (TKXPixelFormat target : {kx8g, kx8p, kx24RGB, kx32RGB}) {
    TKXBitmap bitmap(1, 1, kx32f);
    bitmap.SetPixelFloat(0, 0, GetParam().value);
    bitmap.SetPixelFormat(target);
    // For kx8p this byte is the palette index, so gray level n is expected at index n.
    EXPECT_EQ(bitmap.PixelAddress(0, 0)[0], GetParam().byte) << PixelFormatName(target);
  }
  for (TKXPixelFormat target : {kx16g, kx48RGB}) {
    TKXBitmap bitmap(1, 1, kx32f);
    bitmap.SetPixelFloat(0, 0, GetParam().value);
    bitmap.SetPixelFormat(target);
    EXPECT_EQ(bitmap.Pixel16(0, 0), GetParam().word) << PixelFormatName(target);
  }
  TKXBitmap bitmap(1, 1, kx32f);
  bitmap.SetPixelFloat(0, 0, GetParam().value);
  // Reading a colour straight from a float pixel must clamp in the same way as a conversion.
  EXPECT_EQ(bitmap.GetPixelRGB(0, 0).r, GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(Values, KXFloatClampTest,
                         ::testing::Values(TFloatCase{"Half", 0.5f, 127, 32767}, TFloatCase{"One", 1.0f, 255, 65535},
                                           TFloatCase{"AboveOne", 1.5f, 255, 65535},
                                           TFloatCase{"Negative", -0.25f, 0, 0},
                                           TFloatCase{"NaN", std::numeric_limits<float>::quiet_NaN(), 0, 0},
                                           TFloatCase{"Infinity", std::numeric_limits<float>::infinity(), 255, 65535}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KXConvertTest, CMYKHoldsComplementsAndComesBack) {
  TKXBitmap bitmap(3, 1, kx24RGB);
  bitmap.SetPixelRGB(0, 0, 0xFF0000);
  bitmap.SetPixelRGB(1, 0, 0x000000);
  bitmap.SetPixelRGB(2, 0, 0x804020);
  bitmap.SetPixelFormat(kxCMYK);
  const std::uint8_t* red = bitmap.PixelAddress(0, 0);
  // Each byte is 255 minus the ink. Red needs no cyan or black but full magenta and yellow, hence
  // 255, 0, 0, 255; black uses black ink alone.
  EXPECT_EQ(std::vector<int>(red, red + 4), (std::vector<int>{255, 0, 0, 255}));
  const std::uint8_t* black = bitmap.PixelAddress(1, 0);
  EXPECT_EQ(std::vector<int>(black, black + 4), (std::vector<int>{255, 255, 255, 0}));
  bitmap.SetPixelFormat(kx24RGB);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(0, 0)), 0xFF0000);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(1, 0)), 0);
  const TRGB back = bitmap.GetPixelRGB(2, 0);
  // A mixed colour is rounded to 8-bit inks and back, so each channel may be off by one.
  EXPECT_NEAR(back.r, 0x80, 1);
  EXPECT_NEAR(back.g, 0x40, 1);
  EXPECT_NEAR(back.b, 0x20, 1);
}

TEST(KXConvertTest, LabStoresLightnessTimes255OverHundredAndSignedAxes) {
  TKXBitmap bitmap(3, 1, kx24RGB);
  bitmap.SetPixelRGB(0, 0, 0xFFFFFF);
  bitmap.SetPixelRGB(1, 0, 0x000000);
  bitmap.SetPixelRGB(2, 0, 0xFF0000);
  bitmap.SetPixelFormat(kxCIELab);
  EXPECT_EQ(bitmap.PixelAddress(0, 0)[0], 255);
  // The two colour axes are signed bytes: without the cast, a slight -1 would read as 255 and fail
  // the tolerance.
  EXPECT_NEAR(static_cast<std::int8_t>(bitmap.PixelAddress(0, 0)[1]), 0, 1);
  EXPECT_EQ(bitmap.PixelAddress(1, 0)[0], 0);
  EXPECT_GT(static_cast<std::int8_t>(bitmap.PixelAddress(2, 0)[1]), 70) << "red has a strongly positive a";
  bitmap.SetPixelFormat(kx24RGB);
  const TRGB white = bitmap.GetPixelRGB(0, 0);
  EXPECT_GE(std::min({white.r, white.g, white.b}), 253);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(1, 0)), 0);
  EXPECT_GE(bitmap.GetPixelRGB(2, 0).r, 240);
}

TEST(KXConvertTest, FewColoursMakeAnExactPalette) {
  TKXBitmap bitmap(6, 4, kx24RGB);
  const std::int32_t colours[] = {0x102030, 0xFFFFFF, 0x00FF00};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) bitmap.SetPixelRGB(x, y, colours[(x + y) % 3]);
  TKXBitmap original(&bitmap);
  bitmap.SetPixelFormat(kx8p);
  // The palette is full length even though three colours are in use; the pixels must still match
  // exactly.
  EXPECT_EQ(bitmap.PaletteLength(), 256);
  EXPECT_TRUE(test::SamePixels(bitmap, original));
}

TEST(KXConvertTest, ManyColoursAreQuantizedToPaletteUsedEntries) {
  TKXBitmap bitmap(64, 64, kx24RGB);
  // Each of the 4096 pixels gets its own colour, far more than a palette can hold, so the
  // conversion has to quantize.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) bitmap.SetPixelRGB(x, y, (x * 4) << 16 | (y * 4) << 8 | ((x + y) * 2));
  TKXBitmap original(&bitmap);
  // This limit must be set before the conversion, which builds the palette.
  bitmap.SetPaletteUsed(16);
  bitmap.SetPixelFormat(kx8p);
  std::set<int> used;
  double error = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      used.insert(bitmap.Pixel8(x, y));
      const TRGB a = bitmap.GetPixelRGB(x, y), b = original.GetPixelRGB(x, y);
      error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  EXPECT_LE(used.size(), 16u);
  // The lower bound catches a palette that collapses to a few entries, which the upper bound alone
  // would accept.
  EXPECT_GT(used.size(), 8u);
  EXPECT_LT(error / (64 * 64 * 3), 20.0) << "mean error per channel";
}

TEST(KXConvertTest, AutomaticThresholdSeparatesTwoGroups) {
  TKXBitmap bitmap(10, 2, kx8g);
  for (int x = 0; x < 10; ++x) {
    // The rows hold 60 to 69 and 150 to 159, so a threshold anywhere in the gap separates them.
    bitmap.SetPixel8(x, 0, static_cast<std::uint8_t>(60 + x));
    bitmap.SetPixel8(x, 1, static_cast<std::uint8_t>(150 + x));
  }
  bitmap.SetPixelFormat(kx1g);
  for (int x = 0; x < 10; ++x) {
    EXPECT_FALSE(bitmap.PixelBit(x, 0)) << x;
    EXPECT_TRUE(bitmap.PixelBit(x, 1)) << x;
  }
}

TEST(KXConvertTest, OrderedDitherOfMidGraySetsAboutHalfTheBits) {
  TKXBitmap bitmap(16, 16, kx8g, 128.0);
  bitmap.SetBilevelMode(kxblDither);
  bitmap.SetPixelFormat(kx1g);
  int set = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) set += bitmap.PixelBit(x, y);
  // Exactly half of the 256 pixels, as gray 128 is the middle of the range.
  EXPECT_EQ(set, 128);
}

TEST(KXConvertTest, OneBitToPaletteIsBlackAndWhite) {
  TKXBitmap bitmap(9, 1, kx1g);
  // Pixel 8 is the first bit of the row's second byte, so the conversion has to step past a byte
  // boundary.
  bitmap.SetPixelBit(8, 0, true);
  bitmap.SetPixelFormat(kx8p);
  EXPECT_EQ(bitmap.Pixel8(8, 0), 1);
  EXPECT_EQ(bitmap.Pixel8(7, 0), 0);
  EXPECT_EQ(bitmap.PaletteEntry(1), (TRGB{255, 255, 255}));
}

TEST(KXConvertTest, FortyEightBitGrayWeightsAndSixteenBitRule) {
  TKXBitmap bitmap(1, 1, kx48RGB);
  bitmap.SetPixel48(0, 0, TKXRGB48{1000, 2000, 3000});
  bitmap.SetPixelFormat(kx16g);
  // The weights are in thousandths here: 1863000 / 1000 = 1863. TKXRGB48 lists red first, unlike
  // TRGB.
  EXPECT_EQ(bitmap.Pixel16(0, 0), (1000 * 212 + 2000 * 713 + 3000 * 75) / 1000);
}

struct TPairCase {
  TKXPixelFormat from;
  TKXPixelFormat to;
};

// Gives 100 pairs, or 90 when a format paired with itself is left out.
std::vector<TPairCase> AllPairs(bool withSameFormat = true) {
  std::vector<TPairCase> pairs;
  for (TKXPixelFormat a : kAllFormats)
    for (TKXPixelFormat b : kAllFormats)
      if (withSameFormat || a != b) pairs.push_back({a, b});
  return pairs;
}

class KXConvertPairTest : public ::testing::TestWithParam<TPairCase> {};

// Every pair keeps white white and black black, and keeps the size.
TEST_P(KXConvertPairTest, WhiteAndBlackSurvive) {
  // The white row lies between two black ones, and the checks read the last pixel, which sits in a
  // partly used byte when the format is kx1g.
  TKXBitmap bitmap(11, 3, kx24RGB);
  for (int x = 0; x < 11; ++x) bitmap.SetPixelRGB(x, 1, 0xFFFFFF);
  bitmap.SetPixelFormat(GetParam().from);
  bitmap.SetPixelFormat(GetParam().to);
  ASSERT_EQ(bitmap.PixelFormat(), GetParam().to);
  ASSERT_EQ(bitmap.Width(), 11);
  ASSERT_EQ(bitmap.Height(), 3);
  const TRGB white = bitmap.GetPixelRGB(10, 1);
  const TRGB black = bitmap.GetPixelRGB(10, 2);
  // The margins leave room for formats that round on the way, such as kxCIELab.
  EXPECT_GE(std::min({white.r, white.g, white.b}), 250);
  EXPECT_LE(std::max({black.r, black.g, black.b}), 3);
}

// A conversion builds its new storage without clearing it, so it must write
// every byte of every row: on a poisoned heap its bytes are those of the same
// conversion into cleared storage. The width leaves padding in most formats;
// the height keeps the blocks above the sizes the heap caches per thread
// (which it hands out unpoisoned) and below those it maps fresh.
class KXConvertNewStorageTest : public ::testing::TestWithParam<TPairCase> {};

TEST_P(KXConvertNewStorageTest, WritesEveryByteOfIt) {
  TKXBitmap source(13, 300, kx24RGB);
  test::PaintPattern(source);
  source.SetPixelFormat(GetParam().from);
  // The reference is converted directly into storage made by the constructor, with an empty gray
  // window and the source's own bilevel mode, so that both ways use the same options.
  TKXBitmap cleared(13, 300, GetParam().to);
  ConvertImage(source, cleared, TKXGrayWindow{}, source.BilevelMode());

  // Switched on after the reference is finished and before the tested conversion allocates
  // anything; it stays on until the test ends.
  const test::TPoisonedHeap poisoned;
  TKXBitmap converted;
  converted.AssignImage(source);
  converted.SetPixelFormat(GetParam().to);
  EXPECT_TRUE(test::SameRowBytes(converted, cleared));
}

std::string PairName(const ::testing::TestParamInfo<TPairCase>& info) {
  return std::string(PixelFormatName(info.param.from)) + "_to_" + PixelFormatName(info.param.to);
}

INSTANTIATE_TEST_SUITE_P(Pairs, KXConvertPairTest, ::testing::ValuesIn(AllPairs()), PairName);
// Same-format pairs are left out, as this suite is about conversions that build new storage.
INSTANTIATE_TEST_SUITE_P(Pairs, KXConvertNewStorageTest, ::testing::ValuesIn(AllPairs(false)), PairName);

TEST(KXConvertTest, ConvertedRowsHaveClearedPadding) {
  for (int round = 0; round < 4; ++round) {
    // Freed memory full of a pattern, which a careless conversion would show.
    TKXBitmap dirty(5, 300, kx8g, 171.0);
  }
  TKXBitmap bitmap(5, 300, kx24RGB, double{0xFFFFFF});
  bitmap.SetPixelFormat(kx8g);
  // Five gray bytes are rounded up to a multiple of four, which leaves bytes 5 to 7 as padding.
  // Each freed bitmap above had this same row length and height, so its memory may well be handed
  // out again here.
  ASSERT_EQ(bitmap.RowLength(), 8);
  for (int y = 0; y < 300; ++y) {
    const std::uint8_t* row = bitmap.ScanLine(y);
    ASSERT_EQ(row[4], 255);
    ASSERT_EQ(row[5] | row[6] | row[7], 0) << "row " << y;
  }
}

struct TPlacementCase {
  const char* name;
  TKXPixelFormat from, to;
  TKXRowOrder order;
};

class KXConvertPlacementTest : public ::testing::TestWithParam<TPlacementCase> {};

// Rows are converted in memory order, which runs backwards through the
// logical rows of bottom-up storage: each pixel must still land in place.
TEST_P(KXConvertPlacementTest, EveryPixelKeepsItsPlace) {
  const auto& c = GetParam();
  TKXBitmap bitmap(9, 6, c.from);
  bitmap.SetRowOrder(c.order);
  test::PaintPattern(bitmap);
  TKXBitmap original(9, 6, c.from);
  // The copy is already in the source format, so whatever a gray format loses in painting is
  // missing from both sides. SamePixels compares by logical position, whatever row order the copy
  // has.
  original.AssignImage(bitmap);
  bitmap.SetPixelFormat(c.to);
  EXPECT_EQ(bitmap.RowOrder(), c.order);
  EXPECT_TRUE(test::SamePixels(bitmap, original));
}

// These pairs carry 8-bit channel values over without loss, which the exact comparison needs; a
// target such as kx1g could not pass.
INSTANTIATE_TEST_SUITE_P(
    Pairs, KXConvertPlacementTest,
    ::testing::Values(TPlacementCase{"Colour24To32BottomUp", kx24RGB, kx32RGB, kxBottomUp},
                      TPlacementCase{"Colour24To32TopDown", kx24RGB, kx32RGB, kxTopDown},
                      TPlacementCase{"Colour32To24BottomUp", kx32RGB, kx24RGB, kxBottomUp},
                      TPlacementCase{"Colour24To48TopDown", kx24RGB, kx48RGB, kxTopDown},
                      TPlacementCase{"Gray8To24BottomUp", kx8g, kx24RGB, kxBottomUp},
                      TPlacementCase{"Gray8To16TopDown", kx8g, kx16g, kxTopDown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KXConvertTest, ConvertingFromNullOnlyTakesTheNewFormat) {
  TKXBitmap bitmap;
  bitmap.SetPixelFormat(kx8g);
  EXPECT_EQ(bitmap.PixelFormat(), kx8g);
  // There are no pixels to convert, and changing the format must not allocate any.
  EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(KXConvertTest, EmbeddedAlphaMovesOutWhenLeavingThirtyTwoBits) {
  TKXBitmap bitmap(2, 1, kx32RGB);
  bitmap.SetAlphaMode(kxamEmbedded);
  bitmap.SetAlpha(1, 0, 90);
  // The 24-bit format has no fourth byte, so the embedded values must move to a separate channel
  // before that byte is dropped.
  bitmap.SetPixelFormat(kx24RGB);
  EXPECT_EQ(bitmap.AlphaMode(), kxamSeparate);
  EXPECT_EQ(bitmap.Alpha(1, 0), 90);
}

}  // namespace
}  // namespace rastova
