// Bitmap speed against the same work done by OpenCV and by memcpy, in one run.
//
// Each "Ours" benchmark has a baseline; the table printed at the end gives
// ours / baseline for every pair and size. Why each conversion row exists:
// - OursConvert: the public SetPixelFormat, a whole call: it builds new
//   storage for the new format, converts into it and frees the old pixels.
//   The image it converts is a fresh copy made outside the timing, so every
//   call starts from the state a caller's image is in.
// - BaseConvertReplace: the same whole call in OpenCV terms (a fresh copy
//   outside the timing, cvtColor into a freshly allocated Mat that then
//   replaces the copy, the old pixels freed inside the timing). This is the
//   like-for-like baseline of OursConvert: allocator and caches see the same
//   traffic on both sides.
// - BaseConvert: cvtColor from one unchanging source into a freshly
//   allocated Mat. Kept as the lower bound of a whole call: the source stays
//   in cache and the new Mat lands where the last one was freed.
// - OursConvertRows / BaseConvertRows: the conversion alone, into storage
//   that already exists, both sides top-down.
// Whole-call rows count the minor page faults per call ("faults"): first
// touches of fresh pages, which cost far more than the conversion on some
// virtual machines.
//
// Every benchmark runs in repetitions shuffled among the others' (see
// main), and the table takes the fastest repetition of each.
//
// Both sides spread large pictures over their thread pools (ours from a
// megapixel on, over as many processors as the process may use). Every
// OpenCV baseline runs twice: with OpenCV's default threads (".../0") and
// on one thread (".../1"), and the table gives both ratios.

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/support/RatioReporter.h"
#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxBitmaps_p.h"

namespace rastova {
namespace {

void Sizes(benchmark::internal::Benchmark* b) { b->Args({640, 480})->Args({1920, 1080}); }
// Sizes times OpenCV's thread count: 0 its default, 1 a single thread.
void SizesAndThreads(benchmark::internal::Benchmark* b) {
  for (int threads : {0, 1}) b->Args({640, 480, threads})->Args({1920, 1080, threads});
}

// Sets OpenCV's threads for one baseline run and restores the default.
class TOpenCVThreads {
public:
  explicit TOpenCVThreads(const benchmark::State& state) { cv::setNumThreads(state.range(2) == 1 ? 1 : -1); }
  ~TOpenCVThreads() { cv::setNumThreads(-1); }
};

std::int32_t W(const benchmark::State& s) { return static_cast<std::int32_t>(s.range(0)); }
std::int32_t H(const benchmark::State& s) { return static_cast<std::int32_t>(s.range(1)); }

// A bitmap of noise-like pixels, top-down so that its memory matches a Mat.
void Paint(TKXBitmap& bitmap) {
  std::uint32_t seed = 12345;
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.ScanLine(y);
    for (std::int64_t i = 0; i < bitmap.RowLength(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = static_cast<std::uint8_t>(seed >> 24);
    }
  }
}

void MakeSource(TKXBitmap& bitmap, std::int32_t w, std::int32_t h, TKXPixelFormat format) {
  bitmap.Allocate(w, h, format);
  bitmap.SetRowOrder(kxTopDown);
  Paint(bitmap);
}

// Minor page faults of the process so far: first touches of fresh pages.
std::int64_t MinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Reports the page faults per iteration since `start`.
void CountFaults(benchmark::State& state, std::int64_t start) {
  state.counters["faults"] = benchmark::Counter(static_cast<double>(MinorFaults() - start),
                                                benchmark::Counter::kAvgIterations);
}

cv::Mat MatOf(TKXBitmap& bitmap, int type) {
  return cv::Mat(bitmap.Height(), bitmap.Width(), type, bitmap.ScanLine(0), static_cast<std::size_t>(bitmap.RowLength()));
}

// ---------------------------------------------------------------- conversions

struct TPair {
  TKXPixelFormat From, To;
  int CvFrom, CvTo, Code;
};
constexpr TPair kGray{kx24RGB, kx8g, CV_8UC3, CV_8UC1, cv::COLOR_BGR2GRAY};
constexpr TPair kTo32{kx24RGB, kx32RGB, CV_8UC3, CV_8UC4, cv::COLOR_BGR2BGRA};
constexpr TPair kTo24{kx32RGB, kx24RGB, CV_8UC4, CV_8UC3, cv::COLOR_BGRA2BGR};
constexpr TPair kGrayTo24{kx8g, kx24RGB, CV_8UC1, CV_8UC3, cv::COLOR_GRAY2BGR};

void OursConvert(benchmark::State& state, TPair pair) {
  TKXBitmap source, work;
  MakeSource(source, W(state), H(state), pair.From);
  const std::int64_t faults = MinorFaults();
  for (auto _ : state) {
    state.PauseTiming();
    work.AssignImage(source);
    state.ResumeTiming();
    work.SetPixelFormat(pair.To);
    benchmark::DoNotOptimize(work.ScanLine(0));
  }
  CountFaults(state, faults);
}

void BaseConvert(benchmark::State& state, TPair pair) {
  const TOpenCVThreads threads(state);
  TKXBitmap source;
  MakeSource(source, W(state), H(state), pair.From);
  const cv::Mat src = MatOf(source, pair.CvFrom);
  const std::int64_t faults = MinorFaults();
  for (auto _ : state) {
    cv::Mat dst;
    cv::cvtColor(src, dst, pair.Code);
    benchmark::DoNotOptimize(dst.data);
  }
  CountFaults(state, faults);
}

// SetPixelFormat's replacement of the pixels, done by OpenCV.
void BaseConvertReplace(benchmark::State& state, TPair pair) {
  const TOpenCVThreads threads(state);
  TKXBitmap source;
  MakeSource(source, W(state), H(state), pair.From);
  const cv::Mat src = MatOf(source, pair.CvFrom);
  cv::Mat work;
  const std::int64_t faults = MinorFaults();
  for (auto _ : state) {
    state.PauseTiming();
    work = src.clone();
    state.ResumeTiming();
    cv::Mat converted;
    cv::cvtColor(work, converted, pair.Code);
    work = converted;
    converted.release();
    benchmark::DoNotOptimize(work.data);
  }
  CountFaults(state, faults);
}

void OursConvertRows(benchmark::State& state, TPair pair) {
  TKXBitmap source, target;
  MakeSource(source, W(state), H(state), pair.From);
  target.Allocate(W(state), H(state), pair.To);
  target.SetRowOrder(kxTopDown);
  for (auto _ : state) {
    ConvertImage(source, target, TKXGrayWindow{}, kxblThreshold);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
}

void BaseConvertRows(benchmark::State& state, TPair pair) {
  const TOpenCVThreads threads(state);
  TKXBitmap source;
  MakeSource(source, W(state), H(state), pair.From);
  const cv::Mat src = MatOf(source, pair.CvFrom);
  cv::Mat dst(H(state), W(state), pair.CvTo);
  for (auto _ : state) {
    cv::cvtColor(src, dst, pair.Code);
    benchmark::DoNotOptimize(dst.data);
  }
}

BENCHMARK_CAPTURE(OursConvert, Gray24To8, kGray)->Apply(Sizes);
BENCHMARK_CAPTURE(BaseConvert, Gray24To8, kGray)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(BaseConvertReplace, Gray24To8, kGray)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(OursConvertRows, Gray24To8, kGray)->Apply(Sizes);
BENCHMARK_CAPTURE(BaseConvertRows, Gray24To8, kGray)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(OursConvert, Colour24To32, kTo32)->Apply(Sizes);
BENCHMARK_CAPTURE(BaseConvert, Colour24To32, kTo32)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(BaseConvertReplace, Colour24To32, kTo32)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(OursConvertRows, Colour24To32, kTo32)->Apply(Sizes);
BENCHMARK_CAPTURE(BaseConvertRows, Colour24To32, kTo32)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(OursConvert, Colour32To24, kTo24)->Apply(Sizes);
BENCHMARK_CAPTURE(BaseConvert, Colour32To24, kTo24)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(BaseConvertReplace, Colour32To24, kTo24)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(OursConvertRows, Colour32To24, kTo24)->Apply(Sizes);
BENCHMARK_CAPTURE(BaseConvertRows, Colour32To24, kTo24)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(OursConvert, Gray8To24, kGrayTo24)->Apply(Sizes);
BENCHMARK_CAPTURE(BaseConvert, Gray8To24, kGrayTo24)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(BaseConvertReplace, Gray8To24, kGrayTo24)->Apply(SizesAndThreads);
BENCHMARK_CAPTURE(OursConvertRows, Gray8To24, kGrayTo24)->Apply(Sizes);
BENCHMARK_CAPTURE(BaseConvertRows, Gray8To24, kGrayTo24)->Apply(SizesAndThreads);

// ---------------------------------------------------------------- whole-image copies

// memcpy of the bytes of a 24-bit image, the baseline of the copy rows.
void BaseMemcpy(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(KXRowLength(W(state), 24, 32) * H(state));
  std::vector<std::uint8_t> from(bytes, 1), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// The same copy from and to memory: a ring of buffers far beyond the
// last-level cache, as a frame arrives from a device. The cache-resident
// row above is the tighter bound; this one is what a fresh frame meets.
void BaseMemcpyDram(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(KXRowLength(W(state), 24, 32) * H(state));
  const std::size_t count = std::max<std::size_t>(4, (std::size_t(96) << 20) / bytes);
  std::vector<std::vector<std::uint8_t>> from(count, std::vector<std::uint8_t>(bytes, 1)),
      to(count, std::vector<std::uint8_t>(bytes, 0));
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(to[next % count].data(), from[next % count].data(), bytes);
    ++next;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

// Each call reverses the physical rows once.
void OursSetRowOrder(benchmark::State& state) {
  TKXBitmap bitmap;
  MakeSource(bitmap, W(state), H(state), kx24RGB);
  for (auto _ : state) {
    bitmap.SetRowOrder(bitmap.RowOrder() == kxTopDown ? kxBottomUp : kxTopDown);
    benchmark::ClobberMemory();
  }
}

// The same vertical mirror done by OpenCV into another image.
void BaseFlip(benchmark::State& state) {
  const TOpenCVThreads threads(state);
  TKXBitmap bitmap;
  MakeSource(bitmap, W(state), H(state), kx24RGB);
  const cv::Mat src = MatOf(bitmap, CV_8UC3);
  cv::Mat dst(H(state), W(state), CV_8UC3);
  for (auto _ : state) {
    cv::flip(src, dst, 0);
    benchmark::DoNotOptimize(dst.data);
  }
}

void OursAssignImage(benchmark::State& state) {
  TKXBitmap source, target;
  MakeSource(source, W(state), H(state), kx24RGB);
  target.AssignImage(source);
  for (auto _ : state) {
    target.AssignImage(source);
    benchmark::ClobberMemory();
  }
}

void BaseCopyTo(benchmark::State& state) {
  const TOpenCVThreads threads(state);
  TKXBitmap bitmap;
  MakeSource(bitmap, W(state), H(state), kx24RGB);
  const cv::Mat src = MatOf(bitmap, CV_8UC3);
  cv::Mat dst(H(state), W(state), CV_8UC3);
  for (auto _ : state) {
    src.copyTo(dst);
    benchmark::DoNotOptimize(dst.data);
  }
}

// memset of the same bytes, the bound of a fill.
void BaseMemset(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(KXRowLength(W(state), 24, 32) * H(state));
  std::vector<std::uint8_t> to(bytes, 0);
  for (auto _ : state) {
    std::memset(to.data(), 0x30, bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// OpenCV's fill of a 24-bit image with one colour.
void BaseSetTo(benchmark::State& state) {
  const TOpenCVThreads threads(state);
  cv::Mat image(H(state), W(state), CV_8UC3);
  for (auto _ : state) {
    image.setTo(cv::Scalar(0x30, 0x20, 0x10));
    benchmark::DoNotOptimize(image.data);
  }
}

void OursFill(benchmark::State& state) {
  TKXBitmap bitmap(W(state), H(state), kx24RGB);
  for (auto _ : state) {
    bitmap.Fill(0x102030);
    benchmark::ClobberMemory();
  }
}

// An unchanged Allocate, as the capture path makes every frame. "rebuilds"
// counts the calls after which the pixels had moved: it must stay 0.
void OursAllocateUnchanged(benchmark::State& state) {
  TKXBitmap bitmap(W(state), H(state), kx24RGB);
  std::int64_t rebuilds = 0;
  for (auto _ : state) {
    std::uint8_t* before = bitmap.ScanLine(0);
    bitmap.Allocate(W(state), H(state), kx24RGB);
    rebuilds += bitmap.ScanLine(0) != before;
  }
  state.counters["rebuilds"] = static_cast<double>(rebuilds);
}

BENCHMARK(BaseMemcpy)->Apply(Sizes);
BENCHMARK(BaseMemcpyDram)->Apply(Sizes);
BENCHMARK(OursSetRowOrder)->Apply(Sizes);
BENCHMARK(BaseFlip)->Apply(SizesAndThreads);
BENCHMARK(OursAssignImage)->Apply(Sizes);
BENCHMARK(BaseCopyTo)->Apply(SizesAndThreads);
BENCHMARK(BaseMemset)->Apply(Sizes);
BENCHMARK(BaseSetTo)->Apply(SizesAndThreads);
BENCHMARK(OursFill)->Apply(Sizes);
BENCHMARK(OursAllocateUnchanged)->Apply(Sizes);

// ---------------------------------------------------------------- the table

// Ours over the plain baseline and over OpenCV on all threads and on one.
void PrintRatios(const bench::TRatioReporter& reporter) {
  struct TRow {
    const char* ours;
    const char* baseline;
    const char* goal;
  };
  const TRow rows[] = {
      {"OursConvert/Gray24To8", "BaseConvertReplace/Gray24To8", "<= 1.0"},
      {"OursConvert/Gray24To8", "BaseConvert/Gray24To8", ""},
      {"OursConvertRows/Gray24To8", "BaseConvertRows/Gray24To8", "<= 1.0"},
      {"OursConvert/Colour24To32", "BaseConvertReplace/Colour24To32", "<= 1.0"},
      {"OursConvert/Colour24To32", "BaseConvert/Colour24To32", ""},
      {"OursConvertRows/Colour24To32", "BaseConvertRows/Colour24To32", "<= 1.0"},
      {"OursConvert/Colour32To24", "BaseConvertReplace/Colour32To24", "<= 1.0"},
      {"OursConvert/Colour32To24", "BaseConvert/Colour32To24", ""},
      {"OursConvertRows/Colour32To24", "BaseConvertRows/Colour32To24", "<= 1.0"},
      {"OursConvert/Gray8To24", "BaseConvertReplace/Gray8To24", "<= 1.0"},
      {"OursConvert/Gray8To24", "BaseConvert/Gray8To24", ""},
      {"OursConvertRows/Gray8To24", "BaseConvertRows/Gray8To24", "<= 1.0"},
      {"OursSetRowOrder", "BaseMemcpy", "<= 1.2"},
      {"OursSetRowOrder", "BaseFlip", ""},
      {"OursAssignImage", "BaseMemcpy", "<= 1.2"},
      {"OursAssignImage", "BaseMemcpyDram", ""},
      {"OursAssignImage", "BaseCopyTo", ""},
      {"OursFill", "BaseMemset", "<= 1.2"},
      {"OursFill", "BaseSetTo", "<= 1.0"},
  };
  std::printf("\n%-30s %-32s %-10s %12s %12s %7s\n", "ours", "baseline", "size", "ratio", "ratio (1T)", "goal");
  for (const TRow& row : rows)
    for (const char* size : {"640/480", "1920/1080"}) {
      const bool openCV = std::string(row.baseline).rfind("BaseMem", 0) != 0;
      const double ours = reporter.Time(std::string(row.ours) + "/" + size);
      const double base = reporter.Time(std::string(row.baseline) + "/" + size + (openCV ? "/0" : ""));
      const double single = openCV ? reporter.Time(std::string(row.baseline) + "/" + size + "/1") : base;
      if (ours <= 0 || base <= 0 || single <= 0) continue;
      std::printf("%-30s %-32s %-10s %12.2f %12.2f %7s\n", row.ours, row.baseline, size, ours / base,
                  ours / single, row.goal);
    }
  for (const std::string& name : reporter.RunsWith("rebuilds"))
    std::printf("%-63s %.0f rebuilds in %lld calls (goal 0)\n", name.c_str(), reporter.Counter(name, "rebuilds"),
                static_cast<long long>(reporter.Iterations(name)));
}

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  return rastova::bench::RunShuffledBenchmarks(argc, argv, "0.1", rastova::PrintRatios);
}
