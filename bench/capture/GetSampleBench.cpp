// GetSample: copying the grabber's latest 1920 x 1080 frame into a bitmap,
// against a memcpy of the same frame bytes measured in the same run.
//
// Rows:
//   BaseMemcpy/24, BaseMemcpy/32  memcpy of a bottom-up RGB24 (RGB32) frame;
//   OursGetSample/24  an RGB24 camera and grabber: the grabber writes into
//                     the bitmap;
//   OursGetSample/32  an RGB32 camera and grabber: the fourth bytes dropped
//                     row by row straight out of the grabber's buffer;
//   OursGetSample/0   a YUY2 camera and the default grabber type (RGB32):
//                     the converter hands over 24-bit frames, which the
//                     grabber keeps without a copy and writes into the
//                     bitmap, the road of a real camera.
// Each GetSample row also counts heap allocations and bitmap rebuilds per
// call once the sizes are stable (both must be 0). The graph is stopped
// while the rows run, so the grabber's frame stays put and no streaming
// thread competes for the cores.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/RatioReporter.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/capture/kxDS.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/AllocationCounter.h"

namespace rastova {
namespace {

using namespace rastova::com;
using namespace rastova::dshow;

constexpr int kWidth = 1920, kHeight = 1080;
const char* const kCameraName = "Rastova GetSample Bench Camera";

std::size_t FrameBytes(int bitsPerPixel) { return std::size_t(DibStride(kWidth, bitsPerPixel)) * kHeight; }

void BaseMemcpy(benchmark::State& state) {
  const std::size_t bytes = FrameBytes(int(state.range(0)));
  std::vector<std::uint8_t> source(bytes, 0x5A), target(bytes, 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// An engine connected to a 1920 x 1080 scene camera with a grabber of the
// given depth (0: a YUY2 camera, the default grabber type), stopped after
// the grabber holds a frame.
bool ConnectWithAFrame(TKXDirectShow& engine, int bitsPerPixel) {
  const auto& names = engine.VideoInputs();
  const auto found = std::find(names.begin(), names.end(), kCameraName);
  if (found == names.end()) return false;
  const char* format = bitsPerPixel == 24 ? "RGB24" : bitsPerPixel == 32 ? "RGB32" : "YUY2";
  engine.SetVideoInput(std::int32_t(found - names.begin()), 0, kWidth, kHeight, format, 0);
  engine.SetEnableSampleGrabber(true);
  engine.SetSampleGrabberSubtype(bitsPerPixel == 24 ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_RGB32);
  engine.Connect();
  if (engine.Run() != kxcrRunning) return false;
  const auto frames = engine.VideoInputFilter().As<IAMDroppedFrames>();
  LONG delivered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((frames->GetNumNotDropped(&delivered) != S_OK || delivered < 1) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  engine.Stop();
  return delivered >= 1;
}

void OursGetSample(benchmark::State& state) {
  TKXDirectShow engine;
  if (!ConnectWithAFrame(engine, int(state.range(0)))) {
    state.SkipWithError("no frame from the camera");
    return;
  }
  TKXBitmap bitmap;
  engine.GetSample(&bitmap, false);  // sizes the bitmap and the frame buffer
  engine.GetSample(&bitmap, false);
  const std::uint8_t* pixels = bitmap.ScanLine(0);
  std::int64_t rebuilds = 0;
  const std::int64_t allocatedBefore = test::AllocationCount();
  for (auto _ : state) {
    engine.GetSample(&bitmap, false);
    benchmark::ClobberMemory();
    rebuilds += bitmap.ScanLine(0) != pixels;
  }
  const double calls = double(state.iterations());
  state.counters["allocs_per_call"] = double(test::AllocationCount() - allocatedBefore) / calls;
  state.counters["rebuilds"] = double(rebuilds);
  state.counters["in_memory"] = bitmap.Location() == kxMemory;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(FrameBytes(24)));
}

BENCHMARK(BaseMemcpy)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(OursGetSample)->Arg(24)->Arg(32)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  rastova::dshow::TVirtualCameraConfig camera;
  camera.friendlyName = rastova::kCameraName;
  rastova::dshow::TVirtualCapability capability;
  capability.subtype = rastova::com::MEDIASUBTYPE_RGB24;
  capability.minSize = capability.maxSize = capability.defaultSize = {rastova::kWidth, rastova::kHeight};
  capability.frameInterval = 1'000'000;  // 10 frames a second
  camera.capabilities = {capability};
  for (const auto& subtype : {rastova::com::MEDIASUBTYPE_RGB32, rastova::com::MEDIASUBTYPE_YUY2}) {
    capability.subtype = subtype;
    camera.capabilities.push_back(capability);
  }
  rastova::dshow::AddVirtualCamera(camera);
  const int result = rastova::bench::RunBenchmarks(argc, argv, [](const rastova::bench::TRatioReporter& reporter) {
    reporter.PrintRatios({{"OursGetSample/24", "BaseMemcpy/24", "24-bit", "<= 1.2"},
                          {"OursGetSample/32", "BaseMemcpy/32", "32-bit", "<= 2"},
                          {"OursGetSample/32", "BaseMemcpy/24", "32 vs 24", ""},
                          {"OursGetSample/0", "BaseMemcpy/24", "YUY2 cam", "<= 1.2"}});
    for (const std::string& name : reporter.RunsWith("allocs_per_call"))
      std::printf("%-34s %.3f allocations per call (goal 0)\n", name.c_str(), reporter.Counter(name, "allocs_per_call"));
  });
  rastova::dshow::ClearVirtualCameras();
  return result;
}
