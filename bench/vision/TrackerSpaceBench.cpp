// The tracker's colour conversion (conversion kind 1 through the plug-in's
// interface) against OpenCV's cvtColor to HSV on the same random frame, at
// 640 x 480 and 1920 x 1080. Both give the same bytes; the plug-in's own
// vector code runs where the instruction-set level allows (RASTOVA_SIMD).
//
// Counters: ms/frame (processor time, all threads) and x_cvtColor (time
// over OpenCV's in the same run).

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/vision/VisionBench.h"
#include "lib/vision/KXVisionCalls.h"

namespace rastova::bench {
namespace {

constexpr int kFrames = 200;

cv::Mat RandomFrame(const benchmark::State& state) {
  cv::Mat frame(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC3);
  cv::randu(frame, 0, 256);
  return frame;
}

double& OpenCvMsPerFrame(int width) {
  static double ms[2] = {0, 0};
  return ms[width > 1000 ? 1 : 0];
}

template <typename Convert>
void RunConversion(benchmark::State& state, Convert convert, bool isOpenCv) {
  cv::Mat frame = RandomFrame(state);
  convert(frame);  // warm-up
  double seconds = 0;
  for (auto _ : state) {
    const double begin = ProcessSeconds();
    for (int i = 0; i < kFrames; ++i) convert(frame);
    seconds += ProcessSeconds() - begin;
  }
  const double ms = 1000 * seconds / static_cast<double>(state.iterations() * kFrames);
  if (isOpenCv) OpenCvMsPerFrame(frame.cols) = ms;
  state.counters["ms/frame"] = ms;
  if (OpenCvMsPerFrame(frame.cols) > 0) state.counters["x_cvtColor"] = ms / OpenCvMsPerFrame(frame.cols);
}

void TrackerSpaceOpenCv(benchmark::State& state) {
  RunConversion(
      state,
      [](cv::Mat& frame) {
        cv::Mat hsv;
        cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
        benchmark::DoNotOptimize(hsv.data);
      },
      true);
}

void TrackerSpaceOurs(benchmark::State& state) {
  RunConversion(
      state,
      [](cv::Mat& frame) {
        auto over = kxv::CreateImageOverBuffer(VisionLibrary(), frame.cols, frame.rows, kxvDepth8U, 3,
                                               static_cast<std::int32_t>(frame.step[0]), frame.data);
        benchmark::DoNotOptimize(kxv::Convert(*over, 1).Get());
      },
      false);
}

BENCHMARK(TrackerSpaceOpenCv)->Args({640, 480})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(TrackerSpaceOurs)->Args({640, 480})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(TrackerSpaceOpenCv)->Args({1920, 1080})->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(TrackerSpaceOurs)->Args({1920, 1080})->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rastova::bench
