// The capture layer's colour conversions (YUY2, UYVY, NV12, I420, YV12 into
// bottom-up RGB24 and RGB32) at every instruction-set level this processor
// runs, against baselines measured in the same run:
// - bound_cache: memcpy of as many bytes as the conversion moves ((in +
//   out) / 2 copied: the same bytes read and written), from and to buffers
//   that stay in cache, split over the same threads as the conversion;
// - bound_dram: the same copy over a ring of buffers far larger than the
//   last-level cache, so every byte comes from and goes to memory, beside
//   our conversion over a ring of frames of the same size (ours_dram);
// - OpenCV's cvtColor on its default threads and on one thread;
// - libswscale, the faster of SWS_FAST_BILINEAR and SWS_POINT.
// Every contender is timed the same way: seven rounds, each the average of
// a few calls after one untimed call, the fastest round kept. The rounds
// of all contenders take turns, so that a spell of load from the rest of
// the machine falls on each of them alike. The table at the end gives the
// ratios (below 1: faster than the baseline).
//
// Rows: VGA, the usual webcam size, below the megapixel from which
// conversions split over the worker pool; full HD, the largest common one.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/support/RatioReporter.h"
#include "platform/com/MediaType.h"
#include "platform/dshow/PixelFormats.h"
#include "platform/dshow/Scene.h"
#include "platform/win/SimdLevel.h"
#include "platform/win/WorkerPool.h"

namespace rastova::dshow {
namespace {

using Clock = std::chrono::steady_clock;
using namespace rastova::com;
using win::TSimdLevel;

struct TFormat {
  const char* name;
  GUID subtype;
  int cv24, cv32;                  // cvtColor codes
  AVPixelFormat av;                // swscale's input format
};

const TFormat kFormats[] = {
    {"YUY2", MEDIASUBTYPE_YUY2, cv::COLOR_YUV2BGR_YUY2, cv::COLOR_YUV2BGRA_YUY2, AV_PIX_FMT_YUYV422},
    {"UYVY", MEDIASUBTYPE_UYVY, cv::COLOR_YUV2BGR_UYVY, cv::COLOR_YUV2BGRA_UYVY, AV_PIX_FMT_UYVY422},
    {"NV12", MEDIASUBTYPE_NV12, cv::COLOR_YUV2BGR_NV12, cv::COLOR_YUV2BGRA_NV12, AV_PIX_FMT_NV12},
    {"I420", MEDIASUBTYPE_I420, cv::COLOR_YUV2BGR_I420, cv::COLOR_YUV2BGRA_I420, AV_PIX_FMT_YUV420P},
    {"YV12", MEDIASUBTYPE_YV12, cv::COLOR_YUV2BGR_YV12, cv::COLOR_YUV2BGRA_YV12, AV_PIX_FMT_YUV420P},
};

bool Packed(const TFormat& f) { return f.subtype == MEDIASUBTYPE_YUY2 || f.subtype == MEDIASUBTYPE_UYVY; }

// Work timed in turns with other work; see FastestInTurns.
struct TContender {
  const char* counter;             // where its time goes, in ms
  std::function<void()> prepare;   // untimed, before each round (may be empty)
  std::function<void()> work;
};

// The fastest of seven rounds of each contender, each round the average
// of `calls` calls after one untimed call, the contenders' rounds taking
// turns; contenders that share a counter leave the fastest of them in it.
void FastestInTurns(benchmark::State& state, const std::vector<TContender>& contenders, int calls) {
  std::vector<double> best(contenders.size(), 1e30);
  for (int round = 0; round < 7; ++round)
    for (std::size_t i = 0; i < contenders.size(); ++i) {
      const TContender& contender = contenders[i];
      if (contender.prepare) contender.prepare();
      contender.work();
      const auto start = Clock::now();
      for (int call = 0; call < calls; ++call) contender.work();
      best[i] = std::min(best[i], std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls);
    }
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    double& kept = state.counters[contenders[i].counter].value;
    kept = kept > 0 ? std::min(kept, best[i]) : best[i];
  }
}

std::vector<std::uint8_t> SceneFrame(const GUID& subtype, int width, int height) {
  std::vector<std::uint8_t> picture(std::size_t(width) * height * 3);
  RenderScene(width, height, 42, 4, picture.data());
  std::vector<std::uint8_t> frame(FrameBytes(subtype, width, height));
  FromBgr(picture.data(), width, height, subtype, frame.data());
  return frame;
}

// Copies `bytes` split over the worker pool as a picture of that many
// pixels would be.
void PoolCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t bytes, int width, int height) {
  const std::size_t rowBytes = (bytes + std::size_t(height) - 1) / std::size_t(height);
  win::ParallelRows(height, width, [&](std::int64_t first, std::int64_t last) {
    const std::size_t begin = std::size_t(first) * rowBytes, end = std::min(bytes, std::size_t(last) * rowBytes);
    if (begin < end) std::memcpy(to + begin, from + begin, end - begin);
  });
}

// A ring of buffers of `bytes` each, together far beyond the last-level cache.
struct TRing {
  TRing(std::size_t bytes, const std::vector<std::uint8_t>& fill) {
    const std::size_t count = std::max<std::size_t>(4, (std::size_t(96) << 20) / std::max<std::size_t>(bytes, 1));
    buffers.assign(count, std::vector<std::uint8_t>(bytes));
    for (auto& buffer : buffers) std::memcpy(buffer.data(), fill.data(), std::min(bytes, fill.size()));
  }
  std::uint8_t* Next() { return buffers[next++ % buffers.size()].data(); }
  std::vector<std::vector<std::uint8_t>> buffers;
  std::size_t next = 0;
};

class TSwscale {
public:
  TSwscale(const TFormat& format, int width, int height, int bits, int flags)
      : format_(format), width_(width), height_(height), bits_(bits) {
    context_ = sws_getContext(width, height, format.av, width, height, bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24,
                              flags, nullptr, nullptr, nullptr);
  }
  ~TSwscale() { sws_freeContext(context_); }
  TSwscale(const TSwscale&) = delete;
  TSwscale& operator=(const TSwscale&) = delete;

  // Into the same bottom-up bitmap: a negative stride from the last row.
  void Convert(const std::uint8_t* frame, std::uint8_t* bitmap) const {
    const int stride = DibStride(width_, bits_);
    const std::size_t luma = std::size_t(width_) * height_, chroma = luma / 4;
    const std::uint8_t* planes[4] = {frame, nullptr, nullptr, nullptr};
    int strides[4] = {width_ * 2, 0, 0, 0};
    if (format_.subtype == MEDIASUBTYPE_NV12) {
      planes[1] = frame + luma;
      strides[0] = strides[1] = width_;
    } else if (!Packed(format_)) {
      const bool yv12 = format_.subtype == MEDIASUBTYPE_YV12;
      planes[1] = frame + luma + (yv12 ? chroma : 0);
      planes[2] = frame + luma + (yv12 ? 0 : chroma);
      strides[0] = width_;
      strides[1] = strides[2] = width_ / 2;
    }
    std::uint8_t* out[4] = {bitmap + std::size_t(height_ - 1) * stride, nullptr, nullptr, nullptr};
    int outStrides[4] = {-stride, 0, 0, 0};
    sws_scale(context_, planes, strides, 0, height_, out, outStrides);
  }

private:
  const TFormat& format_;
  SwsContext* context_;
  int width_, height_, bits_;
};

void Conversion(benchmark::State& state, const TFormat& format, int width, int height, int bits, TSimdLevel level) {
  win::SetSimdLevel(level);
  const std::vector<std::uint8_t> frame = SceneFrame(format.subtype, width, height);
  const std::size_t outBytes = std::size_t(DibStride(width, bits)) * height;
  std::vector<std::uint8_t> out(outBytes);
  const int calls = width * height > 1'000'000 ? 10 : 40;

  const auto ours = [&] {
    ToBgr(format.subtype, frame.data(), frame.size(), width, height, false, out.data(), bits);
    benchmark::DoNotOptimize(out.data());
  };
  TRing frames(frame.size(), frame), outputs(outBytes, out);
  const auto oursDram = [&] {
    ToBgr(format.subtype, frames.Next(), frame.size(), width, height, false, outputs.Next(), bits);
  };
  const std::size_t moved = (frame.size() + outBytes) / 2;
  std::vector<std::uint8_t> from(moved, 1), to(moved);
  const auto boundCache = [&] {
    PoolCopy(to.data(), from.data(), moved, width, height);
    benchmark::DoNotOptimize(to.data());
  };
  TRing froms(moved, from), tos(moved, to);
  const auto boundDram = [&] { PoolCopy(tos.Next(), froms.Next(), moved, width, height); };
  const cv::Mat in = Packed(format) ? cv::Mat(height, width, CV_8UC2, const_cast<std::uint8_t*>(frame.data()))
                                    : cv::Mat(height * 3 / 2, width, CV_8UC1, const_cast<std::uint8_t*>(frame.data()));
  cv::Mat cvOut(height, width, bits == 32 ? CV_8UC4 : CV_8UC3, out.data(), std::size_t(DibStride(width, bits)));
  const int code = bits == 32 ? format.cv32 : format.cv24;
  const auto cvt = [&] { cv::cvtColor(in, cvOut, code); };
  const TSwscale fast(format, width, height, bits, SWS_FAST_BILINEAR), point(format, width, height, bits, SWS_POINT);

  const auto openCVThreads = [](int threads) { return [threads] { cv::setNumThreads(threads); }; };
  // The faster of libswscale's two cheapest modes is its figure.
  const std::vector<TContender> contenders = {
      {"ours_ms", {}, ours},
      {"ours_dram_ms", {}, oursDram},
      {"bound_cache_ms", {}, boundCache},
      {"bound_dram_ms", {}, boundDram},
      {"cvt_default_ms", openCVThreads(-1), cvt},
      {"cvt_one_ms", openCVThreads(1), cvt},
      {"swscale_ms", openCVThreads(-1), [&] { fast.Convert(frame.data(), out.data()); }},
      {"swscale_ms", {}, [&] { point.Convert(frame.data(), out.data()); }},
  };
  for (auto _ : state) FastestInTurns(state, contenders, calls);
  cv::setNumThreads(-1);
  win::SetSimdLevel(TSimdLevel::Avx512);
}

std::string RowName(const TFormat& format, int bits, int width, int height, TSimdLevel level) {
  return std::string("Conversion/") + format.name + "/RGB" + std::to_string(bits) + "/" + std::to_string(width) + "x" +
         std::to_string(height) + "/" + std::string(win::SimdLevelName(level));
}

std::vector<TSimdLevel> Levels() {
  std::vector<TSimdLevel> levels;
  for (const TSimdLevel level : {TSimdLevel::Plain, TSimdLevel::Sse2, TSimdLevel::Avx2, TSimdLevel::Avx512})
    if (level <= win::SupportedSimdLevel()) levels.push_back(level);
  return levels;
}

constexpr std::pair<int, int> kSizes[] = {{640, 480}, {1920, 1080}};

void Register() {
  for (const TFormat& format : kFormats)
    for (const int bits : {24, 32})
      for (const auto& [width, height] : kSizes)
        for (const TSimdLevel level : Levels())
          benchmark::RegisterBenchmark(RowName(format, bits, width, height, level).c_str(),
                                       [&format, bits, width = width, height = height, level](benchmark::State& s) {
                                         Conversion(s, format, width, height, bits, level);
                                       })
              ->Iterations(1)
              ->Unit(benchmark::kMillisecond);
}

void PrintTable(const bench::TRatioReporter& reporter) {
  std::printf("\nConversion ratios (ours / baseline; goals: bound <= 2, cvtColor default <= 1)"
              " on %d threads, processor's best %s\n",
              win::ParallelWidth(), std::string(win::SimdLevelName(win::SupportedSimdLevel())).c_str());
  std::printf("%-40s %8s %9s %9s %9s %9s %9s\n", "row", "ours ms", "/cache", "/dram", "/cvt dft", "/cvt one",
              "/swscale");
  for (const TFormat& format : kFormats)
    for (const int bits : {24, 32})
      for (const auto& [width, height] : kSizes)
        for (const TSimdLevel level : Levels()) {
          const std::string name = RowName(format, bits, width, height, level) + "/iterations:1";
          const auto c = [&](const char* counter) { return reporter.Counter(name, counter); };
          const double ours = c("ours_ms");
          if (ours <= 0) continue;
          std::printf("%-40s %8.3f %9.2f %9.2f %9.2f %9.2f %9.2f\n", RowName(format, bits, width, height, level).c_str() + 11, ours, ours / c("bound_cache_ms"),
                      c("ours_dram_ms") / c("bound_dram_ms"), ours / c("cvt_default_ms"), ours / c("cvt_one_ms"),
                      ours / c("swscale_ms"));
        }
}

}  // namespace
}  // namespace rastova::dshow

int main(int argc, char** argv) {
  rastova::dshow::Register();
  return rastova::bench::RunBenchmarks(argc, argv, rastova::dshow::PrintTable);
}
