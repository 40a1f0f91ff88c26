// Capture-path speed: the colour space conversions against libswscale on the
// same frames, and the delay from a device handing over a frame to the
// sample grabber's BufferCB in the graph the capture engine builds.
//
// Each conversion row reports our time, swscale's time measured in the same
// run, and their ratio (below 1: faster than swscale). The latency row
// reports the median over a few hundred frames.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/com/ComRuntime.h"
#include "platform/dshow/CaptureFilter_p.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VirtualCamera.h"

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

// swscale's conversion of the same frame into the same bottom-up bitmap
// (a negative stride from the last row).
class TSwscale {
public:
  TSwscale(const GUID& subtype, int width, int height) : width_(width), height_(height) {
    const AVPixelFormat in = subtype == MEDIASUBTYPE_NV12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUYV422;
    context_ = sws_getContext(width, height, in, width, height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr,
                              nullptr, nullptr);
    nv12_ = subtype == MEDIASUBTYPE_NV12;
  }
  ~TSwscale() { sws_freeContext(context_); }

  void Convert(const std::uint8_t* frame, std::uint8_t* bitmap) {
    const int stride = DibStride(width_, 24);
    const std::uint8_t* planes[4] = {frame, nullptr, nullptr, nullptr};
    int strides[4] = {width_ * 2, 0, 0, 0};
    if (nv12_) {
      planes[1] = frame + std::size_t(width_) * height_;
      strides[0] = width_;
      strides[1] = width_;
    }
    std::uint8_t* out[4] = {bitmap + std::size_t(height_ - 1) * stride, nullptr, nullptr, nullptr};
    int outStrides[4] = {-stride, 0, 0, 0};
    sws_scale(context_, planes, strides, 0, height_, out, outStrides);
  }

private:
  SwsContext* context_;
  int width_, height_;
  bool nv12_ = false;
};

template <class Work>
double AverageMs(Work&& work, int repeats) {
  const auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) work();
  return Milliseconds(Clock::now() - start) / repeats;
}

void ConvertToRgb24(benchmark::State& state, GUID subtype) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const std::vector<std::uint8_t> frame = SceneFrame(subtype, width, height);
  std::vector<std::uint8_t> ours(std::size_t(DibStride(width, 24)) * height);
  std::vector<std::uint8_t> theirs(ours.size());
  TSwscale swscale(subtype, width, height);
  auto convertOurs = [&] {
    ToBgr(subtype, frame.data(), frame.size(), width, height, false, ours.data(), 24);
    benchmark::DoNotOptimize(ours.data());
  };
  auto convertTheirs = [&] {
    swscale.Convert(frame.data(), theirs.data());
    benchmark::DoNotOptimize(theirs.data());
  };
  const int repeats = width > 1000 ? 20 : 100;
  AverageMs(convertOurs, 3);  // warm up both
  AverageMs(convertTheirs, 3);
  double swscaleMs = AverageMs(convertTheirs, repeats);
  const auto start = Clock::now();
  std::int64_t runs = 0;
  for (auto _ : state) {
    convertOurs();
    ++runs;
  }
  const double oursMs = Milliseconds(Clock::now() - start) / double(std::max<std::int64_t>(runs, 1));
  swscaleMs = (swscaleMs + AverageMs(convertTheirs, repeats)) / 2;  // before and after ours
  state.counters["ours_ms"] = oursMs;
  state.counters["swscale_ms"] = swscaleMs;
  state.counters["ratio"] = oursMs / swscaleMs;
}

// Frame rows: VGA is the usual webcam size, full HD the largest common one.
BENCHMARK_CAPTURE(ConvertToRgb24, YUY2, MEDIASUBTYPE_YUY2)
    ->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertToRgb24, NV12, MEDIASUBTYPE_NV12)
    ->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace rastova::dshow

BENCHMARK_MAIN();
