// The engine binding: loading once, use counts, forced release and reload,
// the setting, failed start-up, a missing module and missing functions.

#include <cstring>

#include <gtest/gtest.h>

#include "CanvasTestSupport.h"
#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "lib/core/kxException.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

class GdiPlusBindingTest : public ::testing::Test {
protected:
  test::TFreshEngine engine_;
  std::unique_ptr<TKXBitmap> frame_ = test::MakeFrame(64, 48, kxBottomUp);
};

TEST_F(GdiPlusBindingTest, TwoCanvasesOneAfterTheOtherLoadTheEngineOnce) {
  const std::int32_t loads = GdiPlusLoadCount();
  for (int i = 0; i < 2; ++i) {
    TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
    EXPECT_TRUE(canvas.UsesGdiPlus());
    EXPECT_EQ(GdiPlusUseCount(), 1);
  }
  EXPECT_EQ(GdiPlusLoadCount(), loads + 1);
  EXPECT_EQ(GdiPlusUseCount(), 0);
  EXPECT_TRUE(GdiPlusRunning()) << "a program keeps the engine until a forced release";
}

TEST_F(GdiPlusBindingTest, AForcedReleaseUnloadsAndTheNextUserLoadsAgain) {
  const std::int32_t loads = GdiPlusLoadCount();
  { TKXCanvas canvas(frame_->PlatformCanvas(), true, true); }
  GdiPlusRelease(true);
  EXPECT_FALSE(GdiPlusRunning());
  EXPECT_EQ(GdiPlusFunctions().GdipCreateFromHDC, nullptr) << "the table goes with the module";
  EXPECT_EQ(GdiPlusUseCount(), 0) << "never below zero";
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  EXPECT_TRUE(canvas.UsesGdiPlus());
  EXPECT_EQ(GdiPlusLoadCount(), loads + 2);
  EXPECT_EQ(GdiPlusUseCount(), 1) << "counted although the forced release met a count of 0";
}

TEST_F(GdiPlusBindingTest, AReleaseWithoutUsersChangesNothing) {
  GdiPlusRelease(false);
  EXPECT_EQ(GdiPlusUseCount(), 0);
  ASSERT_TRUE(GdiPlusAcquire());
  GdiPlusRelease(false);
  GdiPlusRelease(false);
  EXPECT_EQ(GdiPlusUseCount(), 0);
  EXPECT_TRUE(GdiPlusRunning());
}

TEST_F(GdiPlusBindingTest, WithTheSettingOffUsersAreCountedButNothingLoads) {
  test::TScopedUseGdiPlus off(false);
  const std::int32_t loads = GdiPlusLoadCount();
  EXPECT_TRUE(GdiPlusAcquire());
  EXPECT_EQ(GdiPlusUseCount(), 1);
  EXPECT_FALSE(GdiPlusRunning());
  GdiPlusRelease(false);
  EXPECT_EQ(GdiPlusUseCount(), 0);
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  EXPECT_FALSE(canvas.UsesGdiPlus());
  EXPECT_EQ(GdiPlusUseCount(), 0) << "a canvas that may not use the engine does not acquire it";
  EXPECT_EQ(GdiPlusLoadCount(), loads);
}

TEST_F(GdiPlusBindingTest, AFailedStartGivesTheCountBackAndTheCanvasReleasesNothing) {
  SetGdiPlusModuleFileName(RASTOVA_FAILING_ENGINE);
  auto canvas = std::make_unique<TKXCanvas>(frame_->PlatformCanvas(), true, true);
  EXPECT_FALSE(canvas->UsesGdiPlus()) << "the platform path takes over";
  EXPECT_EQ(GdiPlusUseCount(), 0);
  EXPECT_FALSE(GdiPlusRunning());
  EXPECT_TRUE(GdiPlusAcquire()) << "another user, while the unstarted module stays loaded";
  canvas.reset();
  EXPECT_EQ(GdiPlusUseCount(), 1) << "the canvas gave back only what it had taken";
}

TEST_F(GdiPlusBindingTest, WithoutTheModuleACanvasDrawsThroughThePlatform) {
  SetGdiPlusModuleFileName("/nonexistent/kxvector.so");
  const std::int32_t loads = GdiPlusLoadCount();
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  EXPECT_FALSE(canvas.UsesGdiPlus());
  EXPECT_EQ(GdiPlusLoadCount(), loads);
  EXPECT_EQ(GdiPlusUseCount(), 1) << "counted all the same";
  canvas.Pen().SetColor(clRed);
  canvas.Rectangle(10, 10, 30, 30);
  EXPECT_EQ(frame_->GetPixelRGB(10, 20), (TRGB{0, 0, 255}));
}

TEST_F(GdiPlusBindingTest, EveryFunctionOfTheTableIsBound) {
  ASSERT_TRUE(GdiPlusAcquire());
  const TGdiPlusFunctions& table = GdiPlusFunctions();
  constexpr std::size_t kEntries = sizeof(TGdiPlusFunctions) / sizeof(void (*)());
  const auto* bytes = reinterpret_cast<const unsigned char*>(&table);
  for (std::size_t i = 0; i < kEntries; ++i) {
    std::uintptr_t entry = 0;
    std::memcpy(&entry, bytes + i * sizeof(entry), sizeof(entry));
    EXPECT_NE(entry, 0u) << "entry " << i;
  }
}

class MissingFunctionsTest : public GdiPlusBindingTest {
protected:
  void SetUp() override { SetGdiPlusModuleFileName(RASTOVA_PARTIAL_ENGINE); }
};

TEST_F(MissingFunctionsTest, TheirEntriesStayNull) {
  ASSERT_TRUE(GdiPlusAcquire());
  EXPECT_EQ(GdiPlusFunctions().GdipDrawRectangle, nullptr);
  EXPECT_EQ(GdiPlusFunctions().GdipCreateHatchBrush, nullptr);
  EXPECT_NE(GdiPlusFunctions().GdipDrawLine, nullptr);
}

TEST_F(MissingFunctionsTest, AMissingObjectFunctionRaisesItsNumber) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  ASSERT_TRUE(canvas.UsesGdiPlus());
  try {
    canvas.Brush().SetStyle(gdi::bsVertical);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Error creating GDI+ object (#21005)");
  }
}

TEST_F(MissingFunctionsTest, AMissingDrawingFunctionFallsBackToThePlatformCanvas) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  ASSERT_TRUE(canvas.UsesGdiPlus());
  canvas.Translate(20, 10);
  canvas.Pen().SetColor(clRed);
  canvas.Brush().SetStyle(gdi::bsClear);
  canvas.Rectangle(0, 0, 20, 20);
  // The platform draws a sharp outline, moved by the translation once.
  EXPECT_EQ(frame_->GetPixelRGB(20, 20), (TRGB{0, 0, 255}));
  EXPECT_EQ(frame_->GetPixelRGB(39, 29), (TRGB{0, 0, 255}));
  EXPECT_TRUE(test::IsBackground(frame_->GetPixelRGB(30, 20)));
  canvas.Line(0, 25, 30, 25);
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(35, 35))) << "the engine still draws what it has";
}

}  // namespace
}  // namespace rastova
