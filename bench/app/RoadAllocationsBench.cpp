// Heap allocations per frame on kxtrack's road once sizes are stable,
// piece by piece, with the tracker taken out: the stand-in plug-in passes
// every call to the real plug-in except tracking (see
// tests/support/StandInPlugIn.cpp), so what is counted is the road around
// the tracker.
//
// Rows (scene videos of 640 x 480 and 1920 x 1080, MPEG-4, the green
// square tracked from its first position; one iteration is one frame):
// - KXTrackRoad/<size>: kxtrack's own source (the file decoded ahead on the
//   engine's streaming thread into reused frames), the tracking step with
//   its outline, and the table line written to a file stream.
// Counters, per frame: "allocs" the whole process; "source" the tracking
// thread's part in taking the next frame; "stream" every other thread
// (decoding, conversion, the grabber's hand-off, FFmpeg's own threads);
// "step" the tracking step (plug-in images, conversion, outline); "table"
// the table line. Goal 0 everywhere. The clip restarts when it ends; the
// frames around a restart are not counted.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "SceneVideo.h"
#include "bench/support/RatioReporter.h"
#include "lib/tracking/KXTrackingStep.h"
#include "lib/vision/KXVision.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/AllocationCounter.h"
#include "tools/kxtrack/KXTrackSource.h"

namespace rastova {
namespace {

constexpr int kSquare = 1;  // the scene's green square
// Frames after a (re)start before counting: sizes and FFmpeg's pools settle.
constexpr int kWarmFrames = 8;

std::filesystem::path ClipFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("rastova-bench-road-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

std::string Clip(int width, int height, int frames) {
  const std::filesystem::path path =
      ClipFolder() / ("scene-" + std::to_string(width) + "x" + std::to_string(height) + ".avi");
  if (!std::filesystem::exists(path)) test::WriteSceneVideo(path.string(), width, height, frames);
  return path.string();
}

TKXVisionRect StartOfSquare(int width, int height) {
  const auto square = dshow::SceneGroundTruth(width, height, 0)[kSquare];
  const int w = int(square.width * 0.7), h = int(square.height * 0.7);
  return {int(square.centreX) - w / 2, int(square.centreY) - h / 2, w, h};
}

struct TCounts {
  std::int64_t all = 0, source = 0, step = 0, table = 0;
};

void KXTrackRoad(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const std::string clip = Clip(width, height, width > 1000 ? 120 : 300);
  KXVisionInitialize(KXV_STANDIN_PLUGIN, true);
  TKXTrackingStep step;
  step.SetKeepsRecord(false);
  std::ofstream table("/dev/null");
  const std::atomic<bool> stop{false};
  std::unique_ptr<kxtrack::TKXTrackSource> source;
  int framesSinceStart = 0;
  std::int64_t frames = 0, counted = 0;
  TCounts total;
  for (auto _ : state) {
    const std::int64_t all = test::AllocationCount(), mine = test::ThreadAllocationCount();
    if (!source) {
      state.PauseTiming();
      source = kxtrack::TKXTrackSource::OpenFile(clip);
      framesSinceStart = 0;
      state.ResumeTiming();
    }
    const kxtrack::TKXTrackFrameLease frame = source->Next(stop);
    const std::int64_t afterSource = test::ThreadAllocationCount();
    if (!frame) {
      state.PauseTiming();
      source.reset();
      state.ResumeTiming();
      continue;
    }
    if (framesSinceStart++ == 0) step.StartOn(frame->bitmap, StartOfSquare(width, height));
    const TKXTrackRow row = step.Track(frame->bitmap, frames++, frame->seconds);
    const std::int64_t afterStep = test::ThreadAllocationCount();
    WriteTrackTableLine(table, row);
    const std::int64_t afterTable = test::ThreadAllocationCount();
    if (framesSinceStart <= kWarmFrames) continue;
    ++counted;
    total.all += test::AllocationCount() - all;
    total.source += afterSource - mine;
    total.step += afterStep - afterSource;
    total.table += afterTable - afterStep;
  }
  source.reset();
  const double n = double(std::max<std::int64_t>(counted, 1));
  state.counters["allocs"] = double(total.all) / n;
  state.counters["source"] = double(total.source) / n;
  state.counters["stream"] = double(total.all - total.source - total.step - total.table) / n;
  state.counters["step"] = double(total.step) / n;
  state.counters["table"] = double(total.table) / n;
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(KXTrackRoad)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication application(argc, argv);
  const int result = rastova::bench::RunBenchmarks(argc, argv, [](const rastova::bench::TRatioReporter&) {});
  std::error_code ignored;
  std::filesystem::remove_all(rastova::ClipFolder(), ignored);
  return result;
}
