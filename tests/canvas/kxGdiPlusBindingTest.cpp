// The engine binding: loading once, use counts, forced release and reload,
// the setting, failed start-up, a missing module and missing functions.

#include <algorithm>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include <QTransform>

#include "CanvasTestSupport.h"
#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "lib/core/kxException.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

// Checks how canvases and direct GdiPlusAcquire and GdiPlusRelease calls move the engine's load
// count, use count and function table. Load counts are compared with a baseline read inside the
// test, use counts with absolute numbers, which relies on the reset that engine_ performs around
// every test. The later fixtures bind a module that lacks some functions, then check which calls
// raise an exception and which are drawn by the platform canvas instead.
class GdiPlusBindingTest : public ::testing::Test {
protected:
  // Declared before frame_, so the binding is reset before the frame is made and again after the
  // frame is gone.
  test::TFreshEngine engine_;
  std::unique_ptr<TKXBitmap> frame_ = test::MakeFrame(64, 48, kxBottomUp);
};

// The first canvas ends with its loop pass, so the second brings the use count back to 1, not 2,
// and finds the engine still loaded.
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
  // One load for the scoped canvas and one for this canvas, which needed a new load after the
  // forced release.
  EXPECT_EQ(GdiPlusLoadCount(), loads + 2);
  EXPECT_EQ(GdiPlusUseCount(), 1) << "counted although the forced release met a count of 0";
}

// The count runs 0, 0, 1, 0, 0: a release at zero neither goes negative nor unloads the engine.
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
  // Success here does not mean that an engine is loaded; GdiPlusRunning answers that separately.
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
  // Held by pointer so that the canvas can be destroyed while the second user below still holds
  // its count.
  auto canvas = std::make_unique<TKXCanvas>(frame_->PlatformCanvas(), true, true);
  EXPECT_FALSE(canvas->UsesGdiPlus()) << "the platform path takes over";
  EXPECT_EQ(GdiPlusUseCount(), 0);
  EXPECT_FALSE(GdiPlusRunning());
  EXPECT_TRUE(GdiPlusAcquire()) << "another user, while the unstarted module stays loaded";
  canvas.reset();
  EXPECT_EQ(GdiPlusUseCount(), 1) << "the canvas gave back only what it had taken";
}

// Unlike a failed start, which gives the count back, a module that cannot be loaded leaves its
// user counted until the release.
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
  // Treats the table as a plain array of function pointers, so a function added to the struct is
  // checked without a change here. This holds only while the struct has no members of another
  // kind.
  constexpr std::size_t kEntries = sizeof(TGdiPlusFunctions) / sizeof(void (*)());
  const auto* bytes = reinterpret_cast<const unsigned char*>(&table);
  for (std::size_t i = 0; i < kEntries; ++i) {
    std::uintptr_t entry = 0;
    // Copying the bytes reads each entry as an integer without naming its function type.
    std::memcpy(&entry, bytes + i * sizeof(entry), sizeof(entry));
    EXPECT_NE(entry, 0u) << "entry " << i;
  }
}

class MissingFunctionsTest : public GdiPlusBindingTest {
protected:
  // Runs after engine_ has cleared the module file name and before anything loads, so the first
  // acquire picks up this module.
  void SetUp() override { SetGdiPlusModuleFileName(RASTOVA_PARTIAL_ENGINE); }
};

// A module without some functions still loads; the gaps show only as null entries, which callers
// have to test.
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
    // The brush object is made during this call, so the exception comes from the setter and not
    // from a later drawing call.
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
  // The right and bottom edges are excluded: 0 to 20 moved by (20, 10) covers columns 20 to 39 and
  // rows 10 to 29. A translation applied twice would start the outline at column 40.
  EXPECT_EQ(frame_->GetPixelRGB(39, 29), (TRGB{0, 0, 255}));
  EXPECT_TRUE(test::IsBackground(frame_->GetPixelRGB(30, 20)));
  canvas.Line(0, 25, 30, 25);
  EXPECT_TRUE(test::IsRed(frame_->GetPixelRGB(35, 35))) << "the engine still draws what it has";
}

// What falls back follows the engine's whole world transform: an outline
// drawn by the platform canvas lies where the engine would put it.
struct TFallbackTransform {
  const char* Name;
  double Angle;
  double ScaleX, ScaleY;
};

// Each case has to keep its outline inside the 160 by 120 frame, because snapshots are read
// without a bounds check. Stretched is the widest: half sides of 60 and 40 about (80, 60) reach
// columns 20 to 140 and rows 20 to 100.
const TFallbackTransform kFallbackTransforms[] = {
    {"TranslatedOnly", 0, 1, 1},     {"QuarterTurn", 90, 1, 1},  {"EighthTurn", 45, 1, 1},
    {"Stretched", 0, 1.5, 2},        {"TurnedAndShrunk", -30, 0.5, 0.75},
};

class FallbackTransformTest : public MissingFunctionsTest,
                              public ::testing::WithParamInterface<TFallbackTransform> {
protected:
  // Whether a red pixel lies within one pixel of `p`.
  static bool RedNear(const test::TSnapshot& pixels, QPointF p) {
    // The search covers the 3 by 3 block around the rounded point, which absorbs rounding
    // differences between the platform's lines and the mapped position.
    const auto x = static_cast<std::int32_t>(std::lround(p.x())), y = static_cast<std::int32_t>(std::lround(p.y()));
    for (std::int32_t dy = -1; dy <= 1; ++dy)
      for (std::int32_t dx = -1; dx <= 1; ++dx)
        if (test::IsRed(pixels.At(x + dx, y + dy))) return true;
    return false;
  }
};

INSTANTIATE_TEST_SUITE_P(Transforms, FallbackTransformTest, ::testing::ValuesIn(kFallbackTransforms),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(FallbackTransformTest, TheOutlineLiesWhereTheWorldTransformPutsIt) {
  const TFallbackTransform& t = GetParam();
  for (TKXRowOrder order : {kxBottomUp, kxTopDown}) {
    auto frame = test::MakeFrame(160, 120, order);
    {
      TKXCanvas canvas(frame->PlatformCanvas(), true, true);
      ASSERT_TRUE(canvas.UsesGdiPlus());
      canvas.Translate(80, 60);
      canvas.Rotate(t.Angle);
      canvas.Scale(t.ScaleX, t.ScaleY);
      canvas.Pen().SetColor(clRed);
      canvas.Brush().SetStyle(gdi::bsClear);
      canvas.Rectangle(-40, -20, 40, 20);  // the module lacks the rectangle functions
    }
    const test::TSnapshot pixels = test::Snapshot(*frame);
    // Qt puts each later call in front, so a point is scaled, then rotated, then moved, as on the
    // canvas. With QuarterTurn, (-40, 0) turns to (0, -40) and lands at (80, 20).
    const QTransform world = QTransform().translate(80, 60).rotate(t.Angle).scale(t.ScaleX, t.ScaleY);
    // The middles of the four sides, the right and bottom ones a pixel in.
    for (const QPointF side : {QPointF(-40, 0), QPointF(39, 0), QPointF(0, -20), QPointF(0, 19)})
      EXPECT_TRUE(RedNear(pixels, world.map(side))) << order << " side " << side.x() << "," << side.y();
    EXPECT_TRUE(test::IsBackground(pixels.At(80, 60))) << order << " the clear inside";
    const std::size_t red = static_cast<std::size_t>(
        std::count_if(pixels.Pixels.begin(), pixels.Pixels.end(), [](const TRGB& c) { return test::IsRed(c); }));
    // The sides are 80 and 40 units before scaling. Stretched gives 2 * (120 + 80) = 400 and a
    // limit of 640, which a second outline of about 400 pixels would exceed.
    const double perimeter = 2 * (80 * t.ScaleX + 40 * t.ScaleY);
    EXPECT_LT(static_cast<double>(red), perimeter * 1.6) << order << " one thin outline, nothing else";
  }
}

TEST_F(MissingFunctionsTest, AFallingBackCanvasStillDrawsAfterTheTransformIsReset) {
  TKXCanvas canvas(frame_->PlatformCanvas(), true, true);
  canvas.Translate(10, 10);
  canvas.Rotate(90);
  // The reset has to reach the fallback as well: a leftover translation alone would move the left
  // edge from column 5 to column 15.
  canvas.ResetTransform();
  canvas.Pen().SetColor(clRed);
  canvas.Brush().SetStyle(gdi::bsClear);
  canvas.Rectangle(5, 5, 20, 20);
  // The engine's transform is the identity again; the viewport offset is the
  // engine's business only, so the outline sits at the given corners.
  EXPECT_EQ(frame_->GetPixelRGB(5, 10), (TRGB{0, 0, 255}));
  EXPECT_EQ(frame_->GetPixelRGB(19, 10), (TRGB{0, 0, 255}));
}

}  // namespace
}  // namespace rastova
