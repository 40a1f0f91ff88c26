// The file source: playing generated clips of every container the engine
// names to their end, timing, the declared frame time, seeking by time and by
// frame, and what broken files get.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DShowTestSupport.h"
#include "TestVideo.h"
#include "platform/dshow/PixelFormats.h"
#include "tests/support/TempFolder.h"

namespace rastova::dshow {
namespace {

using testing::TRecordingCallback;
using testing::WaitFor;

// The clip that tests get unless they ask for more frames: 10 frames of 40 ms, 0.4 s in all. Frame
// n shows colour n % 3 in the numbering of ColourOf, which is how the tests tell which frame they
// see.
constexpr int kWidth = 64, kHeight = 48, kFrames = 10, kFps = 25;
constexpr REFERENCE_TIME kInterval = 10'000'000 / kFps;

// Which of red, green, blue (0, 1, 2) a bottom-up BGR frame shows; -1: none.
int ColourOf(const std::vector<BYTE>& frame, int bytesPerPixel) {
  // Catches the empty vector that CurrentFrame returns when there is no sample. Any other frame
  // has to be a whole kWidth x kHeight picture, because the centre pixel is read without a further
  // check.
  if (frame.size() < std::size_t(bytesPerPixel)) return -1;
  // DibStride gives the length of a row with its padding. At 3 bytes a pixel a row has 192 bytes,
  // so the centre lies at 24 * 192 + 32 * 3 = 4704.
  const std::size_t middle = (std::size_t(kHeight / 2) * DibStride(kWidth, bytesPerPixel * 8)) +
                             std::size_t(kWidth / 2 * bytesPerPixel);
  const int blue = frame[middle], green = frame[middle + 1], red = frame[middle + 2];
  // The wide margins allow for what lossy codecs and colour conversion do to a pure colour; a
  // blend of two colours gives -1.
  if (red > 180 && green < 80 && blue < 80) return 0;
  if (green > 180 && red < 80 && blue < 80) return 1;
  if (blue > 180 && red < 80 && green < 80) return 2;
  return -1;
}

// A file source rendered through a sample grabber into a null renderer.
struct TPlayback {
  TComPtr<IGraphBuilder> graph;
  TComPtr<IBaseFilter> source, grabberFilter, renderer;
  TComPtr<ISampleGrabber> grabber;
  TComPtr<IMediaControl> control;
  TComPtr<IMediaSeeking> seeking;
  TComPtr<IMediaEventEx> events;
  TComPtr<TRecordingCallback> callback = MakeCom<TRecordingCallback>();
  // Both results start as failures. When the file is refused, the constructor returns early:
  // rendered stays E_FAIL and the grabber, control, seeking and events pointers stay null, so a
  // test has to look at added before it uses them.
  HRESULT added = E_FAIL;
  HRESULT rendered = E_FAIL;

  explicit TPlayback(const std::string& file, bool withClock = false) {
    graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    builder->SetFiltergraph(graph.Get());
    added = graph->AddSourceFilter(file.c_str(), "FileFilter", source.Put());
    if (FAILED(added)) return;
    grabberFilter = CreateInstance<IBaseFilter>(CLSID_SampleGrabber);
    graph->AddFilter(grabberFilter.Get(), "SampleGrabber");
    grabber = grabberFilter.As<ISampleGrabber>();
    // Without buffering, GetCurrentBuffer has nothing to hand out and CurrentFrame would stay
    // empty.
    grabber->SetBufferSamples(1);
    // Only the major type and subtype are filled in: the grabber insists on RGB24, which ColourOf
    // relies on, but takes any picture size.
    AM_MEDIA_TYPE wanted;
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = MEDIASUBTYPE_RGB24;
    grabber->SetMediaType(&wanted);
    // The 1 selects BufferCB, so the callback is called once for each sample that passes the
    // grabber.
    grabber->SetCallback(callback.Get(), 1);
    renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    graph->AddFilter(renderer.Get(), "NullRenderer");
    rendered = builder->RenderStream(nullptr, nullptr, source.Get(), grabberFilter.Get(), renderer.Get());
    control = graph.As<IMediaControl>();
    seeking = graph.As<IMediaSeeking>();
    events = graph.As<IMediaEventEx>();
    // With no reference clock the renderer does not wait for time stamps and the clip plays as
    // fast as it decodes. Tests about timing, or about acting in the middle of playback, ask for
    // the clock instead.
    if (!withClock) graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  }

  // The first event within the time, 0 when none came.
  LONG NextEvent(double seconds = 10.0) const {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The wait is given in milliseconds, and 0.0 seconds only looks whether an event is already
    // there. A timeout returns 0, so comparing the result with EC_COMPLETE also fails a graph that
    // hangs.
    if (events->GetEvent(&code, &p1, &p2, LONG(seconds * 1000)) != S_OK) return 0;
    return code;
  }

  std::vector<BYTE> CurrentFrame() const {
    LONG size = 0;
    // The first call passes no buffer and only learns the size; the second one copies the bytes.
    if (grabber->GetCurrentBuffer(&size, nullptr) != S_OK || size <= 0) return {};
    std::vector<BYTE> frame(std::size_t(size), 0);
    grabber->GetCurrentBuffer(&size, frame.data());
    return frame;
  }
};

class FileSourceTest : public ::testing::Test {
protected:
  // Writes a clip into the fixture's folder and returns its path. The extension in the name is how
  // FileContainerTest asks for a container. A failed write is reported with EXPECT, because ASSERT
  // cannot be used in a function that returns a value, so the test goes on and fails again at
  // opening.
  std::string Clip(const std::string& name, int frames = kFrames) {
    const std::string path = (folder_.Path() / name).string();
    EXPECT_TRUE(testing::WriteColourCycleVideo(path, kWidth, kHeight, frames, kFps)) << name;
    return path;
  }
  rastova::test::TTempFolder folder_;
};

// Builds on FileSourceTest to share Clip and the folder, and adds only the parameter, here a file
// extension with its dot.
class FileContainerTest : public FileSourceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FileContainerTest, PlaysEveryFrameInOrderToTheEndOfTheStream) {
  TPlayback play(Clip(std::string("clip") + GetParam()));
  ASSERT_EQ(play.added, S_OK);
  ASSERT_TRUE(SUCCEEDED(play.rendered));
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  play.control->Stop();
  EXPECT_EQ(play.callback->Calls(), kFrames);
  const std::vector<double> times = play.callback->Times();
  // Sample times are in seconds from the start of the stream: frame 9 is due at 9 / 25 = 0.36 s,
  // give or take 1 ms.
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], double(i) / kFps, 1e-3) << i;
  // The last frame shown is number 9: blue.
  EXPECT_EQ(ColourOf(play.CurrentFrame(), 3), (kFrames - 1) % 3);
}

INSTANTIATE_TEST_SUITE_P(Containers, FileContainerTest,
                         ::testing::Values(".avi", ".mp4", ".mov", ".mkv", ".mpg", ".mpeg"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_F(FileSourceTest, DeclaresItsFrameTimeAndOffersBottomUpRgb) {
  TPlayback play(Clip("clip.avi"));
  ASSERT_EQ(play.added, S_OK);
  AM_MEDIA_TYPE connected;
  // The constructor has already connected the pins, so the agreed type can be read without running
  // the graph.
  ASSERT_EQ(play.grabber->GetConnectedMediaType(&connected), S_OK);
  const VIDEOINFOHEADER* info = VideoInfoOf(connected);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->AvgTimePerFrame, kInterval);
  EXPECT_EQ(info->bmiHeader.biWidth, kWidth);
  EXPECT_EQ(info->bmiHeader.biHeight, kHeight);  // positive: bottom-up
  // The structure is on the stack, so only the format block it points to is freed; DeleteMediaType
  // would try to free the structure too.
  FreeMediaType(connected);
}

TEST_F(FileSourceTest, FramesFollowTheirTimeStampsOnTheGraphClock) {
  TPlayback play(Clip("clip.avi"), true);
  // Taken before Run, so the time to start up is included. That can only lengthen the measurement,
  // which does no harm to a lower bound.
  const auto start = std::chrono::steady_clock::now();
  play.control->Run();
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  // Read before Stop, so that the time spent stopping does not help a clip that finished too soon.
  // The bound is 0.9 * 9 / 25 = 0.324 s, where the last frame is due at 0.36 s.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  play.control->Stop();
  EXPECT_EQ(play.callback->Calls(), kFrames);
  // The last frame is due 9 intervals after the first (only a lower bound:
  // a loaded machine may be late, never early).
  EXPECT_GE(seconds, 0.9 * (kFrames - 1) / kFps);
}

TEST_F(FileSourceTest, DurationAndPositionInMediaTimeAndFrames) {
  TPlayback play(Clip("clip.mkv"));
  // The position starts at -1 so that a call that writes nothing cannot pass for position 0.
  LONGLONG duration = 0, position = -1;
  GUID format = GUID_NULL;
  EXPECT_EQ(play.seeking->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  EXPECT_EQ(play.seeking->GetDuration(&duration), S_OK);
  // Ten frames of 400,000 units make 4,000,000. One frame of tolerance is allowed in media time,
  // while the count in frames further down has to be exact.
  EXPECT_NEAR(double(duration), double(kFrames * kInterval), double(kInterval));
  EXPECT_EQ(play.seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(play.seeking->IsFormatSupported(&TIME_FORMAT_BYTE), S_FALSE);
  EXPECT_EQ(play.seeking->SetTimeFormat(&TIME_FORMAT_FIELD), E_INVALIDARG);
  // From here on the same calls answer in frames, because the time format belongs to the seeking
  // interface and not to a single call.
  ASSERT_EQ(play.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(play.seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, kFrames);
  EXPECT_EQ(play.seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, 0);
  play.control->Run();
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  EXPECT_EQ(play.seeking->GetCurrentPosition(&position), S_OK);
  EXPECT_EQ(position, kFrames - 1);  // the last frame shown
}

// One seek and its expected result: target is in the units of format, while frame is always a
// frame number counted from 0.
struct TSeek {
  const char* name;
  GUID format;
  LONGLONG target;
  int frame;  // the frame shown after the seek
};

class FileSeekTest : public FileSourceTest, public ::testing::WithParamInterface<TSeek> {};

TEST_P(FileSeekTest, APausedGraphShowsTheFrameAtTheNewPositionAndPlaysOnFromThere) {
  const TSeek seek = GetParam();
  TPlayback play(Clip("clip.avi"));
  // Has to come before SetPositions, which reads its target in the format then in force.
  ASSERT_EQ(play.seeking->SetTimeFormat(&seek.format), S_OK);
  ASSERT_TRUE(SUCCEEDED(play.control->Pause()));
  // A paused graph gets one frame as far as the renderer, which holds it, so the count stops at
  // exactly 1 until something seeks or runs.
  ASSERT_TRUE(WaitFor([&] { return play.callback->Calls() == 1; }));  // the first frame, paused
  EXPECT_EQ(ColourOf(play.CurrentFrame(), 3), 0);
  // A copy, because SetPositions takes a pointer to a value it may change and seek is const.
  LONGLONG target = seek.target;
  // Only the current position moves; the stop position is left alone, so playback still runs to
  // the end of the file.
  ASSERT_EQ(play.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning), S_OK);
  // The seek throws away the held frame and brings one from the new position, which makes the
  // second call.
  ASSERT_TRUE(WaitFor([&] { return play.callback->Calls() == 2; }));
  EXPECT_EQ(ColourOf(play.CurrentFrame(), 3), seek.frame % 3);
  LONGLONG position = -1;
  // Switched only after the seek, so that the cases that seek by time are also checked by frame
  // number.
  ASSERT_EQ(play.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  play.seeking->GetCurrentPosition(&position);
  EXPECT_EQ(position, seek.frame);
  play.control->Run();
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  // From the frame shown on: its followers, stamped from the new position.
  EXPECT_EQ(play.callback->Calls(), 2 + (kFrames - 1 - seek.frame));
  // times[0] belongs to the frame shown before the seek, times[1] to the frame the seek brought,
  // and times[2] to its follower.
  const std::vector<double> times = play.callback->Times();
  ASSERT_GE(times.size(), 2u);
  // The frame shown is stamped 0 even when the target lies inside it: in BetweenFrames it began 10
  // ms before the target and still does not get a negative time.
  EXPECT_NEAR(times[1], 0.0, 1e-3);
  // A seek to the last frame has no followers, so PastTheEnd ends with two times.
  if (times.size() > 2) {
    const double target = seek.format == TIME_FORMAT_FRAME ? double(seek.target) / kFps
                                                           : double(seek.target) / 1e7;
    // Later frames are stamped relative to the target, not to the frame shown. In BetweenFrames
    // the target is 1,700,000 units or 0.17 s, and frame 5 is due at 0.20 s, so its stamp is 0.03.
    // In ByFrame it is 7 / 25 - 6 / 25 = 0.04.
    EXPECT_NEAR(times[2], double(seek.frame + 1) / kFps - target, 1e-3);
  }
}

// BetweenFrames aims a quarter of the way into frame 4 and has to show the frame that covers that
// moment, not the next one. PastTheEnd is held at the last frame, number 9.
INSTANTIATE_TEST_SUITE_P(
    Positions, FileSeekTest,
    ::testing::Values(TSeek{"ByFrame", TIME_FORMAT_FRAME, 6, 6},
                      TSeek{"ByTime", TIME_FORMAT_MEDIA_TIME, 5 * kInterval, 5},
                      TSeek{"BetweenFrames", TIME_FORMAT_MEDIA_TIME, 4 * kInterval + kInterval / 4, 4},
                      TSeek{"PastTheEnd", TIME_FORMAT_FRAME, 1000, kFrames - 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A paused graph stepped one frame at a time shows each frame once, in
// order; a step back and a step onto the frame shown work as any seek.
TEST_F(FileSourceTest, APausedGraphStepsThroughEveryFrameInOrder) {
  TPlayback play(Clip("clip.avi"));
  ASSERT_EQ(play.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_TRUE(SUCCEEDED(play.control->Pause()));
  ASSERT_TRUE(WaitFor([&] { return play.callback->Calls() == 1; }));
  // The number of callback calls expected so far; the frame that came with the pause is the first.
  int shown = 1;
  // Every step has to bring exactly one frame, even a step onto the frame already shown. Waiting
  // for the count before the next seek matters, because a seek that came sooner could throw away a
  // frame not yet delivered. An ASSERT in here leaves only the lambda, not the test.
  const auto stepTo = [&](LONGLONG frame) {
    LONGLONG target = frame, position = -1;
    ASSERT_EQ(play.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning), S_OK);
    ++shown;
    ASSERT_TRUE(WaitFor([&] { return play.callback->Calls() == shown; })) << "frame " << frame;
    EXPECT_EQ(ColourOf(play.CurrentFrame(), 3), frame % 3) << "frame " << frame;
    play.seeking->GetCurrentPosition(&position);
    EXPECT_EQ(position, frame);
  };
  // Nine steps after the paused frame make 10 calls, and the three single steps below bring the
  // total to kFrames + 3 = 13.
  for (LONGLONG frame = 1; frame < kFrames; ++frame) stepTo(frame);
  stepTo(4);
  stepTo(4);
  stepTo(5);
  EXPECT_EQ(play.callback->Calls(), kFrames + 3);
}

TEST_F(FileSourceTest, SeekingWhileRunningGoesOnFromTheNewPosition) {
  // At 25 fps on the clock, 200 frames take 8 s, so the graph is still in the middle of the clip
  // when the seek comes. Without the clock it might already have finished.
  TPlayback play(Clip("clip.avi", 200), true);
  play.seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
  play.control->Run();
  // Makes sure that samples are flowing, so that the seek meets a running stream and not one still
  // starting.
  ASSERT_TRUE(WaitFor([&] { return play.callback->Calls() >= 2; }));
  LONGLONG target = 195;
  // The 0 is AM_SEEKING_NoPositioning: the stop position stays at the end of the file.
  ASSERT_EQ(play.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);  // 5 frames later, not 200
  LONGLONG position = 0;
  play.seeking->GetCurrentPosition(&position);
  EXPECT_EQ(position, 199);
  play.control->Stop();
}

TEST_F(FileSourceTest, StopInterruptsPlaybackAndKeepsThePosition) {
  TPlayback play(Clip("clip.avi", 200), true);
  play.seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
  play.control->Run();
  ASSERT_TRUE(WaitFor([&] { return play.callback->Calls() >= 3; }));
  play.control->Stop();
  // Read after Stop has returned, so a frame that was on its way during the call is still counted.
  const int calls = play.callback->Calls();
  LONGLONG position = 0;
  play.seeking->GetCurrentPosition(&position);
  // The third call carried frame 2, so the position kept after Stop cannot lie before it.
  EXPECT_GE(position, 2);
  EXPECT_LT(position, 200);
  // Long enough for two more frames at 40 ms each, had the source gone on.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(play.callback->Calls(), calls);  // nothing after Stop
  // A stream cut short by Stop must not report completion; 0.0 only looks for an event already
  // waiting.
  EXPECT_EQ(play.NextEvent(0.0), 0);
}

TEST_F(FileSourceTest, AFileWithoutSoundHasOnlyItsVideoPin) {
  TPlayback play(Clip("clip.avi"));
  TComPtr<IPin> video, audio;
  EXPECT_EQ(play.source->FindPin("Video", video.Put()), S_OK);
  EXPECT_EQ(play.source->FindPin("Audio", audio.Put()), VFW_E_NOT_FOUND);
}

// Keeps every frame it is handed, with the colour it showed then, as a
// receiver that holds frames instead of copying them would.
class TKeepingCallback final : public TComObject<ISampleGrabberCB> {
public:
  HRESULT SampleCB(double, IMediaSample* sample) override {
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // The bytes are copied for ColourOf, while the sample itself is what gets kept; its memory is
    // read again later.
    const std::vector<BYTE> bytes(data, data + sample->GetActualDataLength());
    std::lock_guard lock(lock_);
    // The reference held here keeps the sample from going back to its allocator for reuse.
    kept_.emplace_back(TComPtr<IMediaSample>(sample), ColourOf(bytes, 3));
    return S_OK;
  }
  HRESULT BufferCB(double, BYTE*, LONG) override { return S_OK; }
  // Each kept frame's colour when it came and now.
  std::vector<std::pair<int, int>> Colours() {
    // Reads the memory of each kept sample again. A buffer that has since been filled with a frame
    // of another colour gives a pair whose halves differ.
    std::lock_guard lock(lock_);
    std::vector<std::pair<int, int>> colours;
    for (const auto& [sample, then] : kept_) {
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      colours.emplace_back(then, ColourOf(std::vector<BYTE>(data, data + sample->GetActualDataLength()), 3));
    }
    return colours;
  }

private:
  std::mutex lock_;
  std::vector<std::pair<TComPtr<IMediaSample>, int>> kept_;
};

// The source's frames may be kept by a receiver instead of copied: a kept
// frame is never written over by the frames after it.
TEST_F(FileSourceTest, FramesKeptDownstreamAreNeverWrittenOver) {
  TPlayback play(Clip("clip.avi"));
  const auto keeper = MakeCom<TKeepingCallback>();
  // The 0 selects SampleCB, which hands over the sample itself and not just its bytes. This
  // replaces the callback TPlayback set, and has to happen before Run or the first frames would go
  // to the other one.
  play.grabber->SetCallback(keeper.Get(), 0);
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  play.control->Stop();
  const std::vector<std::pair<int, int>> colours = keeper->Colours();
  ASSERT_EQ(colours.size(), std::size_t(kFrames));
  // A wrong first value means that a frame came out of order or in the wrong colour; a wrong
  // second value alone means that it changed after delivery.
  for (std::size_t i = 0; i < colours.size(); ++i) {
    EXPECT_EQ(colours[i].first, int(i % 3)) << "frame " << i;
    EXPECT_EQ(colours[i].second, int(i % 3)) << "frame " << i << " was written over";
  }
}

// Collects the sound a grabber on the audio pin hands on.
class TSoundCallback final : public TComObject<ISampleGrabberCB> {
public:
  HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
  HRESULT BufferCB(double time, BYTE* buffer, LONG length) override {
    std::lock_guard lock(lock_);
    starts_.push_back(time);
    // The sound is taken as 16-bit PCM, so length bytes hold length / 2 samples. Blocks are
    // appended in the order of their arrival, and runs add up until the callback goes away.
    const auto* samples = reinterpret_cast<const std::int16_t*>(buffer);
    samples_.insert(samples_.end(), samples, samples + length / 2);
    return S_OK;
  }
  std::vector<std::int16_t> Samples() {
    std::lock_guard lock(lock_);
    return samples_;
  }
  std::vector<double> Starts() {
    std::lock_guard lock(lock_);
    return starts_;
  }

private:
  std::mutex lock_;
  std::vector<double> starts_;
  std::vector<std::int16_t> samples_;
};

// Counts the sign changes between neighbouring samples, with zero taken as positive; fewer than
// two samples give 0. A pure tone changes sign twice per period, so the count measures its pitch
// without comparing samples that a codec may have altered.
int ZeroCrossings(const std::vector<std::int16_t>& samples) {
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0) != (samples[i] < 0);
  return crossings;
}

// A file with a 2-second 440 Hz tone: connected, its audio pin hands on
// every sample, timed from the start without gaps, and the graph completes
// once, after both streams; from a seek, the sound starts there.
TEST_F(FileSourceTest, TheAudioPinCarriesTheFilesSound) {
  constexpr int kRate = 8000, kSeconds = 2;
  const std::string path = (folder_.Path() / "tone.avi").string();
  ASSERT_TRUE(testing::WriteColourCycleVideoWithTone(path, kWidth, kHeight, kFps * kSeconds, kFps, kRate, 440));
  // TPlayback renders only the video; the sound branch is added by hand below, before the graph
  // first runs.
  TPlayback play(path);
  ASSERT_TRUE(SUCCEEDED(play.rendered));
  TComPtr<IPin> audio;
  ASSERT_EQ(play.source->FindPin("Audio", audio.Put()), S_OK);
  auto soundFilter = CreateInstance<IBaseFilter>(CLSID_SampleGrabber);
  auto soundEnd = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
  play.graph->AddFilter(soundFilter.Get(), "SoundGrabber");
  play.graph->AddFilter(soundEnd.Get(), "SoundRenderer");
  auto sound = MakeCom<TSoundCallback>();
  soundFilter.As<ISampleGrabber>()->SetCallback(sound.Get(), 1);
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  builder->SetFiltergraph(play.graph.Get());
  // Starts from the audio pin itself and not from the filter, whose video pin is already
  // connected.
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, audio.Get(), soundFilter.Get(), soundEnd.Get()), S_OK);
  AM_MEDIA_TYPE type;
  ASSERT_EQ(audio->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_PCM);
  FreeMediaType(type);

  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  // The graph reports EC_COMPLETE once all its renderers have finished. The short wait gives a
  // second, separate report the time to show up.
  EXPECT_EQ(play.NextEvent(0.3), 0) << "one completion for both streams";
  EXPECT_EQ(play.callback->Calls(), kFps * kSeconds);
  const std::vector<std::int16_t> samples = sound->Samples();
  EXPECT_EQ(samples.size(), std::size_t(kRate * kSeconds));
  // Two crossings per period: 2 * 440 * 2 = 1760. The tolerance of 4 covers the edges of the tone.
  EXPECT_NEAR(ZeroCrossings(samples), 2 * 440 * kSeconds, 4);
  const std::vector<double> starts = sound->Starts();
  ASSERT_FALSE(starts.empty());
  EXPECT_NEAR(starts.front(), 0.0, 1e-6);
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GT(starts[i], starts[i - 1]);
  play.control->Stop();

  // The time format was not changed, so this is media time: 10,000,000 units of 100 ns make one
  // second. The graph is stopped, and the next Run starts from there.
  LONGLONG second = 10'000'000;
  ASSERT_EQ(play.seeking->SetPositions(&second, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  // The callback keeps the samples of the first run, so their number is taken off the total below.
  const std::size_t before = sound->Samples().size();
  ASSERT_TRUE(SUCCEEDED(play.control->Run()));
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  play.control->Stop();
  const std::size_t replayed = sound->Samples().size() - before;
  // One second is left, 8000 samples. Sound restarts at a block boundary and not at an exact
  // sample, hence the tolerance of 8000 / 25 = 320 samples, the length of one video frame.
  EXPECT_NEAR(double(replayed), kRate * (kSeconds - 1), kRate / kFps) << "the second half, from the block at 1 s";
}

// The chain an MPEG file is rendered through: demultiplexer, decoder and the
// wrapped colour converter between the source and the grabber.
TEST_F(FileSourceTest, AnMpegFilePlaysThroughTheMpegChain) {
  TPlayback play(Clip("clip.mpg"));
  ASSERT_EQ(play.added, S_OK);
  // Taken apart again: the chain replaces the direct route.
  play.graph->RemoveFilter(play.grabberFilter.Get());
  // The same grabber goes back in with its RGB24 type, buffering and callback, so Calls and
  // CurrentFrame still serve the new chain.
  play.graph->AddFilter(play.grabberFilter.Get(), "SampleGrabber");
  auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
  builder->SetFiltergraph(play.graph.Get());
  auto demultiplexer = CreateInstance<IBaseFilter>(CLSID_MPEG2Demultiplexer);
  auto decoder = CreateInstance<IBaseFilter>(CLSID_CMPEG2VidDecoderDS);
  auto wrapper = CreateInstance<IBaseFilter>(CLSID_DMOWrapperFilter);
  ASSERT_TRUE(demultiplexer && decoder && wrapper);
  // A class that is not a colour converter or other media object is refused, and the refusal
  // leaves the wrapper free to be initialised properly afterwards.
  EXPECT_EQ(wrapper.As<IDMOWrapperFilter>()->Init(CLSID_SampleGrabber, DMOCATEGORY_VIDEO_EFFECT),
            REGDB_E_CLASSNOTREG);
  // The wrapper gets its pins from the object it wraps, so this has to come before the wrapper is
  // connected to anything.
  ASSERT_EQ(wrapper.As<IDMOWrapperFilter>()->Init(CLSID_CColorConvertDMO, DMOCATEGORY_VIDEO_EFFECT), S_OK);
  play.graph->AddFilter(demultiplexer.Get(), "MPEG-2 Demultiplexer");
  play.graph->AddFilter(decoder.Get(), "MPEG-2 Decoder");
  play.graph->AddFilter(wrapper.Get(), "Color Converter DMO");
  // Each call makes one link and the next call starts from the filter just reached, so the order
  // runs downstream from the source. A filter further down has no type to offer until its own
  // input is connected.
  ASSERT_TRUE(SUCCEEDED(builder->RenderStream(nullptr, nullptr, play.source.Get(), nullptr, demultiplexer.Get())));
  // The type picks the demultiplexer's video output.
  ASSERT_TRUE(SUCCEEDED(builder->RenderStream(nullptr, &MEDIATYPE_Video, demultiplexer.Get(), nullptr, decoder.Get())));
  ASSERT_TRUE(SUCCEEDED(builder->RenderStream(nullptr, nullptr, decoder.Get(), nullptr, wrapper.Get())));
  ASSERT_TRUE(SUCCEEDED(builder->RenderStream(nullptr, nullptr, wrapper.Get(), nullptr, play.grabberFilter.Get())));
  ASSERT_TRUE(SUCCEEDED(builder->RenderStream(nullptr, nullptr, play.grabberFilter.Get(), nullptr, play.renderer.Get())));
  play.control->Run();
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  play.control->Stop();
  EXPECT_EQ(play.callback->Calls(), kFrames);
  // Nine steps through three colours: 9 % 3 = 0, which is red in ColourOf.
  EXPECT_EQ(ColourOf(play.CurrentFrame(), 3), (kFrames - 1) % 3);
}

// ---- Broken files ----------------------------------------------------------

enum class TBreak { Missing, Empty, RandomBytes, Truncated, Scrambled, Folder, TextAsVideo };

struct TBrokenFile {
  const char* name;
  TBreak kind;
};

class BrokenFileTest : public FileSourceTest, public ::testing::WithParamInterface<TBrokenFile> {
protected:
  // Makes the broken file and returns its path. Missing names a file that is not written, and
  // Folder returns the directory itself, so those two put no file in place.
  std::string Make(TBreak kind) {
    const std::filesystem::path path = folder_.Path() / "broken.avi";
    switch (kind) {
      case TBreak::Missing: return (folder_.Path() / "missing.avi").string();
      case TBreak::Empty: return folder_.Write("broken.avi", "").string();
      case TBreak::Folder: return folder_.Path().string();
      case TBreak::TextAsVideo: return folder_.Write("notes.mp4", "This is no video at all.\n").string();
      case TBreak::RandomBytes: {
        std::string bytes(64 * 1024, '\0');
        std::uint32_t state = 12345;
        // A simple generator with a fixed start, so every run tests the same bytes. The top byte
        // is taken because the low bits of such a generator repeat after a short cycle.
        for (char& byte : bytes) byte = char((state = state * 1664525u + 1013904223u) >> 24);
        return folder_.Write("broken.avi", bytes).string();
      }
      case TBreak::Truncated:
      case TBreak::Scrambled: {
        Clip("whole.avi", 30);
        std::ifstream in(folder_.Path() / "whole.avi", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Truncated halves the length; Scrambled keeps it and alters every seventh byte from
        // offset 4096 on, where the xor with a non-zero value changes each byte it touches.
        if (kind == TBreak::Truncated) {
          bytes.resize(bytes.size() / 2);  // the header still declares 30 frames
        } else {
          // Past the headers, every frame's data turns to rubbish.
          for (std::size_t i = 4096; i < bytes.size(); i += 7) bytes[i] = char(bytes[i] ^ 0x5A);
        }
        return folder_.Write("broken.avi", bytes).string();
      }
    }
    // Each kind returns inside the switch; this only gives the function a value after it.
    return path.string();
  }
};

TEST_P(BrokenFileTest, FailsToOpenOrEndsCleanly) {
  TPlayback play(Make(GetParam().kind));
  // Refusing the file is a good outcome as long as no source filter is handed out. A file that is
  // accepted has to render and then come to an end by itself.
  if (FAILED(play.added)) {
    EXPECT_FALSE(play.source);
    return;
  }
  ASSERT_TRUE(SUCCEEDED(play.rendered));
  play.control->Run();
  const LONG end = play.NextEvent();
  // Either ending will do, since the damage decides whether the stream just runs out or breaks
  // off. NextEvent gives 0 after ten seconds, so a graph that never ends fails here.
  EXPECT_TRUE(end == EC_COMPLETE || end == EC_ERRORABORT) << end;
  play.control->Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFileTest,
    ::testing::Values(TBrokenFile{"Missing", TBreak::Missing}, TBrokenFile{"Empty", TBreak::Empty},
                      TBrokenFile{"RandomBytes", TBreak::RandomBytes},
                      TBrokenFile{"Truncated", TBreak::Truncated},
                      TBrokenFile{"Scrambled", TBreak::Scrambled}, TBrokenFile{"Folder", TBreak::Folder},
                      TBrokenFile{"TextAsVideo", TBreak::TextAsVideo}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSourceTest, FilesThatCannotBeReadAtAllFailWithTheirReason) {
  TPlayback missing((folder_.Path() / "missing.avi").string());
  EXPECT_EQ(missing.added, HRESULT_FILE_NOT_FOUND);
  TPlayback empty(folder_.Write("empty.avi", "").string());
  EXPECT_EQ(empty.added, VFW_E_INVALID_FILE_FORMAT);
  TPlayback text(folder_.Write("notes.mp4", "This is no video at all.\n").string());
  // Only failure is asked for, because which error a text file gets depends on what the probing
  // makes of it.
  EXPECT_TRUE(FAILED(text.added));
}

TEST_F(FileSourceTest, ATruncatedFilePlaysTheFramesItHolds) {
  Clip("whole.avi", 30);
  std::ifstream in(folder_.Path() / "whole.avi", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Unlike in BrokenFileTest, opening has to succeed here and the end has to be EC_COMPLETE: a
  // file that stops early counts as a shorter clip, with more than 0 and fewer than 30 frames.
  bytes.resize(bytes.size() * 3 / 4);  // past the headers, into the frames
  TPlayback play(folder_.Write("cut.avi", bytes).string());
  ASSERT_EQ(play.added, S_OK);
  play.control->Run();
  EXPECT_EQ(play.NextEvent(), EC_COMPLETE);
  play.control->Stop();
  EXPECT_GT(play.callback->Calls(), 0);
  EXPECT_LT(play.callback->Calls(), 30);
}

// Files whose headers lie. The AVI stream header's start field and the
// frames' sizes are rewritten in a clip of our own.
class LyingFileTest : public FileSourceTest {
protected:
  // Writes a new whole clip, lets change alter its bytes in memory and saves the result under
  // name. Each call starts from an undamaged clip, so changes do not add up.
  std::string Rewritten(const std::string& name, const std::function<void(std::string&)>& change) {
    Clip("whole.avi");
    std::ifstream in(folder_.Path() / "whole.avi", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    change(bytes);
    return folder_.Write(name, bytes).string();
  }
  static void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    // Lowest byte first, as AVI files store their numbers: 0xffff becomes FF FF 00 00. The four
    // bytes from at on have to lie inside the string.
    for (int i = 0; i < 4; ++i) bytes[at + std::size_t(i)] = char(value >> (8 * i));
  }
};

// Stepped frame by frame, as kxtrack steps through a file, a stream whose
// header says it starts at frame 0xffff used to go on for ever.
TEST_F(LyingFileTest, AFileClaimingALateStartEndsAtItsLastFrame) {
  TPlayback play(Rewritten("late.avi", [](std::string& bytes) {
    const std::size_t header = bytes.find("strh");
    // Without the tag the offsets below would be counted from npos. The ASSERT leaves only the
    // lambda, so the test itself goes on with the unchanged clip.
    ASSERT_NE(header, std::string::npos);
    // The tag and the chunk size take 8 bytes, and the fields ahead of the start take another 28.
    Put32(bytes, header + 8 + 28, 0xffff);  // dwStart, after type, handler, flags, ..., scale and rate
  }));
  ASSERT_EQ(play.added, S_OK);
  ASSERT_EQ(play.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_TRUE(SUCCEEDED(play.control->Pause()));
  LONGLONG position = -1;
  // Runs to step 14, five past the last frame, number 9. Seeks past the end still succeed, but the
  // position has to stop at 9, which is what lets a caller that steps frame by frame see that the
  // file is over.
  for (LONGLONG frame = 1; frame < kFrames + 5; ++frame) {
    LONGLONG target = frame;
    ASSERT_EQ(play.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    play.seeking->GetCurrentPosition(&position);
    EXPECT_LE(position, kFrames - 1) << "step to frame " << frame;
  }
  EXPECT_EQ(position, kFrames - 1);
  play.control->Stop();
}

TEST_F(LyingFileTest, FramesLargerThanEveryCameraMayMakeAreRefused) {
  // The second size has only 2,000,000 pixels, fewer than a 1920 x 1080 picture, so it is the
  // length of a side that has to be noticed and not just the area.
  for (const auto& [width, height] : {std::pair{16000, 16000}, std::pair{20000, 100}}) {
    TPlayback play(Rewritten("huge.avi", [&](std::string& bytes) {
      // Every JPEG frame's start-of-frame header, and the stream's format.
      for (std::size_t at = bytes.find("\xFF\xC0"); at != std::string::npos; at = bytes.find("\xFF\xC0", at + 2)) {
        // Behind the two marker bytes come a 2-byte length and a 1-byte precision, so the height
        // starts at 5 and the width at 7, high byte first: 16000 is 0x3E80, stored as 3E 80.
        bytes[at + 5] = char(height >> 8), bytes[at + 6] = char(height), bytes[at + 7] = char(width >> 8),
        bytes[at + 8] = char(width);
      }
      const std::size_t format = bytes.find("strf");
      // The tag, the chunk size and the header's own size field take 12 bytes, then come width and
      // height, low byte first. Frames and format tell the same lie, so the file does not
      // contradict itself.
      Put32(bytes, format + 12, std::uint32_t(width));
      Put32(bytes, format + 16, std::uint32_t(height));
    }));
    EXPECT_EQ(play.added, VFW_E_UNSUPPORTED_STREAM) << width << "x" << height;
  }
}

}  // namespace
}  // namespace rastova::dshow
