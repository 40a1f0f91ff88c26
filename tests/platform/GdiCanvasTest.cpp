/*
 * Draws on small bitmaps through TCanvas and reads the result back, either as raw bytes from
 * ScanLine or as colours from Pixel. The fixture supplies a black 20 by 10 bitmap of 24 bits with
 * a red pen and brush. The device context behind the canvas holds the graphics mode, world
 * transform and viewport origin, which shift or flip what is drawn. A world transform is accepted
 * only after the switch to GM_ADVANCED, so tests that flip do that first.
 */
#include "platform/gdi/Canvas.h"

#include <gtest/gtest.h>

#include <QRectF>

#include "platform/gdi/Bitmap.h"

namespace rastova::gdi {
namespace {

// Red is in the low byte of a TColor, while a 24-bit pixel is stored as blue, green, red. The
// tests therefore look for it at byte 2 of a pixel.
constexpr TColor kRed = 0x0000FF;

// Rows of a 24-bit bitmap that hold at least one non-zero byte.
std::vector<int> PaintedRows(TBitmap& bitmap) {
  std::vector<int> rows;
  for (int r = 0; r < bitmap.Height(); ++r)
    for (int i = 0; i < bitmap.Width() * 3; ++i)
      if (bitmap.ScanLine(r)[i] != 0) {
        rows.push_back(r);
        // One painted byte is enough; leaving the inner loop here lists the row only once.
        break;
      }
  return rows;
}

class GdiCanvasTest : public ::testing::Test {
protected:
  void SetUp() override {
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(20, 10);
    canvas().Pen().SetColor(kRed);
    canvas().Brush().SetColor(kRed);
  }
  TCanvas& canvas() { return bitmap.Canvas(); }
  // Maps y to 9 - y, which swaps the ten rows top to bottom. SetGraphicsMode returns the previous
  // mode, so this works only on a context still in GM_COMPATIBLE.
  void FlipRows() {
    ASSERT_EQ(canvas().Handle().SetGraphicsMode(GM_ADVANCED), GM_COMPATIBLE);
    ASSERT_TRUE(canvas().Handle().SetWorldTransform(TXForm{1, 0, 0, -1, 0, 9}));
  }
  TBitmap bitmap;
};

TEST_F(GdiCanvasTest, ALineAtYLandsOnRowY) {
  canvas().MoveTo(0, 0);
  canvas().LineTo(19, 0);
  EXPECT_EQ(PaintedRows(bitmap), std::vector<int>{0});
  EXPECT_EQ(bitmap.ScanLine(0)[2], 255);  // red byte of pixel 0
  EXPECT_EQ(canvas().PenPos(), (TPoint{19, 0}));
}

TEST_F(GdiCanvasTest, AFlippingWorldTransformSendsRowZeroToTheBottom) {
  FlipRows();
  canvas().MoveTo(0, 0);
  canvas().LineTo(19, 0);
  EXPECT_EQ(PaintedRows(bitmap), std::vector<int>{9});
}

TEST_F(GdiCanvasTest, FillRectCoversExactlyTheNamedRowsWithAndWithoutFlip) {
  // Right and bottom edges are excluded: the rectangle covers columns 2 to 5 and rows 3 and 4.
  canvas().FillRect(TRect{2, 3, 6, 5});
  EXPECT_EQ(PaintedRows(bitmap), (std::vector<int>{3, 4}));
  EXPECT_EQ(canvas().Pixel(2, 3), kRed);
  EXPECT_EQ(canvas().Pixel(6, 3), 0u);
  EXPECT_EQ(canvas().Pixel(1, 3), 0u);

  TBitmap flipped;
  flipped.SetSize(20, 10);
  flipped.Canvas().Brush().SetColor(kRed);
  flipped.Canvas().Handle().SetGraphicsMode(GM_ADVANCED);
  flipped.Canvas().Handle().SetWorldTransform(TXForm{1, 0, 0, -1, 0, 9});
  flipped.Canvas().FillRect(TRect{2, 3, 6, 5});
  // Rows 3 and 4 land on 9 - 3 = 6 and 9 - 4 = 5. A second bitmap is used because the first one is
  // already painted.
  EXPECT_EQ(PaintedRows(flipped), (std::vector<int>{5, 6}));
}

TEST_F(GdiCanvasTest, RectangleOutlineStaysInsideItsBox) {
  canvas().Brush().SetStyle(bsClear);
  // The outline also leaves out the right and bottom coordinates, so its last column is 7 and its
  // last row is 5.
  canvas().Rectangle(2, 2, 8, 6);
  EXPECT_EQ(canvas().Pixel(2, 2), kRed);
  EXPECT_EQ(canvas().Pixel(7, 5), kRed);
  EXPECT_EQ(canvas().Pixel(8, 5), 0u);
  EXPECT_EQ(canvas().Pixel(7, 6), 0u);
  EXPECT_EQ(canvas().Pixel(4, 4), 0u);  // clear brush leaves the inside
}

TEST_F(GdiCanvasTest, SwappedCornersDrawTheSameRectangle) {
  canvas().Rectangle(8, 6, 2, 2);
  TBitmap other;
  other.SetSize(20, 10);
  other.Canvas().Pen().SetColor(kRed);
  other.Canvas().Brush().SetColor(kRed);
  other.Canvas().Rectangle(2, 2, 8, 6);
  // Twenty pixels of three bytes make the 60 bytes compared per row.
  for (int r = 0; r < 10; ++r)
    ASSERT_EQ(0, std::memcmp(bitmap.ScanLine(r), other.ScanLine(r), 60)) << "row " << r;
}

TEST_F(GdiCanvasTest, ViewportOriginOffsetsDrawing) {
  canvas().Handle().OffsetViewportOrg(5, 4);
  canvas().SetPixel(1, 1, kRed);
  EXPECT_EQ(PaintedRows(bitmap), std::vector<int>{5});
  // The origin moves (1, 1) to (6, 5), and the red byte of pixel 6 is at 6 * 3 + 2 = 20.
  EXPECT_EQ(bitmap.ScanLine(5)[6 * 3 + 2], 255);
}

TEST_F(GdiCanvasTest, RestoreDCBringsBackModeTransformAndOrigin) {
  TDeviceContext& dc = canvas().Handle();
  const int saved = dc.SaveDC();
  FlipRows();
  dc.SetViewportOrg({3, 3});
  ASSERT_TRUE(dc.RestoreDC(saved));
  EXPECT_EQ(dc.GraphicsMode(), GM_COMPATIBLE);
  EXPECT_EQ(dc.WorldTransform(), TXForm{});
  EXPECT_EQ(dc.ViewportOrg(), (TPoint{0, 0}));
  // In GDI, -1 asks for the most recently saved state. The restore above used up the only one, so
  // nothing is left to bring back.
  EXPECT_FALSE(dc.RestoreDC(-1));
}

TEST_F(GdiCanvasTest, WorldTransformNeedsAdvancedMode) {
  TDeviceContext& dc = canvas().Handle();
  EXPECT_FALSE(dc.SetWorldTransform(TXForm{2, 0, 0, 2, 0, 0}));
  dc.SetGraphicsMode(GM_ADVANCED);
  EXPECT_TRUE(dc.SetWorldTransform(TXForm{2, 0, 0, 2, 0, 0}));
  // Leaving advanced mode is refused with 0 while a transform is set. After the reset the same
  // call succeeds and returns the mode it replaced.
  EXPECT_EQ(dc.SetGraphicsMode(GM_COMPATIBLE), 0) << "a transform is still set";
  dc.ResetWorldTransform();
  EXPECT_EQ(dc.SetGraphicsMode(GM_COMPATIBLE), GM_ADVANCED);
}

TEST_F(GdiCanvasTest, TheThreeQtTransformsAgreeOnWhichPixelIsMeant) {
  TDeviceContext& dc = canvas().Handle();
  dc.OffsetViewportOrg(2, 0);
  EXPECT_EQ(dc.PixelTransform().map(QPointF(1, 1)), QPointF(3, 1));
  EXPECT_EQ(dc.CentreTransform().map(QPointF(1, 1)), QPointF(3.5, 1.5));
  EXPECT_EQ(dc.AreaTransform().mapRect(QRectF(1, 1, 2, 2)), QRectF(3, 1, 2, 2));
  FlipRows();  // row y is drawn on row 9 - y
  EXPECT_EQ(dc.PixelTransform().map(QPointF(1, 1)), QPointF(3, 8));
  EXPECT_EQ(dc.CentreTransform().map(QPointF(1, 1)), QPointF(3.5, 8.5));
  EXPECT_EQ(dc.AreaTransform().mapRect(QRectF(1, 1, 2, 2)), QRectF(3, 7, 2, 2));
}

TEST_F(GdiCanvasTest, DrawCopiesPixelsAndStretchDrawScales) {
  TBitmap source;
  source.SetSize(2, 2);
  source.Canvas().SetPixel(1, 1, kRed);
  canvas().Draw(10, 5, source);
  EXPECT_EQ(canvas().Pixel(11, 6), kRed);
  EXPECT_EQ(canvas().Pixel(10, 5), 0u);
  // Each source pixel grows to a 2 by 2 block, so the red one at (1, 1) covers columns and rows 2
  // and 3.
  canvas().StretchDraw(TRect{0, 0, 4, 4}, source);
  EXPECT_EQ(canvas().Pixel(3, 3), kRed);
  EXPECT_EQ(canvas().Pixel(2, 2), kRed);
  EXPECT_EQ(canvas().Pixel(1, 1), 0u);
}

TEST_F(GdiCanvasTest, PixelOutsideTheBitmapReadsInvalid) {
  EXPECT_EQ(canvas().Pixel(20, 0), clInvalid);
  EXPECT_EQ(canvas().Pixel(-1, 0), clInvalid);
}

struct TPaintCase {
  const char* name;
  TPixelFormat format;
  std::vector<TRGB> table;  // empty: the default
};

class GdiCanvasFormatTest : public ::testing::TestWithParam<TPaintCase> {};

TEST_P(GdiCanvasFormatTest, WhiteFillReadsBackWhiteAndLeavesTheRest) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(GetParam().format);
  bitmap.SetSize(16, 8);
  // This has to follow SetPixelFormat, which puts the default table in place. In the custom
  // palette white is entry 2, in the gray ramp entry 255, so the fill has to look the colour up.
  if (!GetParam().table.empty()) bitmap.SetColorTable(GetParam().table);
  bitmap.Canvas().Brush().SetColor(clWhite);
  bitmap.Canvas().FillRect(TRect{0, 2, 16, 3});
  EXPECT_EQ(bitmap.Canvas().Pixel(7, 2), clWhite);
  // Untouched pixels hold index or value 0, which is black in all five cases.
  EXPECT_EQ(bitmap.Canvas().Pixel(7, 3), clBlack);
  EXPECT_EQ(bitmap.Canvas().Pixel(7, 1), clBlack);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GdiCanvasFormatTest,
    ::testing::Values(TPaintCase{"OneBit", pf1bit, {}}, TPaintCase{"GrayEightBits", pf8bit, {}},
                      TPaintCase{"PaletteEightBits", pf8bit, {TRGB{0, 0, 0}, TRGB{0, 0, 255}, TRGB{255, 255, 255}}},
                      TPaintCase{"TwentyFourBits", pf24bit, {}}, TPaintCase{"ThirtyTwoBits", pf32bit, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rastova::gdi
