// The tracker's patch sampling: a pair of 154 x 154 patches (its usual
// patch: 38 cells of 4 pixels and a border) turned and scaled out of a
// 640 x 480 brightness and likelihood, by our sampler at the AVX2 and the
// plain level (whatever RASTOVA_SIMD says; a level the processor lacks
// runs as its best), against two cv::warpAffine calls (inverse map, bilinear,
// the same border rules) on OpenCV's default threads and on one. All rows
// give the same bytes.
//
// Counters: us/pair (processor time, all threads) and x_warpAffine, x_warpAffine_1
// (time over warpAffine's on its default threads and on one, in the same run).

#include <cmath>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/vision/VisionBench.h"
#include "plugins/kxvision/PatchSampler.h"

namespace rastova::bench {
namespace {

using kxvision::TPatchBorder;
using kxvision::TPatchSampler;
using kxvision::TSimdLevel;

constexpr int kPairs = 2000;
const cv::Size kPatch(154, 154);

struct TSources {
  cv::Mat brightness, likelihood, brightnessPatch, likelihoodPatch;
  TSources() : brightness(480, 640, CV_8UC1), likelihood(480, 640, CV_8UC1) {
    cv::randu(brightness, 0, 256);
    cv::randu(likelihood, 0, 256);
  }
};

cv::Matx23d TurnedMap() {
  const double radians = 17 * CV_PI / 180, c = std::cos(radians) * 1.3, s = std::sin(radians) * 1.3;
  return {c, -s, 250.3, s, c, 100.7};
}

double& BaselineMicroseconds(int threads) {
  static double us[2] = {0, 0};
  return us[threads == 1 ? 1 : 0];
}

template <typename SamplePair>
void RunPairs(benchmark::State& state, SamplePair samplePair, int baselineThreads) {
  TSources sources;
  samplePair(sources);  // warm-up: buffers take their sizes
  double seconds = 0;
  for (auto _ : state) {
    const double begin = ProcessSeconds();
    for (int i = 0; i < kPairs; ++i) samplePair(sources);
    seconds += ProcessSeconds() - begin;
  }
  const double us = 1e6 * seconds / static_cast<double>(state.iterations() * kPairs);
  if (baselineThreads != 0) BaselineMicroseconds(baselineThreads) = us;
  state.counters["us/pair"] = us;
  if (BaselineMicroseconds(-1) > 0) state.counters["x_warpAffine"] = us / BaselineMicroseconds(-1);
  if (BaselineMicroseconds(1) > 0) state.counters["x_warpAffine_1"] = us / BaselineMicroseconds(1);
}

void WarpAffinePair(TSources& sources) {
  constexpr int kFlags = cv::INTER_LINEAR | cv::WARP_INVERSE_MAP;
  cv::warpAffine(sources.brightness, sources.brightnessPatch, TurnedMap(), kPatch, kFlags, cv::BORDER_REPLICATE);
  cv::warpAffine(sources.likelihood, sources.likelihoodPatch, TurnedMap(), kPatch, kFlags, cv::BORDER_CONSTANT);
  benchmark::DoNotOptimize(sources.likelihoodPatch.data);
}

void PatchPairWarpAffine(benchmark::State& state, int threads) {
  const int before = cv::getNumThreads();
  cv::setNumThreads(threads);
  RunPairs(state, WarpAffinePair, threads);
  cv::setNumThreads(before);
}

void PatchPairOurs(benchmark::State& state, TSimdLevel level) {
  TPatchSampler sampler(level);
  RunPairs(
      state,
      [&](TSources& sources) {
        sampler.Sample({sources.brightness, TPatchBorder::Replicate(), sources.brightnessPatch},
                       {sources.likelihood, TPatchBorder::Constant(0), sources.likelihoodPatch}, TurnedMap(), kPatch);
        benchmark::DoNotOptimize(sources.likelihoodPatch.data);
      },
      0);
}

// The baselines first, so that our rows can be set against them.
[[maybe_unused]] const bool registered = [] {
  const auto add = [](const char* name, auto run) {
    benchmark::RegisterBenchmark(name, run)->Iterations(3)->Unit(benchmark::kMillisecond);
  };
  add("PatchPair/warpAffine", [](benchmark::State& state) { PatchPairWarpAffine(state, -1); });
  add("PatchPair/warpAffine_1_thread", [](benchmark::State& state) { PatchPairWarpAffine(state, 1); });
  add("PatchPair/ours_avx2", [](benchmark::State& state) { PatchPairOurs(state, TSimdLevel::kAvx2); });
  add("PatchPair/ours_plain", [](benchmark::State& state) { PatchPairOurs(state, TSimdLevel::kPlain); });
  return true;
}();

}  // namespace
}  // namespace rastova::bench
