// Our tracker's time per frame against OpenCV's CSRT on the same frames of a
// real clip: every frame is decoded into memory first, then both trackers
// run on one thread, frame by frame in turn, so that a change in the
// machine's load weighs on both alike. Ours is the whole plug-in road of a
// frame (the conversion into the tracker's space and `track`); CSRT's is its
// `update`. Times are the thread's CPU time.
//
//   bench_trackset_time VIDEO X Y W H     (the object's box on frame 0)
//
// bench/vision/trackset runs it on every sequence of the trackset;
// RASTOVA_SIMD picks our instruction-set level.

#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/tracking.hpp>
#include <opencv2/videoio.hpp>

#include "lib/vision/KXVisionCalls.h"

namespace rastova {
namespace {

double ThreadMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

std::vector<cv::Mat> DecodedFrames(const char* path) {
  std::vector<cv::Mat> frames;
  cv::VideoCapture video(path);
  for (cv::Mat frame; video.read(frame);) frames.push_back(frame.clone());
  return frames;
}

TKXVisionRef<TKXVisionLibrary> LoadPlugIn() {
  void* module = dlopen(RASTOVA_KXVISION_FILE, RTLD_NOW | RTLD_LOCAL);
  if (!module) return {};
  const auto create = reinterpret_cast<TKXVisionLibraryCreate>(dlsym(module, kKXVisionFactoryName));
  TKXVisionRef<TKXVisionLibrary> library;
  if (create) create("", "", library.Receive());
  return library;
}

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  using namespace rastova;
  if (argc != 6) {
    std::fprintf(stderr, "usage: bench_trackset_time VIDEO X Y W H\n");
    return 2;
  }
  cv::setNumThreads(1);
  std::vector<cv::Mat> frames = DecodedFrames(argv[1]);
  const cv::Rect start(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  const TKXVisionRef<TKXVisionLibrary> library = LoadPlugIn();
  if (frames.size() < 2 || !library) {
    std::fprintf(stderr, "bench_trackset_time: no frames in %s or no plug-in at %s\n", argv[1], RASTOVA_KXVISION_FILE);
    return 1;
  }
  const auto ours = kxv::CreateObjectTracker(*library);
  const cv::Ptr<cv::TrackerCSRT> csrt = cv::TrackerCSRT::create();
  double oursMs = 0, csrtMs = 0;
  for (std::size_t n = 0; n < frames.size(); ++n) {
    cv::Mat& frame = frames[n];
    const auto image = kxv::CreateImageOverBuffer(*library, frame.cols, frame.rows, kxvDepth8U, 3,
                                                  std::int32_t(frame.step[0]), frame.data);
    if (n == 0) {
      kxv::Initialize(*ours, *image, {start.x, start.y, start.width, start.height});
      csrt->init(frame, start);
      continue;
    }
    double began = ThreadMilliseconds();
    {
      TKXVisionRotatedRect box{};
      const auto converted = kxv::Convert(*image, 1);
      kxv::Track(*ours, *converted, box);
    }
    oursMs += ThreadMilliseconds() - began;
    began = ThreadMilliseconds();
    cv::Rect found;
    csrt->update(frame, found);
    csrtMs += ThreadMilliseconds() - began;
  }
  const double tracked = double(frames.size() - 1);
  std::printf("%dx%d %4zu frames  ours %6.2f ms  CSRT %6.2f ms  ours/CSRT %.3f\n", frames[0].cols, frames[0].rows,
              frames.size(), oursMs / tracked, csrtMs / tracked, oursMs / csrtMs);
  return 0;
}
