// The window renderer: video drawn into the notification window, its size,
// its placement in a device context, and its picture read into a bitmap.

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "platform/gdi/DeviceContext.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

using namespace rastova::com;
using namespace rastova::dshow;
using test::BackgroundMatch;
using test::Camera;
using test::Capability;
using test::MessageOf;
using test::PumpUntil;

constexpr int kWidth = 160, kHeight = 120;

// A window that counts its paints.
class TCountingWindow : public QWidget {
public:
  void paintEvent(QPaintEvent*) override { ++paints; }
  int paints = 0;
  win::TWindowHandle handle{this};
};

class EngineWindowTest : public test::CaptureTest {
protected:
  void SetUp() override {
    window_.resize(200, 150);
    window_.show();
    AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, kWidth, kHeight)}));
    engine_.SetVideoInput(0, 0, kWidth, kHeight, "", 0);
    ASSERT_TRUE(engine_.VideoInputFilter());
    engine_.SetNotifyWindow(window_.handle.Handle(), 0, 0);
    engine_.SetRenderToWindow(true);
  }

  TCountingWindow window_;
  TKXDirectShow engine_;
};

// The video reaches the window (it is asked to repaint per frame), and
// GetSample reads the picture the renderer holds, top row first, scaled back
// to the bitmap's size when asked.
TEST_F(EngineWindowTest, TheVideoIsDrawnIntoTheWindowAndReadBack) {
  engine_.Connect();
  std::int32_t width = 0, height = 0;
  engine_.GetNativeVideoSize(width, height);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  ASSERT_EQ(engine_.Run(), kxcrRunning);
  const int paintsBefore = window_.paints;
  EXPECT_TRUE(PumpUntil([&] { return window_.paints > paintsBefore + 2; }));

  TKXBitmap bitmap;
  ASSERT_TRUE(PumpUntil([&] {
    engine_.GetSample(&bitmap, true);
    return BackgroundMatch(bitmap) > 0.5;
  })) << "an empty bitmap takes the video's size, upright";
  EXPECT_EQ(bitmap.PixelFormat(), kx24RGB);
  EXPECT_EQ(bitmap.Width(), kWidth);

  TKXBitmap small(kWidth / 2, kHeight / 2, kx8g);
  engine_.GetSample(&small, true);
  EXPECT_EQ(small.Width(), kWidth / 2);
  EXPECT_EQ(small.Height(), kHeight / 2);
  EXPECT_EQ(small.PixelFormat(), kx24RGB);
  TKXBitmap full(kWidth / 2, kHeight / 2, kx8g);
  engine_.GetSample(&full, false);
  EXPECT_EQ(full.Width(), kWidth);
  EXPECT_EQ(full.Height(), kHeight);
  engine_.Stop();
}

TEST_F(EngineWindowTest, RepaintDrawsWhereThePositionSays) {
  engine_.Connect();
  ASSERT_EQ(engine_.Run(), kxcrRunning);
  TKXBitmap bitmap;
  ASSERT_TRUE(PumpUntil([&] {
    engine_.GetSample(&bitmap, false);
    return bitmap.Width() == kWidth;
  }));
  QImage surface(300, 200, QImage::Format_RGB32);
  surface.fill(Qt::white);
  gdi::TDeviceContext context(&surface);
  engine_.SetVideoPosition(RECT{0, 0, kWidth, kHeight}, RECT{20, 10, 100, 70});
  engine_.RepaintVideo(window_.handle.Handle(), &context);
  EXPECT_NE(surface.pixel(60, 40), qRgb(255, 255, 255));
  EXPECT_EQ(surface.pixel(10, 5), qRgb(255, 255, 255));
  EXPECT_EQ(surface.pixel(150, 100), qRgb(255, 255, 255));
}

// Without the window renderer the operations leave everything alone.
TEST_F(EngineWindowTest, WithoutTheWindowRendererNothingHappens) {
  engine_.SetRenderToWindow(false);
  engine_.Connect();
  ASSERT_EQ(engine_.Run(), kxcrRunning);
  std::int32_t width = -1, height = -1;
  engine_.GetNativeVideoSize(width, height);
  EXPECT_EQ(width, -1);
  EXPECT_EQ(height, -1);
  QImage surface(300, 200, QImage::Format_RGB32);
  surface.fill(Qt::white);
  gdi::TDeviceContext context(&surface);
  engine_.SetVideoPosition(RECT{0, 0, kWidth, kHeight}, RECT{0, 0, 300, 200});
  engine_.RepaintVideo(window_.handle.Handle(), &context);
  EXPECT_EQ(surface.pixel(150, 100), qRgb(255, 255, 255));
  TKXBitmap bitmap(8, 8, kx8g);
  engine_.GetSample(&bitmap, false);
  EXPECT_EQ(bitmap.Width(), 8) << "no grabber, no window renderer: nothing to copy";
}

// Recording while the window shows the video: the camera's one pin feeds
// the file, and a tee after it feeds the window. With the grabber on, the
// grabber sits on the way to the file and still sees every frame.
class EngineWindowRecordingTest : public EngineWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EngineWindowRecordingTest, TheWindowShowsTheVideoWhileItIsRecorded) {
  const bool grabbing = GetParam();
  test::TTempFolder folder;
  const std::string file = (folder.Path() / "capture.avi").string();
  engine_.SetFileOutput(file);
  engine_.SetEnableSampleGrabber(grabbing);
  engine_.Connect();
  ASSERT_EQ(engine_.Run(), kxcrRunning);
  const int paintsBefore = window_.paints;
  EXPECT_TRUE(PumpUntil([&] { return window_.paints > paintsBefore + 2; }));
  TKXBitmap shown;
  EXPECT_TRUE(PumpUntil([&] {
    engine_.GetSample(&shown, false);
    return BackgroundMatch(shown) > 0.5;
  })) << "the window renderer holds the camera's picture";
  const auto delivered = [&] {
    LONG count = 0;
    engine_.VideoInputFilter().As<IAMDroppedFrames>()->GetNumNotDropped(&count);
    return count;
  };
  EXPECT_TRUE(PumpUntil([&] { return delivered() >= 10; }));
  engine_.Stop();
  const LONG recorded = delivered();
  engine_.Disconnect();
  EXPECT_EQ(dshow::testing::FramesPlayedBack(file), recorded) << "every frame is in the file";
}

INSTANTIATE_TEST_SUITE_P(Grabber, EngineWindowRecordingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

// A "codec" that cannot pass the video on: the stream never reaches the file.
TEST_F(EngineWindowTest, AVideoCodecWithoutOutputFailsTheRecording) {
  test::TTempFolder folder;
  engine_.SetFileOutput((folder.Path() / "capture.avi").string());
  engine_.SetVideoCodec(CreateInstance<IBaseFilter>(CLSID_NullRenderer));
  const std::string message = MessageOf([&] { engine_.Connect(); });
  EXPECT_EQ(message.substr(0, message.find(" (HRESULT $")),
            "DirectShow connection failed: Unable to connect video input to output file (check the video codec "
            "supports the input format)");
  EXPECT_FALSE(engine_.Connected());
}

}  // namespace
}  // namespace rastova
