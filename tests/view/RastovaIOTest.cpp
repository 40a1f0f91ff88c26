// The view's input/output component as the host of its capture engine, and
// the view's handling of the engine's two messages, with a scene camera.

#include <gtest/gtest.h>

#include <stdexcept>

#include "ViewTestSupport.h"
#include "lib/view/RastovaIO.h"
#include "tests/capture/CaptureTestSupport.h"
#include "tests/platform/dshow/TestVideo.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

using testing::TPlacedView;
using testing::WaitFor;

// A view of another kind (as the multi-image view is).
class TOtherView : public TKXView {
public:
  TKXBitmap* Bitmap() override { return &bitmap_; }
  double Zoom() const override { return 100; }
  void SetZoom(double) override {}
  std::int32_t ScrollX() const override { return 0; }
  void SetScrollX(std::int32_t) override {}
  std::int32_t ScrollY() const override { return 0; }
  void SetScrollY(std::int32_t) override {}
  void ImageChange(std::uint8_t) override {}
  void Update() override {}

protected:
  void AfterWindowCreated() override {}
  void WindowMessage(const win::TWindowMessageEvent&) override {}

private:
  TKXBitmap bitmap_;
};

// A view whose bitmap is unavailable.
class TNoBitmapView : public TRastovaView {
public:
  TKXBitmap* Bitmap() override { return nullptr; }
};

TEST(RastovaIO, IOIsMadeOnceWithTheViewsHandlersOfThatMoment) {
  TRastovaView view;
  int first = 0;
  int later = 0;
  view.OnProgress = [&](TObject*) { ++first; };
  TRastovaIO& io = view.IO();
  view.OnProgress = [&](TObject*) { ++later; };
  EXPECT_EQ(&view.IO(), &io);
  ASSERT_TRUE(io.OnProgress);
  io.OnProgress(&io);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(later, 0);
  EXPECT_EQ(io.AttachedRastova(), &view);
  EXPECT_EQ(io.WorkingBitmap(), view.Bitmap());
  EXPECT_FALSE(io.OwnsWorkingBitmap());
}

TEST(RastovaIO, AttachingAnotherKindOfViewChangesNothing) {
  TRastovaIO io;
  TKXBitmap* own = io.WorkingBitmap();
  TOtherView other;
  io.SetAttachedRastova(&other);
  EXPECT_EQ(io.AttachedRastova(), nullptr);
  EXPECT_EQ(io.WorkingBitmap(), own);
}

TEST(RastovaIO, AViewWithoutBitmapIsRefusedAndTheOldAttachmentStays) {
  TRastovaView view;
  TRastovaIO io;
  io.SetAttachedRastova(&view);
  TNoBitmapView broken;
  try {
    io.SetAttachedRastova(&broken);
    FAIL() << "no exception";
  } catch (const EKXException& e) {
    EXPECT_STREQ(e.what(), "Bitmap is invalid");
  }
  EXPECT_EQ(io.AttachedRastova(), &view);
  EXPECT_EQ(io.WorkingBitmap(), view.Bitmap());
  io.SetAttachedRastova(nullptr);
  EXPECT_TRUE(io.OwnsWorkingBitmap());
}

TEST(RastovaIO, TheComponentForgetsAViewThatGoesAndFollowsItsBitmap) {
  TRastovaIO io;
  {
    TRastovaView view;
    io.SetAttachedRastova(&view);
    TKXBitmap external(4, 4, kx8g);
    view.UseExternalBitmap(&external);
    EXPECT_EQ(io.WorkingBitmap(), &external);
    view.UseExternalBitmap(nullptr);
    EXPECT_EQ(io.WorkingBitmap(), view.Bitmap());
  }
  EXPECT_EQ(io.AttachedRastova(), nullptr);
  EXPECT_TRUE(io.OwnsWorkingBitmap());
}

class RastovaCaptureHostTest : public test::CaptureTest {
protected:
  // Connects the view's engine to a 64 x 48 scene camera and runs it.
  static void ConnectScene(TKXDirectShow& engine) {
    dshow::AddVirtualCamera(test::Camera("Scene", {test::Capability(dshow::MEDIASUBTYPE_RGB24, 64, 48, 100)}));
    engine.SetVideoInput(0, 0, 64, 48, "", 0);
    engine.SetEnableSampleGrabber(true);
    engine.SetSampleGrabberSubtype(dshow::MEDIASUBTYPE_RGB24);
    engine.Connect();
  }
};

TEST_F(RastovaCaptureHostTest, TheNotifyWindowIsSetAtTheFirstReadAfterTheWindowExists) {
  QWidget host;
  TRastovaView* view = new TRastovaView(&host);
  EXPECT_EQ(view->IO().CaptureEngine().NotifyWindow(), 0u);
  EXPECT_FALSE(view->HandleAllocated());  // reading the engine made no window
  host.show();
  ASSERT_TRUE(WaitFor([&] { return view->HandleAllocated(); }));
  EXPECT_EQ(view->IO().CaptureEngine().NotifyWindow(), view->HandleIfAllocated());
  EXPECT_EQ(view->IO().CaptureEngine().NewFrameMessage(), KXM_DSHOWNEWFRAME);
  EXPECT_EQ(view->IO().CaptureEngine().EventMessage(), KXM_DSHOWEVENT);
}

TEST_F(RastovaCaptureHostTest, OneEventPerHandledFrameWithNotificationOffMeanwhile) {
  TPlacedView placed(120, 100);
  TRastovaView& view = *placed.view;
  TKXDirectShow& engine = view.IO().CaptureEngine();
  int events = 0;
  bool notifyOffInside = true;
  view.OnDShowNewFrame = [&](TObject* sender) {
    EXPECT_EQ(sender, &view);
    notifyOffInside = notifyOffInside && !view.IO().CaptureEngine().FrameNotifyEnabled();
    view.IO().CaptureEngine().GetSample(view.Bitmap(), false);
    view.Update();
    ++events;
  };
  ConnectScene(engine);
  ASSERT_EQ(engine.Run(), kxcrRunning);
  ASSERT_TRUE(test::PumpUntil([&] { return events >= 5; }, 30.0));
  EXPECT_TRUE(notifyOffInside);
  EXPECT_TRUE(engine.FrameNotifyEnabled());
  EXPECT_EQ(view.Bitmap()->Width(), 64);
  engine.Disconnect();
}

TEST_F(RastovaCaptureHostTest, MessagesOfOtherEnginesAndOfADisconnectedEngineRaiseNothing) {
  TPlacedView placed(120, 100);
  TRastovaView& view = *placed.view;
  int events = 0;
  view.OnDShowNewFrame = [&](TObject*) { ++events; };
  view.OnDShowEvent = [&](TObject*) { ++events; };
  TKXDirectShow& own = view.IO().CaptureEngine();
  ConnectScene(own);
  TKXDirectShow foreign;
  const win::HWND window = view.Handle();
  // Neither a foreign address nor no address is ever followed.
  win::PostMessage(window, KXM_DSHOWNEWFRAME, 0, reinterpret_cast<win::LPARAM>(&foreign));
  win::PostMessage(window, KXM_DSHOWNEWFRAME, 0, 0);
  win::PostMessage(window, KXM_DSHOWEVENT, 0, reinterpret_cast<win::LPARAM>(&foreign));
  testing::Settle();
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(foreign.FrameNotifyEnabled() == TKXDirectShow().FrameNotifyEnabled());
  // Own engine, still connected: one event.
  win::PostMessage(window, KXM_DSHOWNEWFRAME, 0, reinterpret_cast<win::LPARAM>(&own));
  ASSERT_TRUE(WaitFor([&] { return events == 1; }));
  // A message still queued after Disconnect raises nothing.
  win::PostMessage(window, KXM_DSHOWNEWFRAME, 0, reinterpret_cast<win::LPARAM>(&own));
  win::PostMessage(window, KXM_DSHOWEVENT, 0, reinterpret_cast<win::LPARAM>(&own));
  own.Disconnect();
  testing::Settle();
  EXPECT_EQ(events, 1);
}

TEST_F(RastovaCaptureHostTest, AHandlerThatRaisesStopsFrameEventsUntilTheNextConnect) {
  TPlacedView placed(120, 100);
  TRastovaView& view = *placed.view;
  TKXDirectShow& engine = view.IO().CaptureEngine();
  int events = 0;
  bool raise = true;
  // Armed only once the pumping below catches: a frame handled while
  // Connect or Run waits for the graph must not throw where nothing catches it.
  bool armed = false;
  view.OnDShowNewFrame = [&](TObject*) {
    if (!armed) return;
    ++events;
    if (raise) throw std::runtime_error("handler failed");
  };
  // The exception leaves the event loop as it would reach the application's handler.
  int raised = 0;
  const auto pumpCatching = [&] {
    try {
      QCoreApplication::processEvents();
    } catch (const std::runtime_error&) {
      ++raised;
    }
  };
  const auto delivered = [&] {
    com::LONG count = 0;
    engine.VideoInputFilter().As<dshow::IAMDroppedFrames>()->GetNumNotDropped(&count);
    return count;
  };
  const auto pumpFrames = [&](com::LONG frames) {
    const com::LONG target = delivered() + frames;
    return dshow::testing::WaitFor([&] {
      pumpCatching();
      return delivered() >= target;
    }, 30.0);
  };
  ConnectScene(engine);
  ASSERT_EQ(engine.Run(), kxcrRunning);
  armed = true;
  ASSERT_TRUE(dshow::testing::WaitFor([&] {
    pumpCatching();
    return raised > 0;
  }, 30.0));
  EXPECT_FALSE(engine.FrameNotifyEnabled());
  // Messages posted before the first one was handled still arrive (a slow
  // machine queues several); after them, frames go on arriving and none is
  // announced.
  ASSERT_TRUE(pumpFrames(5));
  const int announced = events;
  ASSERT_TRUE(pumpFrames(5));
  EXPECT_EQ(events, announced);
  EXPECT_EQ(raised, events);
  EXPECT_FALSE(engine.FrameNotifyEnabled());

  raise = false;
  engine.Disconnect();
  engine.Connect();
  ASSERT_EQ(engine.Run(), kxcrRunning);
  EXPECT_TRUE(test::PumpUntil([&] { return events >= announced + 2; }, 30.0));
  engine.Disconnect();
}

// With no OnDShowEvent handler the view reads the graph's events itself and
// marks the end of a file; a handler, when assigned, is called instead.
TEST_F(RastovaCaptureHostTest, AFilePlayedToItsEndSetsEndOfStreamUnlessTheApplicationReadsEvents) {
  test::TTempFolder folder;
  const std::string clip = (folder.Path() / "clip.avi").string();
  ASSERT_TRUE(dshow::testing::WriteColourCycleVideo(clip, 32, 24, 10, 25));
  TPlacedView placed(120, 100);
  TRastovaView& view = *placed.view;
  TKXDirectShow& engine = view.IO().CaptureEngine();
  engine.SetFileInput(clip);
  engine.Connect();
  ASSERT_EQ(engine.Run(), kxcrRunning);
  EXPECT_TRUE(test::PumpUntil([&] { return engine.EndOfStream(); }, 30.0));

  int events = 0;
  view.OnDShowEvent = [&](TObject* sender) {
    EXPECT_EQ(sender, &view);
    ++events;
  };
  engine.Stop();
  engine.SetPosition(0);
  ASSERT_EQ(engine.Run(), kxcrRunning);
  ASSERT_TRUE(test::PumpUntil([&] { return events > 0; }, 30.0));
  EXPECT_FALSE(engine.EndOfStream());
  engine.Disconnect();
}

}  // namespace
}  // namespace rastova
