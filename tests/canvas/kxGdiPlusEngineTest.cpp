// The engine module through its flat interface: bad arguments give a status
// and change nothing, transforms compose as documented.

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include <QImage>

#include "CanvasTestSupport.h"
#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

using namespace gdi;

// Calls the engine's flat functions directly, without TKXCanvas, and checks both the returned
// status and the pixels. EngineTest acquires the engine, makes one graphics object, pen, brush and
// path, and then takes the snapshot that Unchanged compares against. BadArguments runs each table
// entry as a test of its own on those objects, while the remaining tests follow transforms, paths,
// compositing and a context over a plain image. Objects made inside a test are deleted there,
// before TearDown gives the engine back.
constexpr REAL kNaN = std::numeric_limits<REAL>::quiet_NaN();

// A started engine, a graphics object over a frame, a pen, a brush, a path.
class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(GdiPlusAcquire());
    // Needed as well as the acquire, which also succeeds when the setting is off or the module is
    // missing; the calls below would then go through null entries.
    ASSERT_TRUE(GdiPlusRunning());
    ASSERT_EQ(f.GdipCreateFromHDC(&frame_->PlatformCanvas()->Handle(), &graphics), Ok);
    ASSERT_EQ(f.GdipCreatePen1(0xFFFF0000, 3, UnitPixel, &pen), Ok);
    ASSERT_EQ(f.GdipCreateSolidFill(0xFF00FF00, &brush), Ok);
    ASSERT_EQ(f.GdipCreatePath(FillModeAlternate, &path), Ok);
    // Taken last, so that making the objects cannot count as a change.
    before_ = test::Snapshot(*frame_);
  }
  // The objects go before the release, because the functions that delete them belong to the
  // engine.
  void TearDown() override {
    f.GdipDeletePath(path);
    f.GdipDeleteBrush(brush);
    f.GdipDeletePen(pen);
    f.GdipDeleteGraphics(graphics);
    GdiPlusRelease(false);
  }
  // Always compares with the snapshot from SetUp, so after a successful draw it stays false for
  // the rest of the test.
  bool Unchanged() { return test::Changed(before_, test::Snapshot(*frame_)).empty(); }

public:
  // The table of bad calls reaches these.
  test::TFreshEngine engine_;
  std::unique_ptr<TKXBitmap> frame_ = test::MakeFrame(64, 48, kxTopDown);
  // Refers to the table itself, not a copy: it is bound before loading, and its entries become
  // callable once SetUp has acquired the engine.
  const TGdiPlusFunctions& f = GdiPlusFunctions();
  GpGraphics* graphics = nullptr;
  GpPen* pen = nullptr;
  GpBrush* brush = nullptr;
  GpPath* path = nullptr;
  test::TSnapshot before_;
};

struct TBadCall {
  const char* Name;
  // Receives the running fixture, so an entry can spoil one argument and take the others from
  // working objects.
  std::function<GpStatus(EngineTest&)> Call;
};

class BadArguments : public EngineTest, public ::testing::WithParamInterface<TBadCall> {};

const GpPoint kOnePoint[] = {{5, 5}};
// Three points are enough for a polygon, so the NaN in the middle is the one reason to refuse the
// call.
const GpPointF kNaNPoints[] = {{1, 1}, {kNaN, 4}, {9, 9}};

// Each entry has to be refused with InvalidParameter. The names become test names, so they must be
// unique and contain only letters, digits or underscores.
const TBadCall kBadCalls[] = {
    {"NullGraphics", [](EngineTest& t) { return t.f.GdipDrawLine(nullptr, t.pen, 0, 0, 9, 9); }},
    {"NullPen", [](EngineTest& t) { return t.f.GdipDrawRectangle(t.graphics, nullptr, 0, 0, 9, 9); }},
    {"NullBrush", [](EngineTest& t) { return t.f.GdipFillEllipse(t.graphics, nullptr, 0, 0, 9, 9); }},
    {"NaNCoordinate", [](EngineTest& t) { return t.f.GdipFillRectangle(t.graphics, t.brush, kNaN, 0, 9, 9); }},
    {"InfiniteAngle",
     [](EngineTest& t) { return t.f.GdipDrawArc(t.graphics, t.pen, 0, 0, 9, 9, 0, std::numeric_limits<REAL>::infinity()); }},
    {"OnePointPolyline", [](EngineTest& t) { return t.f.GdipDrawLinesI(t.graphics, t.pen, kOnePoint, 1); }},
    {"NullPoints", [](EngineTest& t) { return t.f.GdipDrawPolygonI(t.graphics, t.pen, nullptr, 4); }},
    {"NaNPoint", [](EngineTest& t) { return t.f.GdipFillPolygon(t.graphics, t.brush, kNaNPoints, 3, 0); }},
    {"NegativeCount", [](EngineTest& t) { return t.f.GdipDrawCurveI(t.graphics, t.pen, kOnePoint, -3); }},
    {"NegativePenWidth", [](EngineTest& t) { return t.f.GdipSetPenWidth(t.pen, -1); }},
    {"NaNPenWidth", [](EngineTest& t) { return t.f.GdipSetPenWidth(t.pen, kNaN); }},
    {"UnknownDashStyle", [](EngineTest& t) { return t.f.GdipSetPenDashStyle(t.pen, 9); }},
    {"EmptyDashArray", [](EngineTest& t) { return t.f.GdipSetPenDashArray(t.pen, nullptr, 0); }},
    {"UnknownHatch",
     [](EngineTest&) {
       // A valid place for the result, so that the hatch style is what gets refused and not a null
       // output pointer.
       GpBrush* made = nullptr;
       return GdiPlusFunctions().GdipCreateHatchBrush(53, 0xFF000000, 0, &made);
     }},
    {"GradientWithoutLength",
     [](EngineTest&) {
       const GpPointF p{3, 3};
       GpBrush* made = nullptr;
       // Start and end are the same point, which gives the gradient no direction or length to
       // spread its colours over.
       return GdiPlusFunctions().GdipCreateLineBrush(&p, &p, 0xFF000000, 0xFFFFFFFF, WrapModeTileFlipXY, &made);
     }},
    {"UnknownSmoothing", [](EngineTest& t) { return t.f.GdipSetSmoothingMode(t.graphics, -1); }},
    {"UnknownMatrixOrder", [](EngineTest& t) { return t.f.GdipRotateWorldTransform(t.graphics, 30, 7); }},
    {"ZeroScale", [](EngineTest& t) { return t.f.GdipScaleWorldTransform(t.graphics, 0, 1, MatrixOrderPrepend); }},
    {"UnknownClipMode", [](EngineTest& t) { return t.f.GdipSetClipRect(t.graphics, 0, 0, 9, 9, 42); }},
    {"NaNPathLine", [](EngineTest& t) { return t.f.GdipAddPathLine(t.path, 0, kNaN, 9, 9); }},
    {"NullPathToDraw", [](EngineTest& t) { return t.f.GdipDrawPath(t.graphics, t.pen, nullptr); }},
    {"NullText", [](EngineTest& t) { return t.f.GdipMeasureString(t.graphics, nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
    {"NullContext",
     [](EngineTest&) {
       GpGraphics* made = nullptr;
       return GdiPlusFunctions().GdipCreateFromHDC(nullptr, &made);
     }},
};

INSTANTIATE_TEST_SUITE_P(Calls, BadArguments, ::testing::ValuesIn(kBadCalls),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_P(BadArguments, GiveInvalidParameterAndDrawNothing) {
  EXPECT_EQ(GetParam().Call(*this), InvalidParameter);
  EXPECT_TRUE(Unchanged());
  // The objects still work afterwards.
  EXPECT_EQ(f.GdipFillRectangle(graphics, brush, 10, 10, 5, 5), Ok);
  EXPECT_FALSE(Unchanged());
}

TEST_F(EngineTest, StartingNeedsVersionOne) {
  ULONG_PTR token = 0;
  const GdiplusStartupInput wrong{2, nullptr, 0, 0};
  EXPECT_EQ(f.GdiplusStartup(&token, &wrong, nullptr), UnsupportedGdiplusVersion);
  // The version is still wrong here, so this status shows that the missing token is noticed before
  // the version is judged.
  EXPECT_EQ(f.GdiplusStartup(nullptr, &wrong, nullptr), InvalidParameter);
}

TEST_F(EngineTest, TransformsPrependAndAppendAndComeBackThroughMatrices) {
  ASSERT_EQ(f.GdipTranslateWorldTransform(graphics, 10, 20, MatrixOrderPrepend), Ok);
  // Prepending puts the scale before the translation, so the offset stays (10, 20); appended, it
  // would be scaled to (20, 60).
  ASSERT_EQ(f.GdipScaleWorldTransform(graphics, 2, 3, MatrixOrderPrepend), Ok);
  GpMatrix* matrix = nullptr;
  ASSERT_EQ(f.GdipCreateMatrix(&matrix), Ok);
  ASSERT_EQ(f.GdipGetWorldTransform(graphics, matrix), Ok);
  // Scale first, then translate: (1, 1) goes to (12, 23). A 1x1 fill there
  // becomes a 2x3 block at (12, 23).
  ASSERT_EQ(f.GdipFillRectangle(graphics, brush, 1, 1, 1, 1), Ok);
  EXPECT_EQ(frame_->GetPixelRGB(12, 23), (TRGB{0, 255, 0}));
  EXPECT_EQ(frame_->GetPixelRGB(13, 25), (TRGB{0, 255, 0}));
  EXPECT_TRUE(test::IsBackground(frame_->GetPixelRGB(14, 23)));
  // Clears the transform first, so that the next fill can get it only from the saved matrix.
  ASSERT_EQ(f.GdipResetWorldTransform(graphics), Ok);
  ASSERT_EQ(f.GdipSetWorldTransform(graphics, matrix), Ok);
  // (10, 5) scales to (20, 15) and moves to (30, 35).
  ASSERT_EQ(f.GdipFillRectangle(graphics, brush, 10, 5, 1, 1), Ok);
  EXPECT_EQ(frame_->GetPixelRGB(30, 35), (TRGB{0, 255, 0})) << "the same transform came back";
  GpMatrix* singular = nullptr;
  // The four scale and rotation terms are 0, so the matrix flattens everything onto one point and
  // has no inverse.
  ASSERT_EQ(f.GdipCreateMatrix2(0, 0, 0, 0, 1, 1, &singular), Ok);
  EXPECT_EQ(f.GdipSetWorldTransform(graphics, singular), InvalidParameter);
  f.GdipDeleteMatrix(singular);
  f.GdipDeleteMatrix(matrix);
}

TEST_F(EngineTest, PathsJoinOpenFiguresAndReportTheirBounds) {
  ASSERT_EQ(f.GdipAddPathLine(path, 10, 10, 30, 10), Ok);
  ASSERT_EQ(f.GdipAddPathLine(path, 30, 30, 10, 30), Ok);  // joined by a line from (30, 10)
  // Closing adds the left side from (10, 30) back to (10, 10), which completes the square.
  ASSERT_EQ(f.GdipClosePathFigure(path), Ok);
  GpRectF bounds{};
  ASSERT_EQ(f.GdipGetPathWorldBounds(path, &bounds, nullptr, nullptr), Ok);
  EXPECT_FLOAT_EQ(bounds.X, 10);
  EXPECT_FLOAT_EQ(bounds.Width, 20);
  EXPECT_FLOAT_EQ(bounds.Height, 20);
  ASSERT_EQ(f.GdipGetPathWorldBounds(path, &bounds, nullptr, pen), Ok);
  // The 3-pixel pen reaches past the line on both sides, so the left bound falls below 10.
  EXPECT_LT(bounds.X, 10) << "widened by the pen";
  ASSERT_EQ(f.GdipFillPath(graphics, brush, path), Ok);
  EXPECT_EQ(frame_->GetPixelRGB(20, 20), (TRGB{0, 255, 0})) << "a closed square, filled";
}

// The blending step has to come first, because Unchanged can no longer hold once the copying fill
// has written its pixels.
TEST_F(EngineTest, ACopyingCompositeWritesTransparentColourThrough) {
  GpBrush* clear = nullptr;
  ASSERT_EQ(f.GdipCreateSolidFill(0x00000000, &clear), Ok);
  ASSERT_EQ(f.GdipFillRectangle(graphics, clear, 0, 0, 10, 10), Ok);
  EXPECT_TRUE(Unchanged()) << "blending a transparent colour changes nothing";
  ASSERT_EQ(f.GdipSetCompositingMode(graphics, CompositingModeSourceCopy), Ok);
  ASSERT_EQ(f.GdipFillRectangle(graphics, clear, 0, 0, 10, 10), Ok);
  // Copying ignores the zero alpha and stores the colour bytes as they are, so the 24-bit frame
  // shows black.
  EXPECT_EQ(frame_->GetPixelRGB(5, 5), (TRGB{0, 0, 0}));
  f.GdipDeleteBrush(clear);
}

TEST_F(EngineTest, AContextOverAPlainImageIsDrawnOnToo) {
  QImage window(20, 10, QImage::Format_RGB32);
  window.fill(Qt::black);
  TDeviceContext context(&window);
  // Fills at 0 to 2 should land at columns 5 to 7; columns 4 and 8 are the neighbours that must
  // stay black.
  context.SetViewportOrg({5, 0});
  GpGraphics* over = nullptr;
  ASSERT_EQ(f.GdipCreateFromHDC(&context, &over), Ok);
  ASSERT_EQ(f.GdipFillRectangle(over, brush, 0, 0, 3, 3), Ok);
  // Deleted before the image is read and while its context still exists.
  f.GdipDeleteGraphics(over);
  EXPECT_EQ(window.pixel(5, 0), qRgb(0, 255, 0)) << "moved by the viewport origin";
  EXPECT_EQ(window.pixel(7, 2), qRgb(0, 255, 0));
  EXPECT_EQ(window.pixel(4, 0), qRgb(0, 0, 0));
  EXPECT_EQ(window.pixel(8, 0), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace rastova
