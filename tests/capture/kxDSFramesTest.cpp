// Frames: new-frame messages and their hand-shake, copying grabbed frames
// into bitmaps, and the frame time.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "platform/dshow/Scene.h"
#include "tests/bitmap/BitmapTestSupport.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

using namespace rastova::com;
using namespace rastova::dshow;
using test::AllZero;
using test::BackgroundMatch;
using test::Camera;
using test::Capability;
using test::CaptureTest;
using test::MessageOf;
using test::PumpUntil;

constexpr win::UINT kNewFrame = 8044, kEvent = 8045;

class EngineFramesTest : public CaptureTest {
protected:
  // Binds a scene camera of that subtype and size and connects it with a
  // sample grabber of `grabberSubtype`.
  void ConnectScene(TKXDirectShow& engine, const GUID& cameraSubtype, const GUID& grabberSubtype, int width = 160,
                    int height = 120, int fps = 100) {
    AddVirtualCamera(Camera("Scene", {Capability(cameraSubtype, width, height, fps)}));
    engine.SetVideoInput(0, 0, width, height, "", 0);
    engine.SetEnableSampleGrabber(true);
    engine.SetSampleGrabberSubtype(grabberSubtype);
    engine.Connect();
  }
  static LONG Delivered(TKXDirectShow& engine) {
    LONG delivered = 0;
    engine.VideoInputFilter().As<IAMDroppedFrames>()->GetNumNotDropped(&delivered);
    return delivered;
  }
  // Runs until the device has delivered `frames` frames, then stops; the
  // grabber keeps the last one.
  static void GrabAndStop(TKXDirectShow& engine, int frames = 2) {
    ASSERT_EQ(engine.Run(), kxcrRunning);
    ASSERT_TRUE(PumpUntil([&] { return Delivered(engine) >= frames; }));
    engine.Stop();
  }
};

TEST_F(EngineFramesTest, ANullBitmapIsAnInvalidDestinationEvenWhenDisconnected) {
  TKXDirectShow engine;
  EXPECT_EQ(MessageOf([&] { engine.GetSample(nullptr, false); }), "Invalid Destination");
  EXPECT_EQ(MessageOf([&] { engine.CopyGrabbedFrame(nullptr, 0, nullptr); }), "Invalid Destination");
}

// Before any sample the bitmap takes the frame's size, black rather than
// whatever its memory held.
TEST_F(EngineFramesTest, BeforeTheFirstSampleTheBitmapHasTheFrameSizeAndIsBlack) {
  TKXDirectShow engine;
  ConnectScene(engine, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24);
  TKXBitmap bitmap(10, 10, kx24RGB, double(0xFFFFFF));
  test::TPoisonedHeap poisoned;  // memory handed out unclean would show it
  engine.GetSample(&bitmap, false);
  EXPECT_EQ(bitmap.Width(), 160);
  EXPECT_EQ(bitmap.Height(), 120);
  EXPECT_EQ(bitmap.PixelFormat(), kx24RGB);
  EXPECT_TRUE(AllZero(bitmap));
}

TEST_F(EngineFramesTest, AGrabberSubtypeOtherThanRgbSizesTheBitmapAndCopiesNothing) {
  TKXDirectShow engine;
  ConnectScene(engine, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2);
  GrabAndStop(engine);
  TKXBitmap bitmap;
  engine.GetSample(&bitmap, false);
  EXPECT_EQ(bitmap.Width(), 160);
  EXPECT_EQ(bitmap.Height(), 120);
  EXPECT_TRUE(AllZero(bitmap));
}

TEST_F(EngineFramesTest, A32BitFrameReplacesAGrayBitmapTopRowFirst) {
  TKXDirectShow engine;
  ConnectScene(engine, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB32);
  GrabAndStop(engine);
  TKXBitmap bitmap(80, 60, kx8g, 9.0);
  engine.GetSample(&bitmap, false);
  EXPECT_EQ(bitmap.Width(), 160);
  EXPECT_EQ(bitmap.Height(), 120);
  EXPECT_EQ(bitmap.PixelFormat(), kx24RGB);
  EXPECT_GT(BackgroundMatch(bitmap), 0.5);
  EXPECT_LT(BackgroundMatch(bitmap, true), 0.2);
}

// The subtype of the frames that reach the grabber.
GUID GrabbedSubtype(TKXDirectShow& engine) {
  TComPtr<IPin> out, converterIn, converterOut, grabberIn;
  engine.VideoInputFilter()->FindPin("Capture", out.Put());
  if (!out || FAILED(out->ConnectedTo(converterIn.Put())) || !converterIn) return GUID_NULL;
  PIN_INFO info;
  converterIn->QueryPinInfo(&info);
  const auto converter = TComPtr<IBaseFilter>::Attach(info.pFilter);
  converter->FindPin("Output", converterOut.Put());
  AM_MEDIA_TYPE type;
  if (!converterOut || FAILED(converterOut->ConnectionMediaType(&type))) return GUID_NULL;
  const GUID subtype = type.subtype;
  FreeMediaType(type);
  return subtype;
}

// The default 32-bit grabber type lets a converter hand over 24-bit frames,
// which land in the bitmap without a pack; a device's own 32-bit frames
// still go to the grabber as they are.
TEST_F(EngineFramesTest, TheDefaultGrabberTypeTakesTwentyFourBitFramesFromTheConverter) {
  TKXDirectShow engine;
  ASSERT_EQ(engine.SampleGrabberSubtype(), MEDIASUBTYPE_RGB32);
  ConnectScene(engine, MEDIASUBTYPE_YUY2, engine.SampleGrabberSubtype());
  EXPECT_EQ(GrabbedSubtype(engine), MEDIASUBTYPE_RGB24);
  GrabAndStop(engine);
  TKXBitmap bitmap(160, 120, kx24RGB);
  const std::uint8_t* memory = bitmap.ScanLine(119);
  engine.GetSample(&bitmap, false);
  EXPECT_EQ(bitmap.ScanLine(119), memory) << "no new storage";
  // Through YUY2 the colours come back within rounding.
  std::vector<std::uint8_t> scene(160 * 120 * 3);
  RenderScene(160, 120, 0, 0, scene.data());
  const auto near = [&](bool flipped) {
    int close = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 160 * 3; ++x)
        close += std::abs(bitmap.ScanLine(flipped ? 119 - y : y)[x] - scene[std::size_t(y) * 480 + x]) <= 6;
    return double(close) / (160 * 120 * 3);
  };
  EXPECT_GT(near(false), 0.5);
  EXPECT_GT(near(false), near(true) + 0.2) << "top row first";
}

// The grabber writes a 24-bit frame straight into a bottom-up bitmap; a
// top-down bitmap and one stored in a file (whose rows are not one block)
// get the same picture row by row.
TEST_F(EngineFramesTest, EveryBitmapLayoutGetsTheSamePicture) {
  TKXDirectShow engine;
  ConnectScene(engine, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24);
  GrabAndStop(engine);

  TKXBitmap direct(160, 120, kx24RGB);
  const std::uint8_t* memory = direct.ScanLine(119);
  engine.GetSample(&direct, false);
  EXPECT_EQ(direct.ScanLine(119), memory) << "no new storage";
  EXPECT_GT(BackgroundMatch(direct), 0.5);
  EXPECT_LT(BackgroundMatch(direct, true), 0.2);

  TKXBitmap topDown(160, 120, kx24RGB);
  topDown.SetRowOrder(kxTopDown);
  engine.GetSample(&topDown, false);

  test::TTempFolder folder;
  test::TScopedTempPath tempPath(folder.Path().string());
  TKXBitmap filed;
  filed.SetFileThreshold(0);
  filed.Allocate(160, 120, kx24RGB);
  ASSERT_EQ(filed.Location(), kxFile);
  engine.GetSample(&filed, false);

  for (int y = 0; y < 120; ++y) {
    std::vector<std::uint8_t> expected(direct.ScanLine(y), direct.ScanLine(y) + 480);
    ASSERT_EQ(0, std::memcmp(topDown.ScanLine(y), expected.data(), expected.size())) << "row " << y;
    ASSERT_EQ(0, std::memcmp(filed.ScanLine(y), expected.data(), expected.size())) << "row " << y;
  }
}

struct TBufferCase {
  const char* name;
  GUID grabberSubtype;
  int width;
  int stride;  // bytes per source row
  int bytesPerPixel;
};
void PrintTo(const TBufferCase& c, std::ostream* out) { *out << c.name; }

class EngineBufferCopyTest : public EngineFramesTest, public ::testing::WithParamInterface<TBufferCase> {};

// A 321-pixel-wide frame: 24-bit rows are padded to 964 bytes, 32-bit rows
// are 1284. The first source row lands in the last bitmap row. 333 pixels
// reach every stage of the 32-bit row packing (16, 8 and single pixels).
TEST_P(EngineBufferCopyTest, CopiesAGivenBufferIntoATopDownBitmap) {
  const TBufferCase& c = GetParam();
  const int kWide = c.width;
  constexpr int kTall = 4;
  TKXDirectShow engine;
  ConnectScene(engine, c.grabberSubtype, c.grabberSubtype, kWide, kTall);
  std::vector<std::uint8_t> frame(std::size_t(c.stride) * kTall);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = std::uint8_t(i * 7 + i / 251);
  TKXBitmap bitmap(kWide, kTall, kx24RGB);
  bitmap.SetRowOrder(kxTopDown);
  engine.CopyGrabbedFrame(frame.data(), std::int64_t(frame.size()), &bitmap);
  for (int row = 0; row < kTall; ++row) {
    const std::uint8_t* source = frame.data() + std::size_t(row) * c.stride;
    const std::uint8_t* target = bitmap.ScanLine(kTall - 1 - row);
    for (int x = 0; x < kWide; ++x) {
      for (int b = 0; b < 3; ++b)
        ASSERT_EQ(target[x * 3 + b], source[x * c.bytesPerPixel + b]) << "row " << row << " pixel " << x;
    }
  }
  EXPECT_EQ(MessageOf([&] { engine.CopyGrabbedFrame(frame.data(), std::int64_t(frame.size()) - 1, &bitmap); }),
            "Invalid Source");
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineBufferCopyTest,
                         ::testing::Values(TBufferCase{"Rgb24", MEDIASUBTYPE_RGB24, 321, 964, 3},
                                           TBufferCase{"Rgb32", MEDIASUBTYPE_RGB32, 321, 1284, 4},
                                           TBufferCase{"Rgb32Wider", MEDIASUBTYPE_RGB32, 333, 1332, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- messages

TEST_F(EngineFramesTest, WithoutANotifyWindowAtConnectFramesAreGrabbedButNotAnnounced) {
  test::TMessageWindow window;
  TKXDirectShow engine;
  ConnectScene(engine, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24);
  engine.SetNotifyWindow(window.Handle(), kNewFrame, kEvent);
  ASSERT_EQ(engine.Run(), kxcrRunning);
  TKXBitmap bitmap;
  ASSERT_TRUE(PumpUntil([&] {
    engine.GetSample(&bitmap, false);
    return BackgroundMatch(bitmap) > 0.5 && Delivered(engine) >= 3;
  }));
  for (const auto& message : window.Messages()) EXPECT_NE(message.msg, kNewFrame);
}

// The view's hand-shake: while its frame handler runs, frames post nothing,
// so a slow handler sees about one message per run instead of a backlog.
TEST_F(EngineFramesTest, FramesArrivingWhileTheHandlerRunsPostNothing) {
  test::TMessageWindow window;
  TKXDirectShow engine;
  engine.SetNotifyWindow(window.Handle(), kNewFrame, kEvent);
  ConnectScene(engine, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24, 64, 48, 200);
  TKXBitmap bitmap;
  int handled = 0;
  window.OnMessage = [&](const test::TMessageWindow::TMessage& message) {
    if (message.msg != kNewFrame) return;
    ASSERT_EQ(message.lParam, win::LPARAM(&engine));
    engine.SetFrameNotifyEnabled(false);
    engine.GetSample(&bitmap, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));  // eight frame times
    ++handled;
    engine.SetFrameNotifyEnabled(true);
  };
  ASSERT_EQ(engine.Run(), kxcrRunning);
  ASSERT_TRUE(PumpUntil([&] { return handled >= 8; }, 30.0));
  engine.Stop();
  const LONG frames = Delivered(engine);
  QCoreApplication::processEvents();  // whatever was posted before the stop
  const auto posted = std::count_if(window.Messages().begin(), window.Messages().end(),
                                    [](const auto& m) { return m.msg == kNewFrame; });
  EXPECT_GE(frames, 2 * posted) << "posted " << posted << " for " << frames << " frames";
  EXPECT_EQ(bitmap.Width(), 64);
}

TEST_F(EngineFramesTest, AConnectSwitchesNotificationOnAgain) {
  test::TMessageWindow window;
  TKXDirectShow engine;
  engine.SetNotifyWindow(window.Handle(), kNewFrame, kEvent);
  ConnectScene(engine, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB24);
  engine.SetFrameNotifyEnabled(false);  // a handler that raised left it off
  engine.Disconnect();
  engine.Connect();
  EXPECT_TRUE(engine.FrameNotifyEnabled());
  ASSERT_EQ(engine.Run(), kxcrRunning);
  EXPECT_TRUE(PumpUntil([&] { return !window.Messages().empty(); }));
}

// ---------------------------------------------------------------- frame time

TEST_F(EngineFramesTest, TheFrameTimeOfALiveDeviceIsReadFromItsFormat) {
  TKXDirectShow engine;
  EXPECT_EQ(engine.GetAverageTimePerFrame(), 0);
  ConnectScene(engine, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_RGB24, 64, 48, 25);
  EXPECT_EQ(engine.GetAverageTimePerFrame(), 400000);
  EXPECT_EQ(engine.State(), kxgsStopped) << "nothing played";
}

}  // namespace
}  // namespace rastova
