// Heap allocations per frame on kxtrack's road once sizes are stable,
// piece by piece and by origin, with the tracker taken out: the stand-in
// plug-in passes every call to the real plug-in except tracking (see
// tests/support/StandInPlugIn.cpp), so what is counted is the road around
// the tracker. Beside it, the same file decoded by a plain FFmpeg loop with
// the same thread settings, so that what the road adds to FFmpeg's own
// decoding can be told from what FFmpeg allocates anyway.
//
// Rows (scene videos of 640 x 480 and 1920 x 1080, MPEG-4, the green
// square tracked from its first position; one iteration is one frame):
// - KXTrackRoad/<size>: kxtrack's own source (the file decoded ahead on the
//   engine's streaming thread into reused frames), the tracking step with
//   its outline, and the table line written to a file stream.
// - FfmpegLoop/<size>/<threads>: av_read_frame, avcodec_send_packet/
//   receive_frame and sws_scale to 24-bit rows, one packet and one frame
//   reused, on the decoder threads the file source asks for (0, see
//   dshow::FileDecoderThreads) or on one.
// Counters, per frame: "allocs" the whole process; on the road "source" the
// tracking thread's part in taking the next frame, "stream" every other
// thread (decoding, conversion, the grabber's hand-off, FFmpeg's own
// threads), "step" the tracking step (plug-in images, conversion,
// outline), "table" the table line; and by origin (see TFfmpegPart in
// AllocationTrace.h) "ours", "demuxer", "decoder", "scaler". Goal: 0 ours,
// and no more from FFmpeg than the plain loop (the road decodes into
// pictures of its own pool, see FfmpegPicturePool.h, and may take fewer). The clip restarts when it
// ends; the frames near either end of the file are not counted.
//
// RASTOVA_ALLOC_STACKS=N prints, after each row, the N stacks of each
// origin that allocated most often in the counted frames.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "SceneVideo.h"
#include "bench/support/FfmpegFrameReader.h"
#include "bench/support/RatioReporter.h"
#include "lib/tracking/KXTrackingStep.h"
#include "lib/vision/KXVision.h"
#include "platform/dshow/FfmpegDeleters.h"
#include "platform/dshow/VirtualCamera.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AllocationTrace.h"
#include "tools/kxtrack/KXTrackSource.h"

namespace rastova {
namespace {

constexpr int kSquare = 1;  // the scene's green square
// Frames after a (re)start before counting: sizes and FFmpeg's pools settle.
constexpr int kWarmFrames = 8;
constexpr int kSizes[][2] = {{640, 480}, {1920, 1080}};
constexpr int kIterations = 400;

std::filesystem::path ClipFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("rastova-bench-road-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

int ClipFrames(int width) { return width > 1000 ? 120 : 300; }

std::string Clip(int width, int height) {
  const std::filesystem::path path =
      ClipFolder() / ("scene-" + std::to_string(width) + "x" + std::to_string(height) + ".avi");
  if (!std::filesystem::exists(path)) test::WriteSceneVideo(path.string(), width, height, ClipFrames(width));
  return path.string();
}

TKXVisionRect StartOfSquare(int width, int height) {
  const auto square = dshow::SceneGroundTruth(width, height, 0)[kSquare];
  const int w = int(square.width * 0.7), h = int(square.height * 0.7);
  return {int(square.centreX) - w / 2, int(square.centreY) - h / 2, w, h};
}

// The counted frames of one pass through the clip: those after the first
// kWarmFrames and before the last kCoolFrames, so that neither the start
// nor the end of the file is in the count. Allocations on other threads
// are counted over the whole span, so that none falls between two frames;
// every thread's stacks are traced meanwhile and sorted by origin at the
// end.
class TCountedSpan {
public:
  TCountedSpan() {
    if (const char* wanted = std::getenv("RASTOVA_ALLOC_STACKS")) shown_ = std::size_t(std::atoi(wanted));
  }

  // Call before each frame, with the frames taken since the clip started;
  // true while the frame counts.
  bool BeforeFrame(int framesSinceStart, int clipFrames) {
    const bool counts = framesSinceStart >= kWarmFrames && framesSinceStart < clipFrames - kCoolFrames;
    if (counts && !open_) Open();
    if (!counts && open_) Close();
    return counts;
  }
  void Close() {
    if (!open_) return;
    open_ = false;
    trace_.Stop();
    all_ += test::AllocationCount() - allAtOpen_;
    thisThread_ += test::ThreadAllocationCount() - threadAtOpen_;
  }
  void FrameCounted() { ++frames_; }

  double Frames() const { return double(std::max<std::int64_t>(frames_, 1)); }
  // Every other thread's allocations per counted frame.
  double OtherThreads() const { return double(all_ - thisThread_) / Frames(); }

  void Report(benchmark::State& state, const std::string& row) {
    Close();
    state.counters["allocs"] = double(all_) / Frames();
    const std::vector<test::TAllocationOrigin> origins = trace_.Origins();
    std::int64_t byPart[4] = {};
    for (const test::TAllocationOrigin& origin : origins) byPart[int(test::FfmpegPartOf(origin))] += origin.count;
    for (int part = 0; part < 4; ++part) state.counters[kPartNames[part]] = double(byPart[part]) / Frames();
    const std::int64_t kept = std::min<std::int64_t>(trace_.Seen(), std::int64_t(kTraced));
    if (trace_.Seen() > kept) state.counters["untraced"] = double(trace_.Seen() - kept) / Frames();
    PrintFrequentOrigins(row, origins);
  }

private:
  static constexpr int kCoolFrames = 8;
  static constexpr std::size_t kTraced = 1 << 16;

  void Open() {
    open_ = true;
    allAtOpen_ = test::AllocationCount();
    threadAtOpen_ = test::ThreadAllocationCount();
    trace_.Start();
  }

  // The most frequent stacks of each origin, most frequent first.
  void PrintFrequentOrigins(const std::string& row, const std::vector<test::TAllocationOrigin>& origins) const {
    if (shown_ == 0) return;
    std::printf("%s: the most frequent allocating stacks by origin, per frame\n", row.c_str());
    for (int part = 0; part < 4; ++part) {
      std::vector<test::TAllocationOrigin> shown;
      for (const test::TAllocationOrigin& origin : origins)
        if (int(test::FfmpegPartOf(origin)) == part && shown.size() < shown_) shown.push_back(origin);
      if (shown.empty()) continue;
      std::printf("%s:\n", kPartNames[part]);
      test::PrintOrigins(stdout, shown, Frames(), 12);
    }
  }

  // By test::TFfmpegPart; none is the program's own (and other libraries').
  static constexpr const char* kPartNames[4] = {"ours", "demuxer", "decoder", "scaler"};

  std::size_t shown_ = 0;
  test::TAllocationTrace trace_{kTraced, test::TAllocationTrace::TScope::AllThreads};
  bool open_ = false;
  std::int64_t allAtOpen_ = 0, threadAtOpen_ = 0;
  std::int64_t all_ = 0, thisThread_ = 0, frames_ = 0;
};

struct TCounts {
  std::int64_t source = 0, step = 0, table = 0;
};

void KXTrackRoad(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const std::string clip = Clip(width, height);
  KXVisionInitialize(KXV_STANDIN_PLUGIN, true);
  TKXTrackingStep step;
  step.SetKeepsRecord(false);
  std::ofstream table("/dev/null");
  const std::atomic<bool> stop{false};
  std::unique_ptr<kxtrack::TKXTrackSource> source;
  int framesSinceStart = 0;
  std::int64_t frames = 0;
  TCounts total;
  TCountedSpan span;
  for (auto _ : state) {
    if (!source) {
      state.PauseTiming();
      source = kxtrack::TKXTrackSource::OpenFile(clip);
      framesSinceStart = 0;
      state.ResumeTiming();
    }
    const bool counts = span.BeforeFrame(framesSinceStart, ClipFrames(width));
    const std::int64_t mine = test::ThreadAllocationCount();
    const kxtrack::TKXTrackFrameLease frame = source->Next(stop);
    const std::int64_t afterSource = test::ThreadAllocationCount();
    if (!frame) {
      state.PauseTiming();
      span.Close();
      source.reset();
      state.ResumeTiming();
      continue;
    }
    if (framesSinceStart++ == 0) step.StartOn(frame->bitmap, StartOfSquare(width, height));
    const TKXTrackRow row = step.Track(frame->bitmap, frames++, frame->seconds);
    const std::int64_t afterStep = test::ThreadAllocationCount();
    WriteTrackTableLine(table, row);
    const std::int64_t afterTable = test::ThreadAllocationCount();
    if (!counts) continue;
    span.FrameCounted();
    total.source += afterSource - mine;
    total.step += afterStep - afterSource;
    total.table += afterTable - afterStep;
  }
  span.Close();
  source.reset();
  state.counters["source"] = double(total.source) / span.Frames();
  state.counters["stream"] = span.OtherThreads();
  state.counters["step"] = double(total.step) / span.Frames();
  state.counters["table"] = double(total.table) / span.Frames();
  span.Report(state, "KXTrackRoad/" + std::to_string(width) + "x" + std::to_string(height));
}

void FfmpegLoop(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1)), threads = int(state.range(2));
  const std::string clip = Clip(width, height);
  std::unique_ptr<bench::TFfmpegFrameReader> loop;
  int framesSinceStart = 0;
  TCountedSpan span;
  for (auto _ : state) {
    if (!loop) {
      state.PauseTiming();
      loop = std::make_unique<bench::TFfmpegFrameReader>(clip, threads == 0 ? bench::TFfmpegFrameReader::kSourceThreads : threads);
      framesSinceStart = 0;
      state.ResumeTiming();
    }
    const bool counts = span.BeforeFrame(framesSinceStart, ClipFrames(width));
    if (!loop->Next()) {
      state.PauseTiming();
      span.Close();
      loop.reset();
      state.ResumeTiming();
      continue;
    }
    ++framesSinceStart;
    if (counts) span.FrameCounted();
  }
  span.Close();
  loop.reset();
  span.Report(state, "FfmpegLoop/" + std::to_string(width) + "x" + std::to_string(height) + "/" +
                         std::to_string(threads));
}

void RoadSizes(benchmark::internal::Benchmark* row) {
  for (const auto& size : kSizes) row->Args({size[0], size[1]});
  row->Unit(benchmark::kMillisecond)->Iterations(kIterations);
}
// With the source's threads, and on one thread to show what FFmpeg's frame
// threads cost.
void LoopSizes(benchmark::internal::Benchmark* row) {
  for (const int threads : {0, 1})
    for (const auto& size : kSizes) row->Args({size[0], size[1], threads});
  row->Unit(benchmark::kMillisecond)->Iterations(kIterations);
}
BENCHMARK(KXTrackRoad)->Apply(RoadSizes);
BENCHMARK(FfmpegLoop)->Apply(LoopSizes);

// What the road allocates per frame on top of FFmpeg's own decoding.
void PrintAdded(const bench::TRatioReporter& reporter) {
  std::printf("\nAllocations per frame: kxtrack's road, the plain FFmpeg loop with the same threads, what the road "
              "adds (goal 0 or less), the loop on one decoder thread\n");
  std::printf("%-10s %8s %8s %8s %8s   %s\n", "size", "road", "ffmpeg", "added", "1 thread",
              "road by origin: ours/demuxer/decoder/scaler");
  for (const auto& size : kSizes) {
    const std::string args = "/" + std::to_string(size[0]) + "/" + std::to_string(size[1]);
    const std::string iterations = "/iterations:" + std::to_string(kIterations);
    const std::string road = "KXTrackRoad" + args + iterations;
    const double ours = reporter.Counter(road, "allocs");
    const double theirs = reporter.Counter("FfmpegLoop" + args + "/0" + iterations, "allocs");
    const double oneThread = reporter.Counter("FfmpegLoop" + args + "/1" + iterations, "allocs");
    if (ours < 0 || theirs < 0) continue;
    std::printf("%-10s %8.2f %8.2f %8.2f %8.2f   %.2f/%.2f/%.2f/%.2f\n",
                (std::to_string(size[0]) + "x" + std::to_string(size[1])).c_str(), ours, theirs, ours - theirs,
                oneThread, reporter.Counter(road, "ours"), reporter.Counter(road, "demuxer"),
                reporter.Counter(road, "decoder"), reporter.Counter(road, "scaler"));
  }
}

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication application(argc, argv);
  const int result = rastova::bench::RunBenchmarks(argc, argv, rastova::PrintAdded);
  std::error_code ignored;
  std::filesystem::remove_all(rastova::ClipFolder(), ignored);
  return result;
}
