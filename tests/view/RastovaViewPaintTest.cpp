// What the view paints: the background around the image, every pixel
// format through its row renderer, the agreement between drawn pixels and
// the mouse mapping, alpha blending and the smoothing filter.

#include <string>

#include <gtest/gtest.h>

#include <QPainter>

#include "ViewTestSupport.h"
#include "lib/core/kxException.h"
#include "platform/win/SimdLevel.h"

namespace rastova {
namespace {

using testing::BackBufferPixel;
using testing::TPlacedView;
using testing::WaitFor;

// Paints now and returns once the back buffer holds the current image.
void PaintNow(TRastovaView& view) {
  view.Update();
  view.Paint();
  ASSERT_TRUE(WaitFor([&] { return !view.BackBufferDirty(); }));
}

TEST(RastovaViewPaint, AnImageCoveringTheClientAreaPaintsNoBackground) {
  TPlacedView placed(100, 80, bsNone);
  TRastovaView& view = *placed.view;
  view.SetScrollBars(ssNone);
  int backgrounds = 0;
  view.OnDrawBackground = [&](TObject*, QPainter&, const QRect&, bool&) { ++backgrounds; };
  placed.SetImage(100, 80);
  PaintNow(view);
  EXPECT_EQ(backgrounds, 0);
  placed.SetImage(90, 80);
  PaintNow(view);
  EXPECT_EQ(backgrounds, 1);
}

TEST(RastovaViewPaint, BackgroundHandlerThatHandlesReplacesThePainting) {
  TPlacedView placed(100, 80, bsNone);
  TRastovaView& view = *placed.view;
  view.OnDrawBackground = [](TObject*, QPainter& canvas, const QRect& rect, bool& handled) {
    canvas.fillRect(rect, QColor(10, 20, 30));
    handled = true;
  };
  placed.SetImage(20, 20, 0xFFFFFF);
  PaintNow(view);
  EXPECT_EQ(BackBufferPixel(view, 1, 1), 0x0A141E);
  EXPECT_EQ(BackBufferPixel(view, 50, 40), 0xFFFFFF);
}

TEST(RastovaViewPaint, OuterColourAroundTheImageAndBackgroundThroughTransparency) {
  TPlacedView placed(100, 80, bsNone);
  TRastovaView& view = *placed.view;
  view.SetBackground(RGBColor(0, 255, 0));
  view.SetBackgroundOuter(RGBColor(0, 0, 255));
  TKXBitmap* image = view.Bitmap();
  image->Allocate(50, 40, 0xFF0000, 255);
  image->AlphaChannel()->Fill(255);
  image->SetAlpha(0, 0, 0);    // transparent: Background shows
  image->SetAlpha(1, 0, 128);  // half: a blend of red and green
  PaintNow(view);
  ASSERT_EQ(view.ImageOffsetX(), 25);
  ASSERT_EQ(view.ImageOffsetY(), 20);
  EXPECT_EQ(BackBufferPixel(view, 0, 0), 0x0000FF);
  EXPECT_EQ(BackBufferPixel(view, 25, 20), 0x00FF00);
  EXPECT_EQ(BackBufferPixel(view, 26, 20), 0x807F00);
  EXPECT_EQ(BackBufferPixel(view, 27, 20), 0xFF0000);
  view.SetEnableAlphaChannel(false);
  PaintNow(view);
  EXPECT_EQ(BackBufferPixel(view, 25, 20), 0xFF0000);
}

// Each paint leaves the background colour wherever the image is not drawn,
// also where an earlier, larger image was.
struct TImageSizeCase {
  const char* name;
  int width, height;
};

const TImageSizeCase kImageSizes[] = {
    {"Smaller", 30, 20}, {"AsWideAsTheView", 100, 30}, {"AsHighAsTheView", 40, 80}, {"OnePixel", 1, 1}};

class BackgroundAroundImageTest : public ::testing::TestWithParam<TImageSizeCase> {};

INSTANTIATE_TEST_SUITE_P(Sizes, BackgroundAroundImageTest, ::testing::ValuesIn(kImageSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(BackgroundAroundImageTest, EveryPixelOutsideTheImageIsBackground) {
  TPlacedView placed(100, 80, bsNone);
  TRastovaView& view = *placed.view;
  view.SetScrollBars(ssNone);
  view.SetBackground(RGBColor(0, 0, 255));
  placed.SetImage(90, 70, 0xFF0000);
  PaintNow(view);
  placed.SetImage(GetParam().width, GetParam().height, 0x00FF00);
  PaintNow(view);
  const QRect drawn = view.DrawnRect();
  ASSERT_FALSE(drawn.isEmpty());
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(BackBufferPixel(view, x, y), drawn.contains(x, y) ? 0x00FF00 : 0x0000FF) << x << "," << y;
}

// Before its first image a view shows its background and nothing else.
struct TEmptyViewCase {
  const char* name;
  TColor background;  // clNone: the default
  TColor outer;
};

const TEmptyViewCase kEmptyViews[] = {
    {"DefaultColours", clNone, clNone},
    {"GreenBackground", RGBColor(0, 255, 0), clNone},
    {"BlueOuterColour", RGBColor(0, 255, 0), RGBColor(0, 0, 255)},
};

class EmptyViewTest : public ::testing::TestWithParam<TEmptyViewCase> {};

INSTANTIATE_TEST_SUITE_P(Colours, EmptyViewTest, ::testing::ValuesIn(kEmptyViews),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(EmptyViewTest, ShowsOnlyItsBackgroundUntilTheFirstImage) {
  TPlacedView placed(101, 81, bsNone);
  TRastovaView& view = *placed.view;
  if (GetParam().background != clNone) view.SetBackground(GetParam().background);
  if (GetParam().outer != clNone) view.SetBackgroundOuter(GetParam().outer);
  PaintNow(view);
  const TColor colour = GetParam().outer != clNone ? GetParam().outer : view.Background();
  const auto expected =
      static_cast<std::int32_t>(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF));
  for (int y = 0; y < 81; ++y)
    for (int x = 0; x < 101; ++x) ASSERT_EQ(BackBufferPixel(view, x, y), expected) << x << "," << y;
  placed.SetImage(21, 21, 0xFF0000);
  PaintNow(view);
  EXPECT_EQ(BackBufferPixel(view, 50, 40), 0xFF0000) << "the first image shows";
}

// Every pixel format's renderer agrees with the bitmap's own colour reader.
class FormatRenderTest : public ::testing::TestWithParam<TKXPixelFormat> {};

TEST_P(FormatRenderTest, RenderedPixelsMatchTheBitmapsColours) {
  TPlacedView placed(60, 40, bsNone);
  TRastovaView& view = *placed.view;
  TKXBitmap* image = view.Bitmap();
  ASSERT_TRUE(image->Allocate(16, 8, GetParam()));
  if (GetParam() == kx8p) image->SetPalette(GrayRampPalette());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) image->SetPixelRGB(x, y, (x * 16) << 16 | (y * 32) << 8 | (x * 8 + y));
  PaintNow(view);
  const int ox = view.ImageOffsetX();
  const int oy = view.ImageOffsetY();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(BackBufferPixel(view, ox + x, oy + y), KXColor24(image->GetPixelRGB(x, y)))
          << PixelFormatName(GetParam()) << " at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(View, FormatRenderTest,
                         ::testing::Values(kx1g, kx8p, kx8g, kx16g, kx24RGB, kx32f, kxCMYK, kx48RGB, kx32RGB),
                         [](const ::testing::TestParamInfo<TKXPixelFormat>& info) {
                           return std::string(PixelFormatName(info.param));
                         });

// At any zoom, the pixel drawn at a window position is the bitmap pixel the
// mouse mapping reports there, for colour and gray images (the formats video
// frames and back projections come in), on the plain rows and on the vector
// ones of every level (down to a frame shown at about half its size in the
// main window and less, up to several times its size).
class MappingAgreementTest : public ::testing::TestWithParam<double> {};

TEST_P(MappingAgreementTest, DrawnPixelsAreThePixelsTheMappingNames) {
  TPlacedView placed(400, 300, bsNone);
  TRastovaView& view = *placed.view;
  view.SetScrollBars(ssNone);
  const win::TSimdLevel best = win::SimdLevel();
  struct TLevelBack {
    win::TSimdLevel level;
    ~TLevelBack() { win::SetSimdLevel(level); }
  } levelBack{best};
  for (const win::TSimdLevel level : {win::TSimdLevel::Plain, win::TSimdLevel::Sse2, best}) {
    for (const TKXPixelFormat format : {kx24RGB, kx8g}) {
      win::SetSimdLevel(level);
      TKXBitmap* image = view.Bitmap();
      constexpr int kWidth = 157, kHeight = 103;
      image->Allocate(kWidth, kHeight, format);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          image->SetPixelRGB(x, y, ((x * 5 + y) & 0xFF) << 16 | ((y * 3 + x) & 0xFF) << 8 | ((x ^ (y * 7)) & 0xFF));
      view.SetZoom(GetParam() * 2);
      PaintNow(view);
      const QRect drawn = view.DrawnRect();
      ASSERT_FALSE(drawn.isEmpty());
      for (int y = drawn.top(); y <= drawn.bottom(); ++y)
        for (int x = drawn.left(); x <= drawn.right(); ++x)
          ASSERT_EQ(BackBufferPixel(view, x, y),
                    KXColor24(image->GetPixelRGB(view.ScreenToBitmapX(x), view.ScreenToBitmapY(y))))
              << PixelFormatName(format) << " at level " << win::SimdLevelName(level) << ", window " << x << ","
              << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(View, MappingAgreementTest,
                         ::testing::Values(9.0, 27.0, 37.5, 100.0, 108.75, 250.0, 433.0));

TEST(RastovaViewPaint, FastLinearSmoothsAnEnlargedImageButNotAtOwnSize) {
  TPlacedView placed(100, 40, bsNone);
  TRastovaView& view = *placed.view;
  view.SetScrollBars(ssNone);
  TKXBitmap* image = view.Bitmap();
  image->Allocate(2, 1, 0x000000, 255);
  image->SetPixelRGB(1, 0, 0xFFFFFF);
  view.SetZoomFilter(rfFastLinear);
  PaintNow(view);  // at 100 % the filter is not used
  EXPECT_EQ(BackBufferPixel(view, view.ImageOffsetX(), view.ImageOffsetY()), 0x000000);
  view.SetZoom(2000);
  PaintNow(view);
  const int middle = KXColor24(view.BackBuffer().GetPixelRGB(view.ImageOffsetX() + 20, view.ImageOffsetY())) & 0xFF;
  EXPECT_GT(middle, 20);
  EXPECT_LT(middle, 235);
}

TEST(RastovaViewPaint, ATargetOfAnotherFormatIsRefused) {
  TPlacedView placed(60, 40);
  TRastovaView& view = *placed.view;
  placed.SetImage(10, 10);
  TKXBitmap gray(60, 40, kx8g);
  try {
    view.DrawBackBuffer(gray, QRect(0, 0, 60, 40), true, true);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Pixel format not supported for operation (6060060)");
  }
}

TEST(RastovaViewPaint, TheWindowShowsTheBackBuffer) {
  TPlacedView placed(120, 90);
  TRastovaView& view = *placed.view;
  view.SetBackground(RGBColor(0, 0, 200));
  placed.SetImage(40, 30, 0x20A040);
  PaintNow(view);
  const QImage grabbed = view.grab().toImage();
  const int ox = view.ImageOffsetX();
  const int oy = view.ImageOffsetY();
  EXPECT_EQ(testing::GrabbedPixel(grabbed, view, ox + 5, oy + 5), 0x20A040);
  EXPECT_EQ(testing::GrabbedPixel(grabbed, view, 2, 2), 0x0000C8);
}

// A canvas handler may draw anywhere: the frame around the client area and
// the parts the image leaves to the background stay as the view paints them.
TEST(RastovaViewPaint, ACanvasHandlerDrawsOnlyInsideTheClientArea) {
  TPlacedView placed(120, 90);
  TRastovaView& view = *placed.view;
  view.SetBackground(RGBColor(0, 0, 200));
  placed.SetImage(40, 30, 0x20A040);
  view.OnDrawCanvas = [](TObject*, QPainter& canvas, const QRect&) {
    canvas.fillRect(QRect(-500, -500, 2000, 2000), QColor(250, 10, 10));
  };
  PaintNow(view);
  const QImage grabbed = view.grab().toImage();
  const QRgb frame = grabbed.pixel(0, 0);
  EXPECT_NE(frame & 0xFFFFFF, 0xFA0A0Au) << "the frame was painted over";
  EXPECT_EQ(grabbed.pixel(view.width() - 1, view.height() - 1), frame);
  EXPECT_EQ(testing::GrabbedPixel(grabbed, view, 2, 2), 0xFA0A0A);
  const int lastX = view.width() - 2 * view.ClientOriginX() - 1, lastY = view.height() - 2 * view.ClientOriginY() - 1;
  EXPECT_EQ(testing::GrabbedPixel(grabbed, view, lastX, lastY), 0xFA0A0A);
}

}  // namespace
}  // namespace rastova
