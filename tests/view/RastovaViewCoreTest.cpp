// The view as an object: construction, locks, listeners, the Update cycle
// and its single repaint, and the messages posted to its window.

#include <gtest/gtest.h>

#include <QCursor>

#include "ViewTestSupport.h"

namespace rastova {
namespace {

using testing::Settle;
using testing::TPlacedView;
using testing::WaitFor;

// A view has a bitmap of its own from construction, so Bitmap() is usable before any image is set,
// and that bitmap already names the view as its owner. At one pixel wide and high it is also a
// size the fit leaves at 100 %.
TEST(RastovaViewCore, AFreshViewShowsAOneByOneColourBitmap) {
  TRastovaView view;
  ASSERT_NE(view.Bitmap(), nullptr);
  EXPECT_EQ(view.Bitmap()->Width(), 1);
  EXPECT_EQ(view.Bitmap()->Height(), 1);
  EXPECT_EQ(view.Bitmap()->PixelFormat(), kx24RGB);
  EXPECT_EQ(view.Bitmap()->OwnerView(), &view);
  EXPECT_EQ(view.width(), 105);
  EXPECT_TRUE(view.Center());
  EXPECT_DOUBLE_EQ(view.Zoom(), 100);
  EXPECT_EQ(view.SelectionOptions().Raw(), 98887u);
  EXPECT_EQ(view.BackgroundOuter(), clNone);
}

// Everything here follows from the missing parent: the interval reads 0 for no timer and the
// cursor stays 0. The next test makes the same checks with a parent.
TEST(RastovaViewCore, WithoutOwnerThereIsNoTimerNoCursorAndNoWindow) {
  TRastovaView view;
  EXPECT_EQ(view.AnimationInterval(), 0);
  EXPECT_EQ(view.Cursor(), 0);
  EXPECT_FALSE(view.AutoCursors());
  EXPECT_FALSE(view.HandleAllocated());
  EXPECT_FALSE(view.IsPlaced());
  EXPECT_EQ(view.ClientExtentX(), 50);  // neither placed nor off-screen painting
}

TEST(RastovaViewCore, WithOwnerTheCursorsAreRegisteredAndTheTimerExists) {
  QWidget host;
  TRastovaView view(&host);
  EXPECT_EQ(view.Cursor(), kxDefaultViewCursor);
  EXPECT_TRUE(view.AutoCursors());
  EXPECT_TRUE(ViewCursorsRegistered());
  EXPECT_EQ(ScreenCursor(kxDefaultViewCursor).shape(), Qt::CrossCursor);
  EXPECT_EQ(view.AnimationInterval(), kxSelectionAnimationMs);
  EXPECT_FALSE(view.AnimationRunning());  // nothing to animate yet
}

TEST(RastovaViewCore, TheWindowExistsFromTheFirstShow) {
  QWidget host;
  TRastovaView view(&host);
  EXPECT_FALSE(view.HandleAllocated());
  // The view was made before its host is shown, so Qt shows it along with the host. A child added
  // to an already visible parent would need a show of its own.
  host.show();
  EXPECT_TRUE(WaitFor([&] { return view.HandleAllocated(); }));
  EXPECT_NE(view.HandleIfAllocated(), 0u);
}

TEST(RastovaViewCore, LocksCountAndUnlockingToZeroUpdates) {
  TRastovaView view;
  int afterFit = 0;
  // The comparison adds 1 for change code 2 and 0 for other codes, so only that stage of an update
  // is counted.
  view.OnViewChanging = [&](TObject*, std::int32_t change, double) { afterFit += change == 2; };
  view.SetAutoShrink(true);
  // 200 x 200 is larger than the extent of 50 an unplaced view reports, so with shrinking on there
  // is something to fit.
  view.Bitmap()->Allocate(200, 200, kx24RGB);
  EXPECT_EQ(view.LockUpdate(), 1);
  EXPECT_EQ(view.LockUpdate(), 2);
  // While the lock count is 2 this call is swallowed. The work is made up once, inside the
  // UnlockUpdate that takes the count from 1 to 0, and not at the step from 2 to 1.
  view.Update();
  EXPECT_EQ(afterFit, 0);
  EXPECT_EQ(view.UnlockUpdate(), 1);
  EXPECT_EQ(afterFit, 0);
  EXPECT_EQ(view.UnlockUpdate(), 0);
  EXPECT_EQ(afterFit, 1);
  EXPECT_EQ(view.UnlockUpdate(), 0);  // never below 0
  EXPECT_EQ(view.LockPaint(), 1);
  EXPECT_EQ(view.UnlockPaintSilent(), 0);
  // Still 1 covers two calls: the surplus UnlockUpdate at zero and the silent paint unlock both
  // ended without an update. The plain UnlockPaint below does run one, which brings the count to 2
  // although the image is unchanged.
  EXPECT_EQ(afterFit, 1);
  view.LockPaint();
  EXPECT_EQ(view.UnlockPaint(), 0);
  EXPECT_EQ(afterFit, 2);
}

TEST(RastovaViewCore, SettingBackgroundToItsValueDoesNothing) {
  TRastovaView view;
  int changes = 0;
  view.OnViewChanging = [&](TObject*, std::int32_t, double) { ++changes; };
  view.SetAutoStretch(true);
  view.SetBackground(view.Background());
  EXPECT_EQ(changes, 0);
  // Flipping the low eight bits gives a value that differs from the current one whatever the
  // default is, so the setter cannot return early. One change means one update.
  view.SetBackground(view.Background() ^ 0xFF);
  EXPECT_EQ(changes, 1);
}

TEST(RastovaViewCore, ImageChangeRaisesBothEventsThenTellsListeners) {
  TRastovaView view;
  std::vector<std::string> seen;
  view.OnImageChange = [&](TObject* sender) { seen.push_back(sender == &view ? "change" : "?"); };
  view.OnImageChangeEx = [&](TObject*, std::int32_t kind) { seen.push_back("ex " + std::to_string(kind)); };
  // Only the address of this variable matters: it is the key under which the listener is added and
  // later removed.
  int tag = 0;
  view.AddListener([&](TKXView*, std::int32_t code) { seen.push_back("listener " + std::to_string(code)); }, &tag);
  // The kind 5 reaches OnImageChangeEx as it is, while listeners get code 2.
  view.ImageChange(5);
  EXPECT_EQ(seen, (std::vector<std::string>{"change", "ex 5", "listener 2"}));
  EXPECT_TRUE(view.Bitmap()->Modified());
  view.RemoveListener(&tag);
  // The two image events are still assigned, so a size of 3 shows both that the listener is gone
  // and that ViewChange raises neither of them.
  view.ViewChange(0);
  EXPECT_EQ(seen.size(), 3u);
}

TEST(RastovaViewCore, ListenersHearALastCallWhenTheViewGoes) {
  // Declared outside the block because the listener writes to it while the view is being
  // destroyed; code 1 is that last call.
  std::vector<std::int32_t> codes;
  {
    TRastovaView view;
    view.AddListener([&](TKXView*, std::int32_t code) { codes.push_back(code); }, &codes);
  }
  EXPECT_EQ(codes, std::vector<std::int32_t>{1});
}

TEST(RastovaViewCore, UpdateMessageUpdatesThenReportsTheImageChange) {
  TPlacedView placed(120, 100);
  TRastovaView& view = *placed.view;
  std::vector<std::int32_t> kinds;
  view.OnImageChangeEx = [&](TObject*, std::int32_t kind) { kinds.push_back(kind); };
  // The first parameter carries the count and the second the kind that OnImageChangeEx receives,
  // here 4.
  ASSERT_TRUE(win::PostMessage(view.Handle(), KXM_UPDATE, 1, 4));
  ASSERT_TRUE(win::PostMessage(view.Handle(), KXM_UPDATE, 0, 9));  // no count: no image change
  EXPECT_TRUE(WaitFor([&] { return !kinds.empty(); }));
  // The wait above ends at the first kind, perhaps before the second message is handled. Settling
  // gives a wrongly reported 9 time to arrive before the list is compared.
  Settle();
  EXPECT_EQ(kinds, std::vector<std::int32_t>{4});
  EXPECT_EQ(view.UpdateReason(), 0);
}

TEST(RastovaViewCore, UseExternalBitmapShowsTheCallersBitmapAndGivesItBack) {
  std::vector<std::int32_t> codes;  // outlives the view, which calls once more when it goes
  // Declared before the view and so destroyed after it; the view never outlives the bitmap it was
  // lent.
  TKXBitmap own(7, 5, kx8g);
  TRastovaView view;
  view.AddListener([&](TKXView*, std::int32_t code) { codes.push_back(code); }, &codes);
  view.UseExternalBitmap(&own);
  EXPECT_EQ(view.Bitmap(), &own);
  EXPECT_TRUE(view.ExternalImage());
  EXPECT_EQ(own.OwnerView(), &view);
  view.UseExternalBitmap(nullptr);
  EXPECT_NE(view.Bitmap(), &own);
  EXPECT_FALSE(view.ExternalImage());
  EXPECT_EQ(own.OwnerView(), nullptr);
  // Each of the two switches, to the caller's bitmap and back, tells listeners code 0 once.
  EXPECT_EQ(codes, (std::vector<std::int32_t>{0, 0}));
  view.RemoveListener(&codes);
}

TEST(RastovaViewCore, AnExternalBitmapDestroyedWhileShownGivesTheViewItsOwnAgain) {
  TRastovaView view;
  auto external = std::make_unique<TKXBitmap>(8, 6, kx24RGB);
  view.UseExternalBitmap(external.get());
  // The view still shows this bitmap when it is freed, so the bitmap's end has to reach the view,
  // which must drop the pointer and take up a bitmap of its own.
  external.reset();
  ASSERT_NE(view.Bitmap(), nullptr);
  EXPECT_FALSE(view.ExternalImage());
  EXPECT_EQ(view.Bitmap()->OwnerView(), &view);
  view.Update();  // nothing left refers to the freed bitmap
}

// Counts what each paint did.
struct TPaintCounter {
  int backBuffers = 0;
  int paints = 0;
  // Both handlers capture this object's address, so a counter must stay where it was built and no
  // paint may run after it is gone. It replaces handlers assigned earlier and counts from zero.
  explicit TPaintCounter(TRastovaView& view) {
    view.OnDrawBackBuffer = [this](TObject*) { ++backBuffers; };
    view.OnPaint = [this](TObject*) { ++paints; };
  }
};

TEST(RastovaViewCore, TwoUpdatesBeforeAPaintComposeTheBackBufferOnce) {
  TPlacedView placed(160, 120);
  placed.SetImage(64, 48, 0x336699);
  TRastovaView& view = *placed.view;
  // The paints caused by placing the view and setting the image must be over before the counter is
  // attached, or they would be counted too.
  ASSERT_TRUE(WaitFor([&] { return !view.BackBufferDirty(); }));
  Settle();
  TPaintCounter counter(view);
  view.Update();
  view.Update();
  ASSERT_TRUE(WaitFor([&] { return counter.paints >= 1; }));
  // Gives a second paint time to show up; without it the exact counts below could pass too early.
  Settle();
  EXPECT_EQ(counter.backBuffers, 1);
  EXPECT_EQ(counter.paints, 1);
}

TEST(RastovaViewCore, AnUncoveredAreaIsRepairedByCopyingAlone) {
  TPlacedView placed(160, 120);
  placed.SetImage(64, 48, 0x336699);
  TRastovaView& view = *placed.view;
  ASSERT_TRUE(WaitFor([&] { return !view.BackBufferDirty(); }));
  Settle();
  TPaintCounter counter(view);
  // Qt's repaint paints before it returns, so the counts can be read at once. The back buffer is
  // clean, so the area is only copied from it.
  view.repaint(QRect(10, 10, 30, 20));
  EXPECT_EQ(counter.paints, 1);
  EXPECT_EQ(counter.backBuffers, 0);
  const QImage grabbed = view.grab().toImage();
  // With a one-pixel border the client area is 158 x 118, so the centred image starts at (47, 35)
  // and ends at (110, 82); the point (80, 60) lies inside it.
  EXPECT_EQ(testing::GrabbedPixel(grabbed, view, 80, 60), 0x336699);
  EXPECT_EQ(counter.backBuffers, 0);
}

TEST(RastovaViewCore, UpdateAllocatesNoNewTablesWhenNothingChanged) {
  TPlacedView placed(350, 280);
  TRastovaView& view = *placed.view;
  view.SetAutoStretch(true);
  view.SetAutoShrink(true);
  placed.SetImage(320, 240);
  // Read after SetImage, since a new image size may need new tables. Each later update has the
  // same size, zoom and scroll position, so a rebuild would show as a higher sum.
  const auto builds = view.AxisX().TableBuilds() + view.AxisY().TableBuilds();
  for (int i = 0; i < 5; ++i) view.Update();
  EXPECT_EQ(view.AxisX().TableBuilds() + view.AxisY().TableBuilds(), builds);
}

}  // namespace
}  // namespace rastova
