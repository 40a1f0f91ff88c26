// Capture-path speed (the colour conversions have a program of their own,
// ConversionBench.cpp): the delay from a device handing over a frame to the sample
// grabber's BufferCB in the graph the capture engine builds, the file
// source against FFmpeg's own decode loop on the same file, and the CPU a
// recording takes per frame.
//
// The latency row reports the median over a few hundred frames.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/FfmpegFrameReader.h"
#include "platform/com/ComRuntime.h"
#include "platform/dshow/CaptureFilter_p.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/platform/dshow/TestVideo.h"

namespace rastova::dshow {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::vector<std::uint8_t> SceneFrame(const GUID& subtype, int width, int height) {
  std::vector<std::uint8_t> picture(std::size_t(width) * height * 3);
  RenderScene(width, height, 42, 4, picture.data());
  std::vector<std::uint8_t> frame(FrameBytes(subtype, width, height));
  FromBgr(picture.data(), width, height, subtype, frame.data());
  return frame;
}

// A device that hands over one prepared YUY2 frame at a steady rate and
// notes the moment of each hand-over.
class TStampingDevice final : public TVideoDevice {
public:
  static constexpr int kWidth = 640, kHeight = 480, kRate = 200, kFrames = 400;

  std::vector<TVideoCapability> Capabilities() override {
    TVideoCapability capability{CurrentFormat(), {}};
    capability.caps.guid = FORMAT_VideoInfo;
    capability.caps.MinOutputSize = capability.caps.MaxOutputSize = {kWidth, kHeight};
    capability.caps.MinFrameInterval = capability.caps.MaxFrameInterval = 10'000'000 / kRate;
    return {capability};
  }
  TMediaType CurrentFormat() override {
    return MakeVideoType(MEDIASUBTYPE_YUY2, kWidth, kHeight, 10'000'000 / kRate);
  }
  HRESULT SetFormat(const AM_MEDIA_TYPE&) override { return S_OK; }
  HRESULT Start() override { return S_OK; }
  void Stop() override {}

  TStreamEnd Stream(TFrameSink& sink, std::stop_token stop) override {
    const auto period = std::chrono::microseconds(1'000'000 / kRate);
    auto next = Clock::now();
    for (int index = 0; index < kFrames && !stop.stop_requested(); ++index) {
      std::this_thread::sleep_until(next);
      next += period;
      handedOver_[std::size_t(index)] = Clock::now();
      sink.DeliverFrame(frame_.data(), frame_.size(), REFERENCE_TIME(index) * (10'000'000 / kRate));
    }
    return TStreamEnd::Stopped;
  }

  Clock::time_point HandedOver(int index) const { return handedOver_[std::size_t(index)]; }

private:
  std::vector<std::uint8_t> frame_ = SceneFrame(MEDIASUBTYPE_YUY2, kWidth, kHeight);
  std::vector<Clock::time_point> handedOver_ = std::vector<Clock::time_point>(kFrames);
};

class TLatencyCallback final : public TComObject<ISampleGrabberCB> {
public:
  explicit TLatencyCallback(const TStampingDevice& device) : device_(device) {}
  HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
  HRESULT BufferCB(double time, BYTE*, LONG) override {
    const auto now = Clock::now();
    const int index = int(time * TStampingDevice::kRate + 0.5);
    std::lock_guard lock(lock_);
    latencies_.push_back(Milliseconds(now - device_.HandedOver(index)));
    return S_OK;
  }
  std::vector<double> Latencies() {
    std::lock_guard lock(lock_);
    return latencies_;
  }

private:
  const TStampingDevice& device_;
  std::mutex lock_;
  std::vector<double> latencies_;
};

// The engine's graph: capture filter, converter, sample grabber, null renderer.
void DeliveryLatency(benchmark::State& state) {
  std::vector<double> all;
  for (auto _ : state) {
    auto device = std::make_unique<TStampingDevice>();
    const TStampingDevice& stamps = *device;
    auto callback = MakeCom<TLatencyCallback>(stamps);
    auto capture = MakeCaptureFilter(std::move(device));
    auto graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    builder->SetFiltergraph(graph.Get());
    auto converter = CreateInstance<IBaseFilter>(CLSID_Colour);
    auto grabberFilter = CreateInstance<IBaseFilter>(CLSID_SampleGrabber);
    auto renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    graph->AddFilter(capture.Get(), "VideoCapture");
    graph->AddFilter(converter.Get(), "ColorConverter");
    graph->AddFilter(grabberFilter.Get(), "SampleGrabber");
    graph->AddFilter(renderer.Get(), "NullRenderer");
    auto grabber = grabberFilter.As<ISampleGrabber>();
    grabber->SetBufferSamples(1);
    AM_MEDIA_TYPE wanted;
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = MEDIASUBTYPE_RGB24;
    grabber->SetMediaType(&wanted);
    grabber->SetCallback(callback.Get(), 1);
    if (FAILED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, capture.Get(),
                                     grabberFilter.Get(), renderer.Get()))) {
      state.SkipWithError("graph did not connect");
      return;
    }
    auto control = graph.As<IMediaControl>();
    control->Run();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (callback->Latencies().size() < std::size_t(TStampingDevice::kFrames) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    control->Stop();
    const auto latencies = callback->Latencies();
    all.insert(all.end(), latencies.begin(), latencies.end());
  }
  if (all.empty()) return;
  std::sort(all.begin(), all.end());
  state.counters["median_ms"] = all[all.size() / 2];
  state.counters["p95_ms"] = all[all.size() * 95 / 100];
  state.counters["frames"] = double(all.size());
}
BENCHMARK(DeliveryLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A clip of solid frames at the row's size in MPEG-4 part 2, written once.
std::string BenchClip(int width, int height) {
  const std::string path = "/tmp/rastova-bench-" + std::to_string(width) + "x" +
                           std::to_string(height) + "-" + std::to_string(getpid()) + ".mp4";
  if (!testing::WriteColourCycleVideo(path, width, height, 120, 30)) return {};
  return path;
}

// FFmpeg's own loop: read, decode on the threads the file source asks for,
// convert each frame to BGR24 with swscale's fastest same-size mode; frames
// per second.
double FfmpegDecodeLoop(const std::string& path, int& frames) {
  const auto start = Clock::now();
  frames = 0;
  bench::TFfmpegFrameReader reader(path, bench::TFfmpegFrameReader::kSourceThreads);
  while (reader.Next()) ++frames;
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

// The file source with no clock into a null renderer, RGB24 frames.
double FileSourcePlayback(const std::string& path, int& frames) {
  const auto start = Clock::now();
  auto graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
  TComPtr<IBaseFilter> source;
  frames = 0;
  if (FAILED(graph->AddSourceFilter(path.c_str(), "FileFilter", source.Put()))) return 0;
  auto renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
  graph->AddFilter(renderer.Get(), "NullRenderer");
  TComPtr<IPin> out, in;
  source->FindPin("Video", out.Put());
  renderer->FindPin("In", in.Put());
  graph->Connect(out.Get(), in.Get());
  graph.As<IMediaFilter>()->SetSyncSource(nullptr);
  graph.As<IMediaControl>()->Run();
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  graph.As<IMediaEventEx>()->GetEvent(&code, &p1, &p2, 60'000);
  graph.As<IMediaControl>()->Stop();
  LONGLONG shown = 0;
  auto seeking = graph.As<IMediaSeeking>();
  seeking->SetTimeFormat(&TIME_FORMAT_FRAME);
  seeking->GetCurrentPosition(&shown);
  frames = int(shown) + 1;
  return frames / std::chrono::duration<double>(Clock::now() - start).count();
}

// Rows: VGA and full HD, as for the conversions.
void FileSourceAgainstFfmpeg(benchmark::State& state) {
  const std::string clip = BenchClip(int(state.range(0)), int(state.range(1)));
  if (clip.empty()) {
    state.SkipWithError("no clip");
    return;
  }
  int ffmpegFrames = 0, ourFrames = 0;
  FfmpegDecodeLoop(clip, ffmpegFrames);  // warm up the file cache and both paths
  FileSourcePlayback(clip, ourFrames);
  double ffmpegFps = 0, ourFps = 0;
  for (auto _ : state) {
    ffmpegFps += FfmpegDecodeLoop(clip, ffmpegFrames);
    ourFps += FileSourcePlayback(clip, ourFrames);
  }
  std::remove(clip.c_str());
  state.counters["ffmpeg_fps"] = ffmpegFps / double(state.iterations());
  state.counters["ours_fps"] = ourFps / double(state.iterations());
  state.counters["ratio"] = ourFps / ffmpegFps;
  state.counters["frames"] = ourFrames;
  state.counters["ffmpeg_frames"] = ffmpegFrames;
}
BENCHMARK(FileSourceAgainstFfmpeg)->Args({640, 480})->Args({1920, 1080})->Iterations(3)->Unit(benchmark::kMillisecond);

// A 640 x 480, 30 fps scene camera recorded to an AVI file for three
// seconds: CPU time per frame (camera, conversion, encoding and writing
// together) and the frames the camera had to drop.
void RecordingToAvi(benchmark::State& state) {
  TVirtualCameraConfig config;
  TVirtualCapability capability;
  capability.minSize = capability.maxSize = capability.defaultSize = {640, 480};
  config.capabilities.push_back(capability);
  const std::string file = "/tmp/rastova-bench-recording-" + std::to_string(getpid()) + ".avi";
  double cpuPerFrame = 0, dropped = 0, delivered = 0;
  for (auto _ : state) {
    auto camera = MakeCaptureFilter(OpenVirtualCamera(config));
    auto graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    auto builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    builder->SetFiltergraph(graph.Get());
    graph->AddFilter(camera.Get(), "VideoCapture");
    TComPtr<IBaseFilter> mux;
    auto converter = CreateInstance<IBaseFilter>(CLSID_Colour);
    graph->AddFilter(converter.Get(), "ColorConverter");
    if (FAILED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file.c_str(), mux.Put(), nullptr)) ||
        FAILED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(),
                                     converter.Get(), mux.Get()))) {
      state.SkipWithError("recording graph did not connect");
      return;
    }
    const double cpuBefore = CpuSeconds();
    graph.As<IMediaControl>()->Run();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    graph.As<IMediaControl>()->Stop();
    const double cpu = CpuSeconds() - cpuBefore;
    LONG sent = 0, lost = 0;
    camera.As<IAMDroppedFrames>()->GetNumNotDropped(&sent);
    camera.As<IAMDroppedFrames>()->GetNumDropped(&lost);
    cpuPerFrame = cpu * 1000.0 / std::max<LONG>(sent, 1);
    dropped = lost;
    delivered = sent;
  }
  std::remove(file.c_str());
  state.counters["cpu_ms_per_frame"] = cpuPerFrame;
  state.counters["frames"] = delivered;
  state.counters["dropped"] = dropped;
}
BENCHMARK(RecordingToAvi)->Iterations(1)->Unit(benchmark::kMillisecond);

// CPU time of one YUY2 scene frame (width, height, noise), measured on the
// camera's own streaming thread as fast as it can produce; the goal is at
// most 2 ms at 1920 x 1080 with noise 6.
class TCpuSink final : public TFrameSink {
public:
  void DeliverFrame(const std::uint8_t*, std::size_t, REFERENCE_TIME) override { ++frames; }
  void FramesDropped(std::uint32_t) override {}
  std::atomic<int> frames{0};
};

void SceneCameraFrame(benchmark::State& state) {
  TVirtualCameraConfig config;
  config.noise = int(state.range(2));
  TVirtualCapability capability;
  capability.minSize = capability.maxSize = capability.defaultSize = {LONG(state.range(0)), LONG(state.range(1))};
  capability.frameInterval = 10'000;  // as fast as it goes
  config.capabilities.push_back(capability);
  double msPerFrame = 0;
  for (auto _ : state) {
    auto device = OpenVirtualCamera(config);
    TCpuSink sink;
    device->Start();
    std::stop_source stop;
    double cpu = 0;
    std::thread streaming([&] {
      device->Stream(sink, stop.get_token());
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      cpu = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop.request_stop();
    streaming.join();
    device->Stop();
    msPerFrame = cpu * 1000.0 / std::max(sink.frames.load(), 1);
  }
  state.counters["cpu_ms_per_frame"] = msPerFrame;
}
BENCHMARK(SceneCameraFrame)
    ->ArgNames({"width", "height", "noise"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 6})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 6})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rastova::dshow

BENCHMARK_MAIN();
