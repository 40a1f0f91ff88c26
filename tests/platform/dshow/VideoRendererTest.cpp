// The window renderer: frames reach the window it was given, are drawn into
// a device context where the window asks, and can be read back as a DIB.

#include <algorithm>
#include <cstring>
#include <fstream>

#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include "DShowTestSupport.h"
#include "TestVideo.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/VideoRenderer.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/win/Messages.h"
#include "tests/support/TempFolder.h"

namespace rastova::dshow {
namespace {

using testing::BindDevice;
using testing::WaitFor;

// A window that counts its paints.
class TCountingWindow : public QWidget {
public:
  // Draws nothing itself, so a rise in the count means only that the window was asked to repaint,
  // not that a frame was shown in it.
  void paintEvent(QPaintEvent*) override { ++paints; }
  int paints = 0;
  win::TWindowHandle handle{this};
};

class VideoRendererTest : public ::testing::Test {
protected:
  // The order matters: the clip and the configuration naming it must be on disk before BindDevice
  // looks up "Clip" by its friendly name, and the filters must be in the graph before Render
  // connects them.
  void SetUp() override {
    const std::string clip = (folder_.Path() / "red-green-blue.avi").string();
    ASSERT_TRUE(testing::WriteColourCycleVideo(clip, 64, 48, 3, 25));
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the device is bound.
    std::ofstream(configFile_) << "[VirtualCamera]\nFriendlyName=Clip\nSource=file\nFile=" << clip
                               << "\nCapability=YUY2 64x48 100fps\n";
    graph_ = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    builder_ = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    builder_->SetFiltergraph(graph_.Get());
    capture_ = BindDevice("Clip");
    ASSERT_TRUE(capture_);
    graph_->AddFilter(capture_.Get(), "VideoCapture");
    converter_ = CreateInstance<IBaseFilter>(CLSID_Colour);
    graph_->AddFilter(converter_.Get(), "ColorConverter");
    renderer_ = CreateInstance<IBaseFilter>(CLSID_VideoMixingRenderer);
    ASSERT_TRUE(renderer_);
    graph_->AddFilter(renderer_.Get(), "Video Mixing Renderer");
    auto config = renderer_.As<IVMRFilterConfig>();
    // Stream count and mode are settled while the renderer is still unconnected, since a mixing
    // renderer takes its mode before its pins are connected.
    ASSERT_EQ(config->SetNumberOfStreams(1), S_OK);
    ASSERT_EQ(config->SetRenderingMode(VMRMode_Windowless), S_OK);
    control_ = renderer_.As<IVMRWindowlessControl>();
    ASSERT_TRUE(control_);
  }

  HRESULT Render() {
    return builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture_.Get(), converter_.Get(),
                                  renderer_.Get());
  }

  // Polls until a frame can be read back, taking any result but S_OK as "not yet". The caller owns
  // a returned DIB, so it is freed at once and tests fetch their own.
  bool WaitForImage() {
    return WaitFor([&] {
      BYTE* dib = nullptr;
      if (control_->GetCurrentImage(&dib) != S_OK) return false;
      CoTaskMemFree(dib);
      return true;
    });
  }

  // Members are built in this order and destroyed in reverse: the path needs the folder, devices_
  // needs the path, and the COM pointers are released before any of them goes.
  rastova::test::TTempFolder folder_;
  std::string configFile_ = (folder_.Path() / "cameras.conf").string();
  testing::TDeclaredDevicesOnly devices_{configFile_};
  TComPtr<IGraphBuilder> graph_;
  TComPtr<ICaptureGraphBuilder2> builder_;
  TComPtr<IBaseFilter> capture_, converter_, renderer_;
  TComPtr<IVMRWindowlessControl> control_;
};

TEST_F(VideoRendererTest, OnlyWindowlessModeWithOneStreamIsOffered) {
  auto config = renderer_.As<IVMRFilterConfig>();
  EXPECT_EQ(config->SetRenderingMode(VMRMode_Windowed), E_INVALIDARG);
  EXPECT_EQ(config->SetNumberOfStreams(4), E_INVALIDARG);
  DWORD mode = 0;
  config->GetRenderingMode(&mode);
  EXPECT_EQ(mode, DWORD(VMRMode_Windowless));
  LONG width = 0, height = 0;
  EXPECT_EQ(control_->GetNativeVideoSize(&width, &height, nullptr, nullptr), VFW_E_NOT_CONNECTED);
  BYTE* dib = nullptr;
  EXPECT_EQ(control_->GetCurrentImage(&dib), E_FAIL);  // nothing arrived yet
}

TEST_F(VideoRendererTest, FramesAskTheWindowToRepaintAndComeBackAsAPackedDib) {
  TCountingWindow window;
  window.resize(80, 60);
  window.show();
  ASSERT_EQ(control_->SetVideoClippingWindow(window.handle.Handle()), S_OK);
  ASSERT_EQ(Render(), S_OK);
  LONG width = 0, height = 0;
  ASSERT_EQ(control_->GetNativeVideoSize(&width, &height, nullptr, nullptr), S_OK);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  auto media = graph_.As<IMediaControl>();
  ASSERT_EQ(media->Run(), S_OK);
  ASSERT_TRUE(WaitForImage());
  const int paintsBefore = window.paints;
  EXPECT_TRUE(WaitFor([&] {
    // Paint events are delivered through this thread's event loop; without pumping it the count
    // would not change.
    QCoreApplication::processEvents();
    return window.paints > paintsBefore;
  }));
  media->Stop();

  BYTE* dib = nullptr;
  ASSERT_EQ(control_->GetCurrentImage(&dib), S_OK);
  BITMAPINFOHEADER header;
  std::memcpy(&header, dib, sizeof header);
  EXPECT_EQ(header.biSize, 40u);
  EXPECT_EQ(header.biWidth, 64);
  EXPECT_EQ(header.biHeight, 48);
  EXPECT_EQ(header.biBitCount, 32);
  EXPECT_EQ(header.biSizeImage, 64u * 48 * 4);
  // The clip's frames are solid red, green or blue: one channel high, the
  // others low, in blue-green-red order.
  const BYTE* pixel = dib + sizeof header + (24 * 64 + 32) * 4;
  // The pixel is row 24, column 32, the middle of the picture: (24 * 64 + 32) * 4 = 6272 bytes
  // past the header. Taking the largest and smallest channel makes the check independent of which
  // colour came last; the fourth byte is left out.
  const int high = std::max({pixel[0], pixel[1], pixel[2]});
  const int low = std::min({pixel[0], pixel[1], pixel[2]});
  EXPECT_GT(high, 200);
  EXPECT_LT(low, 60);
  CoTaskMemFree(dib);
}

TEST_F(VideoRendererTest, RepaintDrawsTheFrameIntoTheDestinationOnly) {
  ASSERT_EQ(Render(), S_OK);
  auto media = graph_.As<IMediaControl>();
  ASSERT_EQ(media->Run(), S_OK);
  ASSERT_TRUE(WaitForImage());
  media->Stop();
  QImage surface(200, 100, QImage::Format_RGB32);
  surface.fill(Qt::white);
  gdi::TDeviceContext context(&surface);
  const RECT source{0, 0, 64, 48};
  const RECT destination{10, 20, 110, 70};
  ASSERT_EQ(control_->SetVideoPosition(&source, &destination), S_OK);
  ASSERT_EQ(control_->RepaintVideo(0, &context), S_OK);
  // The destination is 100 x 50 at (10, 20), so (60, 45) is its centre, while x = 110 and y = 70
  // are the first column and row past it. No clip colour is white, so a change from white means
  // the frame was drawn.
  const QRgb inside = surface.pixel(60, 45);
  EXPECT_NE(inside, qRgb(255, 255, 255));
  EXPECT_EQ(surface.pixel(5, 5), qRgb(255, 255, 255));
  EXPECT_EQ(surface.pixel(110, 45), qRgb(255, 255, 255));  // right edge is exclusive
  EXPECT_EQ(surface.pixel(60, 70), qRgb(255, 255, 255));
  EXPECT_EQ(control_->RepaintVideo(0, nullptr), E_POINTER);
  const RECT inverted{50, 0, 10, 10};
  EXPECT_EQ(control_->SetVideoPosition(nullptr, &inverted), E_INVALIDARG);
}

TEST_F(VideoRendererTest, LetterBoxKeepsTheAspectWithBlackBorders) {
  ASSERT_EQ(Render(), S_OK);
  auto media = graph_.As<IMediaControl>();
  ASSERT_EQ(media->Run(), S_OK);
  ASSERT_TRUE(WaitForImage());
  media->Stop();
  QImage surface(200, 100, QImage::Format_RGB32);
  surface.fill(Qt::white);
  gdi::TDeviceContext context(&surface);
  const RECT destination{0, 0, 200, 100};  // wider than 4:3
  control_->SetVideoPosition(nullptr, &destination);
  ASSERT_EQ(control_->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX), S_OK);
  ASSERT_EQ(control_->RepaintVideo(0, &context), S_OK);
  // A 4:3 picture 100 high is about 133 wide, leaving some 33 columns on each side: x = 5 falls in
  // the border, x = 100 in the picture. The surface began white, so black here was painted by the
  // renderer.
  EXPECT_EQ(surface.pixel(5, 50), qRgb(0, 0, 0));  // left border
  EXPECT_NE(surface.pixel(100, 50), qRgb(0, 0, 0));
}

}  // namespace
}  // namespace rastova::dshow
