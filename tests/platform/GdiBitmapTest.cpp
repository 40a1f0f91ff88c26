/*
 * Pins down the memory layout of TBitmap and what survives a change of size, format or content.
 * The parameterised tests run once for each of the four pixel formats and check row length, row
 * order and zeroed pixels. The plain tests write single bytes through ScanLine and look for them
 * again after the change. Several of them set no format and count on a new bitmap having 24 bits
 * per pixel.
 */
#include "platform/gdi/Bitmap.h"

#include <climits>

#include <gtest/gtest.h>

#include <QImage>

namespace rastova::gdi {
namespace {

struct TFormatCase {
  const char* name;
  TPixelFormat format;
  std::int32_t bits;
  std::int64_t rowLengthOfFive;  // 32-bit padded bytes for a width of 5
};

class GdiBitmapFormatTest : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(GdiBitmapFormatTest, RowsArePaddedTo32BitsAndFollowEachOtherDownwards) {
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.SetPixelFormat(GetParam().format));
  ASSERT_TRUE(bitmap.SetSize(5, 3));
  EXPECT_EQ(bitmap.BitsPerPixel(), GetParam().bits);
  EXPECT_EQ(bitmap.BytesPerLine(), GetParam().rowLengthOfFive);
  // A positive distance shows that row 0 is the top row and comes first in memory.
  EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), GetParam().rowLengthOfFive);
  EXPECT_EQ(bitmap.ScanLine(2) - bitmap.ScanLine(0), 2 * GetParam().rowLengthOfFive);
}

TEST_P(GdiBitmapFormatTest, NewPixelsAreZero) {
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.SetPixelFormat(GetParam().format));
  // A width of 37 leaves padding in the three smaller formats: at 24 bits, 111 bytes of pixels
  // become 112. The loop runs to BytesPerLine, so the padding has to be zero too.
  ASSERT_TRUE(bitmap.SetSize(37, 11));
  for (int r = 0; r < 11; ++r)
    for (int i = 0; i < bitmap.BytesPerLine(); ++i) ASSERT_EQ(bitmap.ScanLine(r)[i], 0) << r << "," << i;
}

// Row lengths round up to whole groups of four bytes. Five pixels take 5, 40, 120 or 160 bits,
// which gives 4, 8, 16 and 20 bytes.
INSTANTIATE_TEST_SUITE_P(Formats, GdiBitmapFormatTest,
                         ::testing::Values(TFormatCase{"OneBit", pf1bit, 1, 4},
                                           TFormatCase{"EightBits", pf8bit, 8, 8},
                                           TFormatCase{"TwentyFourBits", pf24bit, 24, 16},
                                           TFormatCase{"ThirtyTwoBits", pf32bit, 32, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GdiBitmapTest, ResizingKeepsThePixelsAtTheTopLeft) {
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.SetSize(4, 4));
  bitmap.ScanLine(1)[3] = 77;
  ASSERT_TRUE(bitmap.SetSize(9, 6));
  EXPECT_EQ(bitmap.ScanLine(1)[3], 77);
  // Byte 26 is the last of the nine pixels in the new bottom row, so the added area must be zero.
  // Shrinking to two pixels still leaves byte 3 inside the row.
  EXPECT_EQ(bitmap.ScanLine(5)[26], 0);
  ASSERT_TRUE(bitmap.SetSize(2, 2));
  EXPECT_EQ(bitmap.ScanLine(1)[3], 77);
}

TEST(GdiBitmapTest, AnImpossibleSizeFailsAndLeavesAnEmptyBitmap) {
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.SetSize(10, 10));
  EXPECT_FALSE(bitmap.SetSize(INT_MAX, INT_MAX));
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.Width(), 0);
  // A negative width is no failure, unlike the oversized request: the call succeeds and the bitmap
  // is empty.
  EXPECT_TRUE(bitmap.SetSize(-3, 4));
  EXPECT_TRUE(bitmap.Empty());
}

TEST(GdiBitmapTest, ColorTablesStartAsBlackWhiteAndTheGrayRamp) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf1bit);
  EXPECT_EQ(bitmap.ColorTable(), (std::vector<TRGB>{{0, 0, 0}, {255, 255, 255}}));
  bitmap.SetPixelFormat(pf8bit);
  ASSERT_EQ(bitmap.ColorTable().size(), 256u);
  EXPECT_TRUE(bitmap.ColorTableIsGrayRamp());
  // A table that is too short is filled up with black to 256 entries, so any 8-bit pixel value
  // still has a colour.
  bitmap.SetColorTable({TRGB{1, 2, 3}});
  EXPECT_FALSE(bitmap.ColorTableIsGrayRamp());
  EXPECT_EQ(bitmap.ColorTable().size(), 256u);
  EXPECT_EQ(bitmap.ColorTable()[255], (TRGB{0, 0, 0}));
}

TEST(GdiBitmapTest, FormatChangeConvertsThePixels) {
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.SetSize(2, 1));
  bitmap.ScanLine(0)[3] = 10;  // second pixel: blue 10, green 20, red 30
  bitmap.ScanLine(0)[4] = 20;
  bitmap.ScanLine(0)[5] = 30;
  ASSERT_TRUE(bitmap.SetPixelFormat(pf32bit));
  // The second pixel starts at byte 3 with three bytes per pixel and at byte 4 with four, so its
  // blue, green and red move up by one.
  EXPECT_EQ(bitmap.ScanLine(0)[4], 10);
  EXPECT_EQ(bitmap.ScanLine(0)[5], 20);
  EXPECT_EQ(bitmap.ScanLine(0)[6], 30);
  EXPECT_EQ(bitmap.Width(), 2);
}

TEST(GdiBitmapTest, AssignFromAQtImageKeepsGrayValues) {
  QImage gray(3, 2, QImage::Format_Grayscale8);
  gray.fill(0);
  gray.scanLine(1)[2] = 200;
  TBitmap bitmap;
  ASSERT_TRUE(bitmap.Assign(gray));
  EXPECT_EQ(bitmap.PixelFormat(), pf8bit);
  EXPECT_TRUE(bitmap.ColorTableIsGrayRamp());
  EXPECT_EQ(bitmap.ScanLine(1)[2], 200);
}

TEST(GdiBitmapTest, AssignCopiesFormatTableAndPixels) {
  TBitmap source;
  source.SetPixelFormat(pf8bit);
  source.SetSize(3, 3);
  // The table is set after the format, because choosing pf8bit brings in the gray ramp.
  source.SetColorTable({TRGB{9, 9, 9}});
  source.ScanLine(2)[1] = 42;
  TBitmap copy;
  ASSERT_TRUE(copy.Assign(source));
  EXPECT_EQ(copy.PixelFormat(), pf8bit);
  EXPECT_EQ(copy.ColorTable(), source.ColorTable());
  EXPECT_EQ(copy.ScanLine(2)[1], 42);
  // Different row addresses show that the copy has pixels of its own.
  EXPECT_NE(copy.ScanLine(0), source.ScanLine(0));
}

}  // namespace
}  // namespace rastova::gdi
