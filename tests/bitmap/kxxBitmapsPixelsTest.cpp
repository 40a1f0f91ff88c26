// Single pixels, Fill, Flip and blending.

#include <gtest/gtest.h>

#include "BitmapTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"

namespace rastova {
namespace {

// Exercises single-pixel writes, whole-bitmap fills, mirroring and alpha blending, reading each
// result back through the pixel getters. Colours go in as packed 0xRRGGBB and are converted to the
// bitmap's format. Alpha may sit in a separate channel, which fills and flips have to keep in step
// with the colours and which RemoveAlphaChannel either merges or drops. The parameterised fill
// test takes its formats and expected fullness from one table.
TEST(KXPixelsTest, FullIsSetByFillAndClearedByASmallerWrite) {
  TKXBitmap bitmap(4, 4, kx8g);
  bitmap.Fill(255, -1);
  EXPECT_TRUE(bitmap.Full());
  bitmap.SetPixel8(1, 1, 254);
  EXPECT_FALSE(bitmap.Full());
  EXPECT_FALSE(bitmap.IsFull());
  bitmap.SetPixel8(1, 1, 255);
  EXPECT_TRUE(bitmap.IsFull());
}

// One fill per row. The value is in the format's own terms: 0 or 1 for kx1g, 65535 for full kx16g,
// 1.0 for full kx32f, packed RGB for the colour formats.
struct TFillCase {
  const char* name;
  TKXPixelFormat format;
  double value;
  bool full;
};

class KXFillTest : public ::testing::TestWithParam<TFillCase> {};

TEST_P(KXFillTest, EveryPixelTakesTheValueAndFullFollowsIt) {
  const auto& c = GetParam();
  // 45 pixels take every format past a whole block of vector stores.
  for (const std::int32_t width : {13, 45}) {
    SCOPED_TRACE(::testing::Message() << width << " pixels");
    TKXBitmap bitmap(width, 5, c.format);
    bitmap.Fill(c.value);
    EXPECT_EQ(bitmap.Full(), c.full);
    EXPECT_EQ(bitmap.IsFull(), c.full);
    const TRGB first = bitmap.GetPixelRGB(0, 0);
    // Taking row x % 5 walks a diagonal, so both widths touch all five rows without reading each
    // pixel. The assert stops at the first mismatch.
    for (std::int32_t x = 1; x < width; ++x) ASSERT_EQ(bitmap.GetPixelRGB(x, x % 5), first) << "pixel " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, KXFillTest,
    ::testing::Values(TFillCase{"OneBitSet", kx1g, 1, true}, TFillCase{"OneBitClear", kx1g, 0, false},
                      TFillCase{"Gray", kx8g, 255, true}, TFillCase{"GrayDim", kx8g, 100, false},
                      TFillCase{"Word", kx16g, 65535, true}, TFillCase{"Colour", kx24RGB, 0xFFFFFF, true},
                      TFillCase{"ColourDark", kx24RGB, 0x102030, false}, TFillCase{"Float", kx32f, 1.0, true},
                      TFillCase{"CMYK", kxCMYK, 0xFFFFFF, true}, TFillCase{"Wide", kx48RGB, 0xFFFFFF, true},
                      TFillCase{"Lab", kxCIELab, 0xFFFFFF, true}, TFillCase{"FourBytes", kx32RGB, 0xFFFFFF, true}),
    [](const auto& info) { return std::string(info.param.name); });

// "Leave alpha" used to write max(-1, 0) into every fourth byte.
TEST(KXPixelsTest, FillingThirtyTwoBitsWithoutAlphaLeavesThemOpaque) {
  TKXBitmap bitmap(3, 2, kx32RGB);
  bitmap.Fill(0x405060);
  EXPECT_EQ(bitmap.Pixel32(2, 1), 0xFF405060u);
  // In embedded mode Alpha reads the fourth byte of the pixel, so this sees the 0xFF the fill left
  // there.
  bitmap.SetAlphaMode(kxamEmbedded);
  EXPECT_EQ(bitmap.Alpha(2, 1), 255);
  bitmap.Fill(0x405060, 30);
  EXPECT_EQ(bitmap.Alpha(2, 1), 30);
}

TEST(KXPixelsTest, FillWithAlphaFillsTheAlphaChannel) {
  TKXBitmap bitmap(3, 2, kx24RGB);
  // This has to come first: once a channel exists, the same call writes into it.
  bitmap.Fill(0, 255);
  EXPECT_FALSE(bitmap.HasAlphaChannel()) << "an opaque fill makes no channel";
  bitmap.Fill(0, 100);
  EXPECT_EQ(bitmap.Alpha(1, 1), 100);
  bitmap.Fill(0, 255);
  EXPECT_EQ(bitmap.Alpha(1, 1), 255) << "an existing channel is filled too";
}

TEST(KXPixelsTest, OutOfRangeFillValuesClampInsteadOfWrapping) {
  TKXBitmap gray(2, 2, kx8g);
  // Keeping only the low bits would give 44 for 300, 251 for -5 and 4464 for 70000.
  gray.Fill(300);
  EXPECT_EQ(gray.Pixel8(0, 0), 255);
  gray.Fill(-5);
  EXPECT_EQ(gray.Pixel8(0, 0), 0);
  TKXBitmap words(2, 2, kx16g);
  words.Fill(70000);
  EXPECT_EQ(words.Pixel16(1, 1), 65535);
}

TEST(KXPixelsTest, SinglePixelWritersPerFormat) {
  TKXBitmap colour(2, 2, kx24RGB);
  colour.SetPixelRGB(1, 0, 0x1E140A);
  // TRGB lists blue first, so red 0x1E, the 30, comes last. TKXRGB48 below lists red first.
  EXPECT_EQ(colour.Pixel24(1, 0), (TRGB{10, 20, 30}));
  TKXBitmap gray(2, 2, kx16g);
  gray.SetPixelRGB(0, 1, 0x1E140A);
  // The colour's gray level is 21. Multiplying by 257 widens it to 16 bits, so that 255 would
  // reach exactly 65535.
  EXPECT_EQ(gray.Pixel16(0, 1), 21 * 257);
  TKXBitmap wide(2, 2, kx48RGB);
  wide.SetPixelRGB(1, 1, 0x010203);
  EXPECT_EQ(wide.Pixel48(1, 1), (TKXRGB48{257, 514, 771}));
  TKXBitmap bits(9, 1, kx1g);
  // Even green 1 sets the bit, so the cut is not at middle gray. Pixel 8 is the first one in the
  // second byte.
  bits.SetPixelRGB(8, 0, 0x000100);
  EXPECT_TRUE(bits.PixelBit(8, 0));
  EXPECT_EQ(bits.PixelAddress(8, 0) - bits.PixelAddress(0, 0), 1);
  TKXBitmap indexed(2, 2, kx8p);
  indexed.SetPixelRGB(0, 0, 0xFFFFFF);
  EXPECT_EQ(indexed.Pixel8(0, 0), 0) << "an indexed bitmap is left as it is";
}

TEST(KXPixelsTest, FlipMirrorsRowsAndColumnsAndTheAlphaWithThem) {
  TKXBitmap bitmap(5, 3, kx24RGB);
  bitmap.SetPixelRGB(0, 0, 0xFF0000);
  bitmap.SetAlpha(0, 0, 7);
  // The marked pixel goes from (0,0) to (0,2), then to (4,2).
  bitmap.Flip(kxfVertical);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(0, 2)), 0xFF0000);
  EXPECT_EQ(bitmap.Alpha(0, 2), 7);
  bitmap.Flip(kxfHorizontal);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(4, 2)), 0xFF0000);
  EXPECT_EQ(bitmap.Alpha(4, 2), 7);
}

TEST(KXPixelsTest, HorizontalFlipOfBitsCrossesTheLastBytesPadding) {
  TKXBitmap bitmap(10, 1, kx1g);
  bitmap.SetPixelBit(0, 0, true);
  bitmap.SetPixelBit(3, 0, true);
  // Ten pixels leave six unused bits in the second byte. Reversing all 16 bits would put pixel 0
  // at position 15 instead of 9.
  bitmap.Flip(kxfHorizontal);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(bitmap.PixelBit(x, 0), x == 9 || x == 6) << x;
}

// The blend used to shift an unsigned product, corrupting every colour
// darker than the background.
TEST(KXPixelsTest, BlendingADarkColourOntoALightBackground) {
  TKXBitmap bitmap(2, 1, kx24RGB);
  bitmap.SetPixelRGB(0, 0, 0x000000);
  bitmap.SetPixelRGB(1, 0, 0x204080);
  bitmap.SetAlpha(0, 0, 128);
  bitmap.SetAlpha(1, 0, 0);
  bitmap.RemoveAlphaChannel(true, 0xFFFFFF);
  const TRGB half = bitmap.GetPixelRGB(0, 0);
  // Black at alpha 128 over white gives 255 * 127 / 255 = 127; the tolerance allows for rounding.
  EXPECT_NEAR(half.r, 127, 1);
  EXPECT_NEAR(half.g, 127, 1);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(1, 0)), 0xFFFFFF) << "transparent shows the background";
  EXPECT_FALSE(bitmap.HasAlphaChannel());
}

TEST(KXPixelsTest, BlendingGrayAndBits) {
  TKXBitmap gray(2, 1, kx8g, 0.0);
  // Creating the channel leaves the other pixel opaque, which is why pixel 1 stays black after the
  // merge.
  gray.SetAlpha(0, 0, 0);
  gray.RemoveAlphaChannel(true, 0xFFFFFF);
  EXPECT_EQ(gray.Pixel8(0, 0), 255);
  EXPECT_EQ(gray.Pixel8(1, 0), 0);
  TKXBitmap bits(2, 1, kx1g);
  // One bit cannot hold a mixture: up to alpha 191 the pixel takes the background, from 192 it
  // keeps its own value.
  bits.SetAlpha(0, 0, 191);
  bits.SetAlpha(1, 0, 192);
  bits.RemoveAlphaChannel(true, 0xFFFFFF);
  EXPECT_TRUE(bits.PixelBit(0, 0));
  EXPECT_FALSE(bits.PixelBit(1, 0));
}

TEST(KXPixelsTest, RemovingWithoutMergeKeepsTheColours) {
  TKXBitmap bitmap(1, 1, kx24RGB, 0.0);
  bitmap.SetAlpha(0, 0, 0);
  bitmap.RemoveAlphaChannel(false, 0xFFFFFF);
  EXPECT_EQ(KXColor24(bitmap.GetPixelRGB(0, 0)), 0);
}

}  // namespace
}  // namespace rastova
