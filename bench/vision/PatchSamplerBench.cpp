// The tracker's patch sampling: a pair of 154 x 154 patches (its usual
// patch: 38 cells of 4 pixels and a border) turned and scaled out of a
// 640 x 480 brightness and likelihood, by our sampler at the AVX2 and the
// plain level (whatever RASTOVA_SIMD says; a level the processor lacks
// runs as its best), against two cv::warpAffine calls (inverse map,
// bilinear, the same border rules) on OpenCV's default threads and on one.
// All give the same bytes.
//
// Counters: us_* (processor time per pair, all threads, the fastest of
// the turns) and *_x_warpAffine, *_x_warpAffine_1 (our time over
// warpAffine's on its default threads and on one, in the same run).

#include <algorithm>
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

// Pairs a turn, turns per contender: the contenders take turns, so that a
// change in the machine's load weighs on all alike; each keeps its fastest
// turn.
constexpr int kPairsPerTurn = 100, kTurns = 30;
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

void WarpAffinePair(TSources& sources) {
  constexpr int kFlags = cv::INTER_LINEAR | cv::WARP_INVERSE_MAP;
  cv::warpAffine(sources.brightness, sources.brightnessPatch, TurnedMap(), kPatch, kFlags, cv::BORDER_REPLICATE);
  cv::warpAffine(sources.likelihood, sources.likelihoodPatch, TurnedMap(), kPatch, kFlags, cv::BORDER_CONSTANT);
  benchmark::DoNotOptimize(sources.likelihoodPatch.data);
}

void SamplerPair(TPatchSampler& sampler, TSources& sources) {
  sampler.Sample({sources.brightness, TPatchBorder::Replicate(), sources.brightnessPatch},
                 {sources.likelihood, TPatchBorder::Constant(0), sources.likelihoodPatch}, TurnedMap(), kPatch);
  benchmark::DoNotOptimize(sources.likelihoodPatch.data);
}

// Microseconds of processor time per pair over one turn.
template <typename SamplePair>
double TurnMicroseconds(SamplePair samplePair, TSources& sources) {
  const double begin = ProcessSeconds();
  for (int i = 0; i < kPairsPerTurn; ++i) samplePair(sources);
  return 1e6 * (ProcessSeconds() - begin) / kPairsPerTurn;
}

void PatchPairs(benchmark::State& state) {
  const int defaultThreads = cv::getNumThreads();
  TPatchSampler avx2(TSimdLevel::kAvx2), plain(TSimdLevel::kPlain);
  TSources sources;
  const auto warpOnThreads = [&](int threads) {
    return [&, threads](TSources& s) {
      cv::setNumThreads(threads);
      WarpAffinePair(s);
    };
  };
  const auto ours = [](TPatchSampler& sampler) { return [&sampler](TSources& s) { SamplerPair(sampler, s); }; };
  double warp = 1e9, warpOne = 1e9, vector = 1e9, scalar = 1e9;
  for (auto _ : state)
    for (int turn = 0; turn < kTurns; ++turn) {
      warp = std::min(warp, TurnMicroseconds(warpOnThreads(defaultThreads), sources));
      warpOne = std::min(warpOne, TurnMicroseconds(warpOnThreads(1), sources));
      vector = std::min(vector, TurnMicroseconds(ours(avx2), sources));
      scalar = std::min(scalar, TurnMicroseconds(ours(plain), sources));
    }
  cv::setNumThreads(defaultThreads);
  state.counters["us_warpAffine"] = warp;
  state.counters["us_warpAffine_1"] = warpOne;
  state.counters["us_avx2"] = vector;
  state.counters["us_plain"] = scalar;
  state.counters["avx2_x_warpAffine"] = vector / warp;
  state.counters["avx2_x_warpAffine_1"] = vector / warpOne;
  state.counters["plain_x_warpAffine"] = scalar / warp;
  state.counters["plain_x_warpAffine_1"] = scalar / warpOne;
}

BENCHMARK(PatchPairs)->Name("PatchPair/turns")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rastova::bench
