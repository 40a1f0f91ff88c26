// Frames per second of kxtrack on a long generated video (the scene camera's
// picture, 1,000 frames of 640 x 480, MPEG-4), following the green square.
//
// Rows:
// - KXTrack: the kxtrack program, table only; time is the program's own
//   frame loop (its summary), not its start-up.
// - KXTrackAnnotated: the same with the annotated video written.
// - OpenCVBaseline: the same work written directly with OpenCV: decode every
//   frame (FFmpeg through videoio, on FFmpeg's threads as kxtrack decodes),
//   convert to HSV, back-project the start region's hue histogram, CamShift,
//   draw the 4-pixel rotated outline.
// - OpenCVBaselineAnnotated: the same, writing every frame into an MPEG-4
//   video with cv::VideoWriter, the baseline of KXTrackAnnotated.
// Both sides start their clocks once the input is open, as kxtrack's own
// loop time does. Every row reports fps and x_baseline (its time per frame
// over its baseline's, measured in the same run). The shared ratio table of
// bench/support is not used: it also compares CPU times, which say nothing
// about a program that runs as a process of its own.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>

#include <QProcess>
#include <QStringList>

#include <unistd.h>

#include "SceneVideo.h"
#include "platform/dshow/VirtualCamera.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 1000;
constexpr int kSquare = 1;  // the scene's green square

struct TClip {
  std::filesystem::path folder, video;
  cv::Rect start;
  TClip() {
    folder = std::filesystem::temp_directory_path() / ("rastova-bench-kxtrack-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    video = folder / "scene.avi";
    rastova::test::WriteSceneVideo(video.string(), kWidth, kHeight, kFrames);
    const auto square = rastova::dshow::SceneGroundTruth(kWidth, kHeight, 0)[kSquare];
    const int w = int(square.width * 0.7), h = int(square.height * 0.7);
    start = {int(square.centreX) - w / 2, int(square.centreY) - h / 2, w, h};
  }
  ~TClip() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const TClip& Clip() {
  static const TClip clip;
  return clip;
}

// Seconds per frame of the baseline without and with the annotated video.
double baselineSecondsPerFrame[2] = {0, 0};

void Report(benchmark::State& state, double secondsPerFrame, bool annotated) {
  state.counters["fps"] = 1.0 / secondsPerFrame;
  if (baselineSecondsPerFrame[annotated] > 0)
    state.counters["x_baseline"] = secondsPerFrame / baselineSecondsPerFrame[annotated];
}

void RunBaseline(benchmark::State& state, bool annotated) {
  const TClip& clip = Clip();
  for (auto _ : state) {
    cv::VideoCapture video(clip.video.string(), cv::CAP_FFMPEG);
    cv::VideoWriter writer;
    if (annotated)
      writer.open((clip.folder / "baseline.avi").string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'M', 'P', '4'),
                  25, cv::Size(kWidth, kHeight));
    const auto started = std::chrono::steady_clock::now();
    cv::Mat frame, hsv, hue, backProjection, histogram;
    const int channels[] = {0};
    const int bins[] = {180};
    const float range[] = {0, 180};
    const float* ranges[] = {range};
    cv::Rect window = clip.start;
    int frames = 0;
    for (; video.read(frame); ++frames) {
      cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
      if (frames == 0) {
        cv::Mat roi = hsv(window);
        cv::calcHist(&roi, 1, channels, cv::Mat(), histogram, 1, bins, ranges);
        cv::normalize(histogram, histogram, 0, 255, cv::NORM_MINMAX);
      }
      cv::calcBackProject(&hsv, 1, channels, histogram, backProjection, ranges);
      const cv::RotatedRect box = cv::CamShift(
          backProjection, window, cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1));
      cv::Point2f corners[4];
      box.points(corners);
      for (int i = 0; i < 4; ++i) cv::line(frame, corners[i], corners[(i + 1) % 4], {0, 0, 255}, 4, cv::LINE_AA);
      if (annotated) writer.write(frame);
    }
    writer.release();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    if (frames != kFrames) state.SkipWithError("the baseline did not read every frame");
    if (annotated && !std::filesystem::exists(clip.folder / "baseline.avi"))
      state.SkipWithError("the baseline wrote no video");
    baselineSecondsPerFrame[annotated] = seconds / kFrames;
    Report(state, baselineSecondsPerFrame[annotated], annotated);
  }
}

void OpenCVBaseline(benchmark::State& state) { RunBaseline(state, false); }
void OpenCVBaselineAnnotated(benchmark::State& state) { RunBaseline(state, true); }

// The loop time kxtrack reports: "kxtrack: N frames in S s, ...".
void RunKXTrack(benchmark::State& state, bool annotated) {
  const TClip& clip = Clip();
  for (auto _ : state) {
    QStringList arguments{QString::fromStdString(clip.video.string()), "--rect",
                          QString("%1,%2,%3,%4").arg(clip.start.x).arg(clip.start.y).arg(clip.start.width)
                              .arg(clip.start.height),
                          "--csv", QString::fromStdString((clip.folder / "track.csv").string())};
    if (annotated) arguments << "--output" << QString::fromStdString((clip.folder / "tracked.avi").string());
    QProcess process;
    process.start(KXTRACK_PROGRAM, arguments);
    if (!process.waitForFinished(600'000) || process.exitCode() != 0) {
      state.SkipWithError("kxtrack failed");
      return;
    }
    const std::string summary = process.readAllStandardError().toStdString();
    long long frames = 0;
    double seconds = 0;
    if (std::sscanf(summary.c_str(), "kxtrack: %lld frames in %lf s", &frames, &seconds) != 2 ||
        frames != kFrames) {
      state.SkipWithError(("unexpected summary: " + summary).c_str());
      return;
    }
    state.SetIterationTime(seconds);
    Report(state, seconds / double(frames), annotated);
  }
}

void KXTrack(benchmark::State& state) { RunKXTrack(state, false); }
void KXTrackAnnotated(benchmark::State& state) { RunKXTrack(state, true); }

// The baselines first, so that the other rows can compare with them.
BENCHMARK(OpenCVBaseline)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(OpenCVBaselineAnnotated)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(KXTrack)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(KXTrackAnnotated)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
