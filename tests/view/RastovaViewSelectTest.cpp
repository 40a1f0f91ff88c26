// Rectangle selection with synthetic mouse events, the marquee's pixels,
// and the mask.

#include <string>

#include <gtest/gtest.h>

#include "ViewTestSupport.h"
#include "lib/core/kxException.h"

namespace rastova {
namespace {

using testing::GrabbedPixel;
using testing::TPlacedView;

// The left and top corners read this value when nothing is selected, while the right and bottom
// corners then read 0, so an empty selection compares equal to {kNone, kNone, 0, 0}.
constexpr std::int32_t kNone = TKXMask::kEmptyCorner;

// A 100 x 80 image shown at 100 % at (0, 0) of a frameless view of the same size.
struct TSelectionView : TPlacedView {
  // Handler calls in the order they came. Tests clear it after a preparatory drag, so that later
  // checks see just the calls of the step under test.
  std::vector<std::string> events;

  // With no border and no scroll bars, a mouse position, a client pixel and an image pixel share
  // the same numbers, which the expected corners below depend on. The handlers are attached after
  // SetImage, so nothing raised while setting up gets into events.
  explicit TSelectionView(int width = 100, int height = 80) : TPlacedView(width, height, bsNone) {
    view->SetScrollBars(ssNone);
    view->SetMouseInteractGeneral({miSelect});
    SetImage(width, height, 0x808080);
    view->OnBeforeSelectionChange = [this](TObject*) { events.push_back("before"); };
    view->OnSelectionChanging = [this](TObject*) { events.push_back("changing"); };
    view->OnSelectionChange = [this](TObject*) { events.push_back("change"); };
  }

  void Press(QPoint at) { QTest::mousePress(view, Qt::LeftButton, {}, at); }
  // The event is built by hand because a move during a drag has no button of its own but reports
  // the left one as held. sendEvent delivers it at once, so the view has handled the move when
  // this returns.
  void Move(QPoint to) {
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
  }
  void Release(QPoint at) { QTest::mouseRelease(view, Qt::LeftButton, {}, at); }
  void Drag(QPoint from, QPoint to) {
    Press(from);
    Move(to);
    Release(to);
  }
  // The order is left, top, right, bottom, and right and bottom are the last selected column and
  // row, not one past them.
  std::vector<std::int32_t> Corners() const {
    return {view->SelectionLeft(), view->SelectionTop(), view->SelectionRight(), view->SelectionBottom()};
  }
};

struct TDragCase {
  const char* name;
  QPoint from, to;
  // Inclusive corners: a drag from (10, 10) to (20, 15) selects columns 10..19 and rows 10..14, so
  // 19 and 14 stand here.
  std::vector<std::int32_t> corners;
};

class DragTest : public ::testing::TestWithParam<TDragCase> {};

// The single "change" is expected in every case, also in the two that end without a selection, so
// a real drag differs here from a mere click.
TEST_P(DragTest, CornersAfterTheRelease) {
  TSelectionView s;
  s.Drag(GetParam().from, GetParam().to);
  EXPECT_EQ(s.Corners(), GetParam().corners);
  EXPECT_EQ(s.events.back(), "change");
  EXPECT_EQ(std::count(s.events.begin(), s.events.end(), "change"), 1);
}

// Swapping the start and end points gives the same corners. In BeyondTheRightEdge the pointer ends
// at x 150, but the last column of a 100 pixel wide image is 99, so the right corner is clipped to
// that; the bottom is 20 - 1 = 19 as usual.
INSTANTIATE_TEST_SUITE_P(
    View, DragTest,
    ::testing::Values(TDragCase{"LeftToRight", {10, 10}, {20, 15}, {10, 10, 19, 14}},
                      TDragCase{"RightToLeft", {20, 15}, {10, 10}, {10, 10, 19, 14}},
                      TDragCase{"OnePixel", {10, 10}, {11, 11}, {10, 10, 10, 10}},
                      TDragCase{"BeyondTheRightEdge", {90, 10}, {150, 20}, {90, 10, 99, 19}},
                      TDragCase{"PurelyHorizontalBuildsNothing", {10, 10}, {30, 10}, {kNone, kNone, 0, 0}},
                      TDragCase{"EntirelyOutsideTheImage", {120, 10}, {150, 40}, {kNone, kNone, 0, 0}}),
    [](const ::testing::TestParamInfo<TDragCase>& info) { return std::string(info.param.name); });

TEST(RastovaViewSelect, EventsComeInOrderAndTheCornersFollowThePointer) {
  TSelectionView s;
  std::vector<std::int32_t> whileDragging;
  // This replaces the handler set by the constructor, so it has to record the event itself or the
  // order checks below would miss it.
  s.view->OnSelectionChanging = [&](TObject*) {
    s.events.push_back("changing");
    whileDragging = s.Corners();
  };
  s.Press({10, 10});
  // The press alone already raises both events, before the pointer has moved.
  EXPECT_EQ(s.events, (std::vector<std::string>{"before", "changing"}));
  s.Move({30, 25});
  EXPECT_EQ(whileDragging, (std::vector<std::int32_t>{10, 10, 29, 24}));
  EXPECT_TRUE(s.view->RectangleSelecting());
  s.Move({20, 15});
  EXPECT_EQ(whileDragging, (std::vector<std::int32_t>{10, 10, 19, 14}));
  s.Release({20, 15});
  // The three "changing" entries come from the press and the two moves; the release adds "change"
  // and no further "changing".
  EXPECT_EQ(s.events, (std::vector<std::string>{"before", "changing", "changing", "changing", "change"}));
  EXPECT_TRUE(s.view->Selected());
  EXPECT_TRUE(s.view->Mask().IsSelected(19, 14));
  EXPECT_FALSE(s.view->Mask().IsSelected(20, 14));
}

// Nothing was selected before the click and nothing is afterwards, so the release has no change to
// report. The next test does the same click over an existing selection and does expect "change".
TEST(RastovaViewSelect, AClickWithoutSelectionRaisesNothingAtTheRelease) {
  TSelectionView s;
  s.Press({40, 40});
  s.Release({40, 40});
  EXPECT_EQ(s.events, (std::vector<std::string>{"before", "changing"}));
}

TEST(RastovaViewSelect, AClickRemovesASelection) {
  TSelectionView s;
  s.Drag({10, 10}, {20, 15});
  s.events.clear();
  s.Press({50, 50});
  s.Release({50, 50});
  EXPECT_EQ(s.events.back(), "change");
  EXPECT_EQ(s.Corners(), (std::vector<std::int32_t>{kNone, kNone, 0, 0}));
  EXPECT_FALSE(s.view->Selected());
}

// The programmatic way to clear a selection leaves events untouched, unlike the click above. It
// ends in the same empty corners.
TEST(RastovaViewSelect, DeselectRaisesNoEventAndIsSafeInsideTheChangeHandler) {
  TSelectionView s;
  s.Drag({10, 10}, {20, 15});
  s.events.clear();
  s.view->Deselect();
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.Corners(), (std::vector<std::int32_t>{kNone, kNone, 0, 0}));

  // As the application does: read the corners, then deselect at once.
  std::vector<std::int32_t> reported;
  // The corners have to be copied before Deselect, which resets them to the empty values. The
  // handler runs during the release, so this also checks that the view copes with losing its
  // selection while it is still reporting it.
  s.view->OnSelectionChange = [&](TObject*) {
    reported = s.Corners();
    s.view->Deselect();
  };
  s.Drag({30, 30}, {40, 45});
  EXPECT_EQ(reported, (std::vector<std::int32_t>{30, 30, 39, 44}));
  EXPECT_FALSE(s.view->Selected());
}

TEST(RastovaViewSelect, ProgrammaticSelectInBitmapCoordinates) {
  TSelectionView s;
  s.view->SetSelectionBase(kxsbBitmap);
  // The third and fourth arguments are exclusive, like the end point of a drag: 15 and 9 give the
  // inclusive corners 14 and 8.
  s.view->Select(5, 6, 15, 9);
  EXPECT_EQ(s.Corners(), (std::vector<std::int32_t>{5, 6, 14, 8}));
  EXPECT_TRUE(s.events.empty());
}

TEST(RastovaViewSelect, TheSelectionSurvivesFramesAndFollowsASizeChange) {
  TSelectionView s;
  s.Drag({10, 10}, {20, 15});
  s.view->Update();  // a new frame of the same size
  EXPECT_EQ(s.Corners(), (std::vector<std::int32_t>{10, 10, 19, 14}));
  // The new image is smaller than the selection, so the right corner drops from 19 to 14 and the
  // bottom from 14 to 11. The top-left corner still lies inside and stays.
  s.view->Bitmap()->Allocate(15, 12, kx24RGB);
  s.view->Update();
  EXPECT_EQ(s.view->Mask().Width(), 15);
  EXPECT_EQ(s.Corners(), (std::vector<std::int32_t>{10, 10, 14, 11}));
}

// The dash while dragging (phase 0): counter 0..3 first colour (black),
// 4..7 second (white), restarting after 7, across the four edges in order;
// the left edge runs last and redraws the top-left corner.
TEST(RastovaViewSelect, TheMarqueeDashOnThePaintedWindow) {
  // Along the top, x 10..17 takes counters 0..7 and x 18 starts again at 0. The right edge goes on
  // with 1 at (19, 10) and reaches 4, the first white, at (19, 13). The bottom runs leftwards from
  // 5 at x 19, so x 16 is 0 again and x 11 is 5. The left edge runs downwards from 6 at (10, 10),
  // which turns that corner from black to white.
  TSelectionView s;
  s.Press({10, 10});
  s.Move({20, 15});  // outline x 10..19, y 10..14
  const QImage grabbed = s.view->grab().toImage();
  constexpr std::int32_t black = 0x000000;
  constexpr std::int32_t white = 0xFFFFFF;
  const struct {
    int x, y;
    std::int32_t color;
  } expected[] = {
      {11, 10, black}, {13, 10, black}, {14, 10, white}, {17, 10, white}, {18, 10, black},  // top
      {19, 10, black}, {19, 12, black}, {19, 13, white},                                    // right
      {19, 14, white}, {17, 14, white}, {16, 14, black}, {13, 14, black}, {12, 14, white},  // bottom
      {10, 10, white}, {10, 11, white}, {10, 12, black}, {10, 13, black},                   // left
      {10, 14, 0x808080}, {15, 12, 0x808080},  // the corner no edge reaches, the inside
  };
  for (const auto& e : expected)
    EXPECT_EQ(GrabbedPixel(grabbed, *s.view, e.x, e.y), e.color) << e.x << "," << e.y;
  s.Release({20, 15});
}

TEST(RastovaViewSelect, TheMarqueeMovesOnlyAfterTheRelease) {
  TSelectionView s;
  s.Press({10, 10});
  s.Move({20, 15});
  // A step during the drag must leave the phase at 0, which the pixel test above also relies on
  // for its dash positions.
  s.view->AnimationStep();
  EXPECT_EQ(s.view->VectorizedSelection().DashPhase, 0);
  s.Release({20, 15});
  EXPECT_TRUE(s.view->AnimationRunning());
  // Ten steps bring the phase back to its start, so the check after the loop would also pass if it
  // never moved. The eleventh step, giving 1, rules that out.
  for (int i = 0; i < 10; ++i) s.view->AnimationStep();
  EXPECT_EQ(s.view->VectorizedSelection().DashPhase, 0);  // 0..9, then 0 again
  s.view->AnimationStep();
  EXPECT_EQ(s.view->VectorizedSelection().DashPhase, 1);
  s.view->Deselect();
  EXPECT_FALSE(s.view->AnimationRunning());
}

TEST(RastovaViewSelect, TheMaskOutlineAndTheGripsAreDrawnAfterTheRelease) {
  TSelectionView s;
  s.Drag({20, 20}, {71, 61});  // columns 20..70, rows 20..60
  const QImage grabbed = s.view->grab().toImage();
  int outline = 0;
  // The 31 pixels x 30..60 of the top row must all differ from the grey image. Black and white
  // dashes both do, and so does the grip in the middle of the edge, which covers x 40..50.
  for (int x = 30; x <= 60; ++x) outline += GrabbedPixel(grabbed, *s.view, x, 20) != 0x808080;
  EXPECT_EQ(outline, 31);
  EXPECT_EQ(GrabbedPixel(grabbed, *s.view, 40, 40), 0x808080);  // inside
  EXPECT_EQ(GrabbedPixel(grabbed, *s.view, 30, 18), 0x808080);  // outside, between grips
  // The grip at the top-left corner: black frame, pale yellow inside.
  EXPECT_EQ(GrabbedPixel(grabbed, *s.view, 15, 15), 0x000000);
  // The grip is centred on (20, 20), so its frame starts at 20 - 5 = 15 and (17, 17) is already
  // within its filling.
  EXPECT_EQ(GrabbedPixel(grabbed, *s.view, 17, 17), 0xFFF59D);
}

// Grips sit on the selection polygon's points (the right and bottom ones
// exclusive) and, midway, on its edges.
struct TGripCase {
  const char* name;
  QPoint from, to;
  // Right and bottom are the drag's end point itself, one past the last selected pixel. A midpoint
  // is half the sum of both ends, rounded down.
  std::int32_t left, midX, right, top, midY, bottom;  // the grips' centres
};

// OddSizes pins the rounding: (20 + 71) / 2 = 45.5 gives 45 and (20 + 61) / 2 = 40.5 gives 40.
// Backwards swaps the two points of Forwards and must give the same grips.
const TGripCase kGripCases[] = {
    {"Forwards", {40, 40}, {120, 100}, 40, 80, 120, 40, 70, 100},
    {"Backwards", {120, 100}, {40, 40}, 40, 80, 120, 40, 70, 100},
    {"OddSizes", {20, 20}, {71, 61}, 20, 45, 71, 20, 40, 61},
};

class GripTest : public ::testing::TestWithParam<TGripCase> {};

INSTANTIATE_TEST_SUITE_P(Drags, GripTest, ::testing::ValuesIn(kGripCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(GripTest, GripsAreCentredOnThePolygonsPointsAndMidpoints) {
  const TGripCase& grip = GetParam();
  // The larger view leaves room for the grips at x 120 and y 100, which reach 5 pixels further.
  TSelectionView s(160, 120);
  s.Drag(grip.from, grip.to);
  const QImage grabbed = s.view->grab().toImage();
  // The three columns and three rows make nine positions; skipping the centre leaves the eight
  // grips.
  for (const std::int32_t x : {grip.left, grip.midX, grip.right}) {
    for (const std::int32_t y : {grip.top, grip.midY, grip.bottom}) {
      if (x == grip.midX && y == grip.midY) continue;  // no grip in the middle
      // A square from (x - 5, y - 5) to (x + 5, y + 5): black frame, pale yellow inside.
      for (const QPoint frame : {QPoint{x - 5, y}, QPoint{x + 5, y}, QPoint{x, y - 5}, QPoint{x, y + 5}})
        EXPECT_EQ(GrabbedPixel(grabbed, *s.view, frame.x(), frame.y()), 0x000000)
            << "frame of the grip at " << x << "," << y;
      // At distance 4 the colour is already the filling while at distance 5 it is the frame, so
      // together the two loops fix the frame at one pixel wide.
      for (const QPoint inside : {QPoint{x - 4, y}, QPoint{x + 4, y}, QPoint{x, y - 4}, QPoint{x, y + 4}})
        EXPECT_EQ(GrabbedPixel(grabbed, *s.view, inside.x(), inside.y()), 0xFFF59D)
            << "inside the grip at " << x << "," << y;
    }
  }
}

// Ten one-bit pixels need two bytes, and the row length is padded to 4. Pixel 9 is the second bit
// of the second byte, 0x80 >> 1 = 0x40. Row 0 lies 2 * 4 = 8 bytes above row 2 in memory, so code
// walking the rows downwards has to step backwards.
TEST(TKXMask, RowsAreStoredBottomUpWithTheLeftmostPixelInTheHighBit) {
  TKXMask mask(10, 3, 1, 0);
  EXPECT_EQ(mask.RowLength(), 4);
  mask.SetSelected(0, 0, true);
  mask.SetSelected(9, 2, true);
  EXPECT_EQ(mask.ScanLine(0)[0], 0x80);
  EXPECT_EQ(mask.ScanLine(2)[1], 0x40);
  EXPECT_EQ(mask.ScanLine(0) - mask.ScanLine(2), 2 * mask.RowLength());
}

// Row 4 is the first one past the end of a four-row mask, and the message carries the index asked
// for.
TEST(TKXMask, RowAccessOutsideRaises) {
  TKXMask mask(4, 4, 1);
  try {
    mask.ScanLine(4);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Index out of bounds (4)");
  }
  EXPECT_THROW(mask.ScanLine(-1), EKXException);
}

// Shrinking a full mask leaves it full. Growing it to 8 x 8 adds unselected pixels, so Full drops
// while the selected part still ends at column 3 and row 2.
TEST(TKXMask, ResizeKeepsTheTopLeftAndTheFullFlag) {
  TKXMask mask(6, 6, 1, 1);
  EXPECT_TRUE(mask.Full());
  mask.Resize(4, 3);
  EXPECT_TRUE(mask.Full());
  EXPECT_EQ(mask.Right(), 3);
  EXPECT_EQ(mask.Bottom(), 2);
  mask.Resize(8, 8);
  EXPECT_FALSE(mask.Full());
  EXPECT_TRUE(mask.IsSelected(3, 2));
  EXPECT_FALSE(mask.IsSelected(4, 2));
  EXPECT_EQ(mask.Right(), 3);
}

}  // namespace
}  // namespace rastova
