// Playing a media file through the engine.

#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "tests/platform/dshow/TestVideo.h"
#include "tests/support/TempFolder.h"

namespace rastova {
namespace {

using namespace rastova::com;
using namespace rastova::dshow;
using test::MessageOf;
using test::PumpUntil;

constexpr int kWidth = 32, kHeight = 24, kFrames = 10, kFps = 25;
constexpr win::UINT kNewFrame = 8044, kEvent = 8045;

class EngineFileTest : public test::CaptureTest {
protected:
  std::string Clip(const std::string& name) {
    const std::string path = (folder_.Path() / name).string();
    EXPECT_TRUE(dshow::testing::WriteColourCycleVideo(path, kWidth, kHeight, kFrames, kFps));
    return path;
  }
  test::TTempFolder folder_;
};

class EngineFileContainerTest : public EngineFileTest, public ::testing::WithParamInterface<const char*> {};

// The file plays to its end; the completion event lets the view set
// EndOfStream; the last frame (number 9: red) is in the bitmap.
TEST_P(EngineFileContainerTest, PlaysToTheEndOfTheStream) {
  test::TMessageWindow window;
  TKXDirectShow engine;
  engine.SetNotifyWindow(window.Handle(), kNewFrame, kEvent);
  engine.SetFileInput(Clip(std::string("clip") + GetParam()));
  engine.SetEnableSampleGrabber(true);
  window.OnMessage = [&](const test::TMessageWindow::TMessage& message) {
    std::int32_t code = 0;
    if (message.msg == kEvent && engine.GetEventCode(code) && code == EC_COMPLETE) engine.SetEndOfStream(true);
  };
  engine.Connect();
  EXPECT_EQ(engine.GetAverageTimePerFrame(), 10'000'000 / kFps) << "declared by the file";
  EXPECT_EQ(engine.State(), kxgsStopped);
  EXPECT_GT(engine.Duration(), 0);
  engine.SetEndOfStream(true);
  ASSERT_EQ(engine.Run(), kxcrRunning);
  EXPECT_FALSE(engine.EndOfStream()) << "Run clears it";
  ASSERT_TRUE(PumpUntil([&] { return engine.EndOfStream(); }, 20.0));
  TKXBitmap bitmap;
  engine.GetSample(&bitmap, false);
  ASSERT_EQ(bitmap.Width(), kWidth);
  const TRGB centre = bitmap.GetPixelRGB(kWidth / 2, kHeight / 2);
  EXPECT_GT(centre.r, 200);
  EXPECT_LT(centre.g, 60);
  EXPECT_LT(centre.b, 60);
  const auto frames = std::count_if(window.Messages().begin(), window.Messages().end(),
                                    [](const auto& m) { return m.msg == kNewFrame; });
  EXPECT_GE(frames, 1);
  engine.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Containers, EngineFileContainerTest, ::testing::Values(".avi", ".mp4", ".mkv"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_F(EngineFileTest, AFileThatDoesNotOpenIsNamed) {
  TKXDirectShow engine;
  const std::string missing = (folder_.Path() / "none.avi").string();
  engine.SetFileInput(missing);
  const std::string message = MessageOf([&] { engine.Connect(); });
  EXPECT_EQ(message.substr(0, message.find(" (HRESULT $")),
            "DirectShow connection failed: Unable to open the input file \"" + missing + "\"");
  EXPECT_FALSE(engine.Connected());
}

TEST_F(EngineFileTest, TheFileTimeFormatsAndPositionsAreReachable) {
  TKXDirectShow engine;
  engine.SetFileInput(Clip("clip.mkv"));
  engine.SetEnableSampleGrabber(true);
  engine.Connect();
  EXPECT_EQ(engine.GetTimeFormat(), 5);
  engine.SetTimeFormat(1);
  EXPECT_EQ(engine.GetTimeFormat(), 1);
  engine.SetTimeFormat(9);  // not a time format: nothing changes
  EXPECT_EQ(engine.GetTimeFormat(), 1);
  engine.SetTimeFormat(5);
  engine.SetPosition(4 * 400000);
  EXPECT_EQ(engine.Position(), 4 * 400000);
}

}  // namespace
}  // namespace rastova
