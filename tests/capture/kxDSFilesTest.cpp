// Playing a media file through the engine.

#include <algorithm>
#include <cstdlib>
#include <filesystem>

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
using test::Camera;
using test::Capability;
using test::MessageOf;
using test::PumpUntil;

// Ten frames at 25 a second make a clip of 0.4 seconds. In DirectShow's units of 100 nanoseconds a
// frame lasts 10,000,000 / 25 = 400,000 and the clip 4,000,000, figures the tests below rely on.
constexpr int kWidth = 32, kHeight = 24, kFrames = 10, kFps = 25;
constexpr win::UINT kNewFrame = 8044, kEvent = 8045;

class EngineFileTest : public test::CaptureTest {
protected:
  std::string Clip(const std::string& name) {
    const std::string path = (folder_.Path() / name).string();
    // A fatal assertion cannot be used in a function that returns a value, so a failed write is
    // recorded and the test goes on with the path.
    EXPECT_TRUE(dshow::testing::WriteColourCycleVideo(path, kWidth, kHeight, kFrames, kFps));
    return path;
  }
  test::TTempFolder folder_;
};

class EngineFileContainerTest : public EngineFileTest, public ::testing::WithParamInterface<const char*> {};

// The file plays to its end; the completion event lets the view set
// EndOfStream; the last frame (number 9: red) is in the bitmap.
TEST_P(EngineFileContainerTest, PlaysToTheEndOfTheStream) {
  // Declared before the engine and so destroyed after it: the window handle stays valid for as
  // long as the engine may post to it.
  test::TMessageWindow window;
  TKXDirectShow engine;
  // The window must be set before Connect, because an engine connected without one grabs frames
  // but does not announce them.
  engine.SetNotifyWindow(window.Handle(), kNewFrame, kEvent);
  engine.SetFileInput(Clip(std::string("clip") + GetParam()));
  engine.SetEnableSampleGrabber(true);
  window.OnMessage = [&](const test::TMessageWindow::TMessage& message) {
    std::int32_t code = 0;
    // The order of the conditions matters: an event code is fetched only for an event message, and
    // code is compared only once GetEventCode has filled it.
    if (message.msg == kEvent && engine.GetEventCode(code) && code == EC_COMPLETE) engine.SetEndOfStream(true);
  };
  engine.Connect();
  EXPECT_EQ(engine.GetAverageTimePerFrame(), 10'000'000 / kFps) << "declared by the file";
  EXPECT_EQ(engine.State(), kxgsStopped);
  EXPECT_GT(engine.Duration(), 0);
  // The flag is raised on purpose so that the check after Run proves something. Were it left
  // standing, the wait below would also end at once, before the clip had played.
  engine.SetEndOfStream(true);
  ASSERT_EQ(engine.Run(), kxcrRunning);
  EXPECT_FALSE(engine.EndOfStream()) << "Run clears it";
  // The flag is set by the window's message handler, so the wait has to keep pumping messages;
  // merely sleeping would never see the end.
  ASSERT_TRUE(PumpUntil([&] { return engine.EndOfStream(); }, 20.0));
  TKXBitmap bitmap;
  engine.GetSample(&bitmap, false);
  ASSERT_EQ(bitmap.Width(), kWidth);
  const TRGB centre = bitmap.GetPixelRGB(kWidth / 2, kHeight / 2);
  // The limits are loose because the clip has been through a lossy codec in some containers:
  // clearly red is enough, pure red is not required.
  EXPECT_GT(centre.r, 200);
  EXPECT_LT(centre.g, 60);
  EXPECT_LT(centre.b, 60);
  const auto frames = std::count_if(window.Messages().begin(), window.Messages().end(),
                                    [](const auto& m) { return m.msg == kNewFrame; });
  EXPECT_GE(frames, 1);
  engine.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(Containers, EngineFileContainerTest, ::testing::Values(".avi", ".mp4", ".mkv", ".mpg", ".mpeg"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_F(EngineFileTest, AFileThatDoesNotOpenIsNamed) {
  TKXDirectShow engine;
  const std::string missing = (folder_.Path() / "none.avi").string();
  engine.SetFileInput(missing);
  const std::string message = MessageOf([&] { engine.Connect(); });
  // The text is cut before the HRESULT, leaving the error code open. If the marker were absent,
  // find would return npos and the whole message would be compared.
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
  // Positions are expressed in the current time format, so the format is put back before seeking.
  // The target, 1,600,000, is 0.16 seconds, where frame 4 begins when counting from zero.
  engine.SetTimeFormat(5);
  engine.SetPosition(4 * 400000);
  EXPECT_EQ(engine.Position(), 4 * 400000);
}

// A raw MJPEG stream declares no frame rate: the frame time is measured by
// playing it briefly, and state, position and time format are put back.
// Afterwards the engine's own frame callback is registered again and still
// posts (the measurement's callback had replaced it in the grabber).
TEST_F(EngineFileTest, AFileThatDeclaresNoFrameTimeIsMeasuredWithTheGrabber) {
  test::TMessageWindow window;
  TKXDirectShow engine;
  engine.SetNotifyWindow(window.Handle(), kNewFrame, kEvent);
  window.OnMessage = [&](const test::TMessageWindow::TMessage& message) {
    std::int32_t code = 0;
    if (message.msg == kEvent && engine.GetEventCode(code) && code == EC_COMPLETE) engine.SetEndOfStream(true);
  };
  engine.SetFileInput(Clip("clip.mjpeg"));
  engine.SetEnableSampleGrabber(true);
  engine.Connect();
  // A format other than the one found after connecting is chosen, so that the check below can tell
  // a restored format from one merely reset.
  engine.SetTimeFormat(1);
  EXPECT_EQ(engine.GetAverageTimePerFrame(), 10'000'000 / kFps);
  EXPECT_EQ(engine.State(), kxgsStopped);
  EXPECT_EQ(engine.GetTimeFormat(), 1);
  engine.SetTimeFormat(5);
  EXPECT_EQ(engine.Position(), 0);

  // Messages left over from the measurement are delivered now and so fall into the count taken
  // before the run. Otherwise they could pass for frames announced by the run itself.
  QCoreApplication::processEvents();
  const auto newFrames = [&] {
    return std::count_if(window.Messages().begin(), window.Messages().end(),
                         [](const auto& m) { return m.msg == kNewFrame; });
  };
  const auto before = newFrames();
  ASSERT_EQ(engine.Run(), kxcrRunning);
  ASSERT_TRUE(PumpUntil([&] { return engine.EndOfStream(); }, 20.0));
  EXPECT_GT(newFrames(), before) << "the engine's callback posts again";
}

TEST_F(EngineFileTest, AFileThatDeclaresNoFrameTimeIsMeasuredByItsPosition) {
  TKXDirectShow engine;
  engine.SetFileInput(Clip("clip.mjpeg"));
  // No sample grabber is enabled here, which leaves the stream position as the thing to measure
  // by.
  engine.Connect();
  ASSERT_EQ(engine.Run(), kxcrRunning);
  engine.Pause();
  const std::int64_t measured = engine.GetAverageTimePerFrame();
  EXPECT_GT(measured, 0);
  // The limit is 10 * 10,000,000 / 25 / 2 = 2,000,000, half the length of the clip. A range is
  // used because a position sampled during playback need not advance by exactly one frame time.
  EXPECT_LT(measured, kFrames * 10'000'000 / kFps / 2) << "a step of the position, not the clip";
  EXPECT_EQ(engine.State(), kxgsPaused) << "a paused graph stays paused";
}

TEST_F(EngineFileTest, AnMpegFileWithoutItsDemultiplexerIsNotRendered) {
  TKXDirectShow engine;
  engine.SetFileInput(Clip("clip.mpg"));
  // The clip is written before the class is taken away, and the override lasts to the end of the
  // test, so it covers the Connect below.
  test::TClassOverride noDemultiplexer(CLSID_MPEG2Demultiplexer, nullptr);
  EXPECT_EQ(MessageOf([&] { engine.Connect(); }),
            "DirectShow connection failed: Unable to render MPEG input file (HRESULT $80004005)");
  EXPECT_FALSE(engine.Connected());
}

struct TUnrenderedCase {
  const char* file;
  // One suite compares this with the complete message, HRESULT included, while the sound-only
  // suite cuts the message before the code. A row has to be written for the suite it joins.
  const char* message;
};

class EngineUnrenderedFileTest : public EngineFileTest, public ::testing::WithParamInterface<TUnrenderedCase> {};

// A "codec" with no output stops the video on its way to the renderer; each
// kind of file names its own failure.
TEST_P(EngineUnrenderedFileTest, AVideoCodecWithoutOutputLeavesTheFileUnrendered) {
  TKXDirectShow engine;
  engine.SetFileInput(Clip(GetParam().file));
  // The null renderer accepts samples but has no output pin, so the graph cannot be continued
  // beyond it.
  engine.SetVideoCodec(CreateInstance<IBaseFilter>(CLSID_NullRenderer));
  EXPECT_EQ(MessageOf([&] { engine.Connect(); }), GetParam().message);
  EXPECT_FALSE(engine.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EngineUnrenderedFileTest,
    ::testing::Values(
        TUnrenderedCase{"clip.mp4", "DirectShow connection failed: Unable to render input file (HRESULT $80004005)"},
        TUnrenderedCase{"clip.avi",
                        "DirectShow connection failed: Unable to render video from input file (HRESULT $80004005)"}),
    [](const auto& info) {
      std::string name = info.param.file;
      // Keeps what follows the dot, which is a valid test name: \"clip.mp4\" gives \"mp4\".
      return name.substr(name.find('.') + 1);
    });

class EngineSoundOnlyFileTest : public EngineFileTest, public ::testing::WithParamInterface<TUnrenderedCase> {};

// A file of sound alone opens, and fails where the video is rendered, with
// the text of its kind of file.
TEST_P(EngineSoundOnlyFileTest, OpensAndFailsAtRenderingTheVideo) {
  const std::string path = (folder_.Path() / GetParam().file).string();
  // Fatal, because without the file Connect would fail at opening it and the message compared
  // below would be about the wrong step.
  ASSERT_TRUE(dshow::testing::WriteTone(path, 8000, 440, 500));
  TKXDirectShow engine;
  engine.SetFileInput(path);
  const std::string message = MessageOf([&] { engine.Connect(); });
  EXPECT_EQ(message.substr(0, message.find(" (HRESULT $")), GetParam().message);
  EXPECT_FALSE(engine.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EngineSoundOnlyFileTest,
    ::testing::Values(
        TUnrenderedCase{"tone.mov", "DirectShow connection failed: Unable to render input file"},
        TUnrenderedCase{"tone.mkv", "DirectShow connection failed: Unable to render video from input file"},
        TUnrenderedCase{"tone.wav", "DirectShow connection failed: Unable to render video from input file"}),
    [](const auto& info) {
      std::string name = info.param.file;
      return name.substr(name.find('.') + 1);
    });

// ---------------------------------------------------------------- recording

class EngineRecordingTest : public EngineFileTest, public ::testing::WithParamInterface<const char*> {
protected:
  static constexpr int kCameraWidth = 160, kCameraHeight = 120;

  void BindScene(TKXDirectShow& engine) {
    AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, kCameraWidth, kCameraHeight, 50)}));
    engine.SetVideoInput(0, 0, kCameraWidth, kCameraHeight, "", 0);
    // A fatal assertion leaves this helper only; the calling test carries on after recording the
    // failure.
    ASSERT_TRUE(engine.VideoInputFilter());
  }
};

// The mean difference per byte between the bitmap and the closest of the
// scene camera's first frames; what remains is the compression's.
double DistanceFromScene(TKXBitmap& bitmap) {
  const int width = bitmap.Width(), height = bitmap.Height();
  // The scene is rendered into tightly packed rows of three bytes per pixel, 160 * 3 = 480 bytes
  // for the recording's width. The bitmap is read through ScanLine instead, so its own row order
  // and padding do not matter.
  std::vector<std::uint8_t> scene(std::size_t(width) * height * 3);
  // The largest mean difference that bytes can have, so the first frame compared can replace it.
  double best = 255;
  // Which frame was recorded last is not known, so 600 candidates are tried; at the camera's 50
  // frames a second that covers the first 12 seconds.
  for (int frame = 0; frame < 600; ++frame) {
    RenderScene(width, height, frame, 0, scene.data());
    double sum = 0;
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = bitmap.ScanLine(y);
      const std::uint8_t* expected = scene.data() + std::size_t(y) * width * 3;
      for (int x = 0; x < width * 3; ++x) sum += std::abs(int(row[x]) - int(expected[x]));
    }
    // The sum is divided by the number of bytes, 160 * 120 * 3 = 57,600 for the recording, which
    // makes the result independent of the picture's size.
    best = std::min(best, sum / (double(width) * height * 3));
  }
  return best;
}

// The camera is recorded while its frames are grabbed; the file then plays
// to its end through the engine and shows the scene the right way up.
TEST_P(EngineRecordingTest, ARecordingPlaysBack) {
  const std::string file = (folder_.Path() / (std::string("recording") + GetParam())).string();
  {
    // The recorder lives in its own block, so it is disconnected and destroyed before the player
    // opens the same file.
    TKXDirectShow recorder;
    BindScene(recorder);
    recorder.SetEnableSampleGrabber(true);
    recorder.SetFileOutput(file);
    recorder.Connect();
    std::int32_t width = 0, height = 0;
    std::string name;
    EXPECT_TRUE(recorder.GetCurrentVideoFormat(width, height, name));
    EXPECT_EQ(width, kCameraWidth);
    ASSERT_EQ(recorder.Run(), kxcrRunning);
    TKXBitmap live;
    EXPECT_TRUE(PumpUntil([&] {
      recorder.GetSample(&live, false);
      return test::BackgroundMatch(live) > 0.5;
    })) << "the grabber sees the frames on their way to the file";
    // The predicate is never true, so this simply waits out the half second, about 25 frames at
    // the camera's rate.
    dshow::testing::WaitFor([] { return false; }, 0.5);  // a few more frames
    recorder.Disconnect();
  }
  ASSERT_TRUE(std::filesystem::exists(file));

  test::TMessageWindow window;
  TKXDirectShow player;
  player.SetNotifyWindow(window.Handle(), kNewFrame, kEvent);
  window.OnMessage = [&](const test::TMessageWindow::TMessage& message) {
    std::int32_t code = 0;
    if (message.msg == kEvent && player.GetEventCode(code) && code == EC_COMPLETE) player.SetEndOfStream(true);
  };
  player.SetFileInput(file);
  player.SetEnableSampleGrabber(true);
  player.Connect();
  ASSERT_EQ(player.Run(), kxcrRunning);
  ASSERT_TRUE(PumpUntil([&] { return player.EndOfStream(); }, 20.0));
  TKXBitmap played;
  player.GetSample(&played, false);
  ASSERT_EQ(played.Width(), kCameraWidth);
  ASSERT_EQ(played.Height(), kCameraHeight);
  // The distance is taken before the flip, since Flip changes the bitmap itself.
  const double upright = DistanceFromScene(played);
  played.Flip(kxfVertical);
  EXPECT_LT(upright, 6) << "one of the camera's frames";
  // The limit is relative because the compression's share differs between containers: if the
  // upright picture were 4 away, the flipped one would have to be more than 8 away.
  EXPECT_GT(DistanceFromScene(played), 2 * upright) << "top row first";
}

INSTANTIATE_TEST_SUITE_P(Containers, EngineRecordingTest, ::testing::Values(".avi", ".asf", ".wmv"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_F(EngineFileTest, AnOutputFileInAMissingFolderIsNotCreated) {
  AddVirtualCamera(Camera("Scene", {Capability(MEDIASUBTYPE_RGB24, 64, 48)}));
  TKXDirectShow engine;
  engine.SetVideoInput(0, 0, 0, 0, "", 0);
  engine.SetFileOutput((folder_.Path() / "missing" / "capture.avi").string());
  const std::string message = MessageOf([&] { engine.Connect(); });
  EXPECT_EQ(message.substr(0, message.find(" (HRESULT $")), "DirectShow connection failed: Unable to create output file");
  EXPECT_FALSE(engine.Connected());
  EXPECT_TRUE(engine.VideoInputFilter()) << "the device stays bound";
}

// A recording into the file the capture plays, by any name, would destroy
// its source: it is refused before anything is opened.
TEST_F(EngineFileTest, AnOutputThatIsTheCapturesOwnInputIsRefused) {
  const std::string clip = Clip("clip.avi");
  const std::string link = (folder_.Path() / "link.avi").string();
  // The output is given under another name than the input, so comparing the two paths as text
  // would not find that they are one file.
  std::filesystem::create_symlink(clip, link);
  const auto size = std::filesystem::file_size(clip);
  TVirtualCameraConfig camera = Camera("Clip", {});
  // This camera takes its pictures from the clip, so the second engine reaches the same file
  // through a device instead of through SetFileInput.
  camera.source = TVirtualSource::File;
  camera.file = clip;
  AddVirtualCamera(camera);
  TKXDirectShow fromFile, fromCamera;
  fromFile.SetFileInput(clip);
  fromCamera.SetVideoInput(0, 0, 0, 0, "", 0);
  for (TKXDirectShow* engine : {&fromFile, &fromCamera}) {
    engine->SetFileOutput(link);
    // The message is compared whole and has no connection-failure prefix. It quotes the output as
    // it was given, by the link's name, and the input by the clip's.
    EXPECT_EQ(MessageOf([&] { engine->Connect(); }),
              "The output file \"" + link + "\" is the capture's own input \"" + clip + "\": it would be overwritten");
    EXPECT_FALSE(engine->Connected());
  }
  // Opening the output for writing would have truncated the clip through the link, so an unchanged
  // size shows that the refusal came first.
  EXPECT_EQ(std::filesystem::file_size(clip), size);
}

}  // namespace
}  // namespace rastova
