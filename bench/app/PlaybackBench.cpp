// Whether the main window keeps up with a 1080p video at 30 frames per
// second while other programs keep two of its cores busy.
//
// A 1920 x 1080, 30 fps H.264 clip is made from Megamind.avi (real footage,
// upscaled), played in the real main window in real time with "Auto detect
// face" on, so the face is found and then tracked, and the window's frame
// step (grab, convert, track, back projection, outline, both views) runs on
// every frame it is given. The process may use --cpus processors (default 4);
// --busy of them (default 2) run a spinning thread each for the whole play.
//
// Printed: the file's frames, the frames the window tracked (a file plays in
// real time, so a frame step that is too slow shows as frames never tracked),
// how many of those held the face, the frame step's time per frame (median
// and 95th percentile of its wall time on the window's thread) against the
// 33.3 ms a frame lasts, and the process's CPU time per frame.
//
// Usage: bench_playback [--cpus=N] [--busy=N]; RASTOVA_SIMD picks the
// instruction-set level as everywhere.

#include <sched.h>
#include <time.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QStringList>
#include <QToolButton>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "lib/settings/kxSettings.h"
#include "lib/tracking/KXTrackingStep.h"
#include "lib/view/RastovaView.h"
#include "platform/dshow/VideoFileWriter.h"
#include "tests/support/SampleData.h"
#include "uapplication.h"
#include "umain.h"
#include "uvideoinputform.h"

namespace rastova {
namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRate = 30;

struct TOptions {
  int cpus = 4;
  int busy = 2;
};

TOptions ReadOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--cpus=", 0) == 0) options.cpus = std::max(1, std::atoi(argument.c_str() + 7));
    if (argument.rfind("--busy=", 0) == 0) options.busy = std::max(0, std::atoi(argument.c_str() + 7));
  }
  options.busy = std::min(options.busy, options.cpus);
  return options;
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The first `count` processors this process may run on; the process (and
// every thread it starts from now on) is held to them.
std::vector<int> HoldToProcessors(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::vector<int> chosen;
  for (int cpu = 0; cpu < CPU_SETSIZE && int(chosen.size()) < count; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) chosen.push_back(cpu);
  cpu_set_t held;
  CPU_ZERO(&held);
  for (int cpu : chosen) CPU_SET(cpu, &held);
  sched_setaffinity(0, sizeof held, &held);
  return chosen;
}

// Threads that keep processors busy, each on one of its own, as other
// programs would.
class TBusyCores {
public:
  TBusyCores(const std::vector<int>& processors, int count) {
    for (int i = 0; i < count; ++i) {
      const int cpu = processors[processors.size() - 1 - std::size_t(i)];
      threads_.emplace_back([this, cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        volatile std::uint64_t sink = 1;
        while (!stop_.load(std::memory_order_relaxed)) sink = sink * 6364136223846793005ull + 1;
        cpuSeconds_.fetch_add(ThreadCpuSeconds());
      });
    }
  }
  // Stops the threads; the processor time they took.
  double Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    return cpuSeconds_.load();
  }
  ~TBusyCores() { Stop(); }

private:
  std::atomic<bool> stop_{false};
  std::atomic<double> cpuSeconds_{0};
  std::vector<std::thread> threads_;
};

// Megamind.avi upscaled to 1080p and written as H.264 at 30 fps; its frame count.
int WriteClip(const std::filesystem::path& path) {
  cv::VideoCapture source(test::SampleFile("Megamind.avi").string());
  if (!source.isOpened()) return 0;
  dshow::TVideoFileWriter writer(path.string(), {"h264", 0}, kWidth, kHeight, kRate, 1);
  cv::Mat frame, large;
  int frames = 0;
  while (source.read(frame)) {
    cv::resize(frame, large, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
    writer.WriteFrame(large.data, std::ptrdiff_t(large.step));
    ++frames;
  }
  writer.Finish();
  return frames;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The frames of 0 .. frames-1 that were never tracked, as ranges ("3-5 9").
std::string Untracked(const std::vector<std::int64_t>& tracked, std::int64_t frames) {
  std::string ranges;
  std::size_t next = 0;
  for (std::int64_t frame = 0; frame < frames;) {
    while (next < tracked.size() && tracked[next] < frame) ++next;
    if (next < tracked.size() && tracked[next] == frame) {
      ++frame;
      continue;
    }
    const std::int64_t first = frame;
    const std::int64_t end = next < tracked.size() ? std::min(tracked[next], frames) : frames;
    ranges += (ranges.empty() ? "" : " ") + std::to_string(first) +
              (end - 1 > first ? "-" + std::to_string(end - 1) : std::string());
    frame = end;
  }
  return ranges.empty() ? "none" : ranges;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

struct TPlayResult {
  std::size_t tracked = 0, found = 0;
  std::vector<std::int64_t> frameNumbers;  // of the frames tracked
  std::vector<double> stepMs, stepCpuMs;
  double cpuSeconds = 0, wallSeconds = 0;
  std::string failure;
};

// Plays the clip in the main window with the face search on, to its end.
TPlayResult Play(const std::filesystem::path& clip) {
  TPlayResult result;
  SetMessagePresenter([&result](TMessageKind, const std::string& text) { result.failure = text; });
  TMainForm form;
  TVideoInputForm dialog;
  form.show();
  QCoreApplication::processEvents();
  if (!form.HasTracker()) {
    result.failure = "no vision plug-in";
    return result;
  }
  const TNotifyEvent handler = form.RastovaView1->OnDShowNewFrame;
  form.RastovaView1->OnDShowNewFrame = [&result, handler](TObject* sender) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    handler(sender);
    result.stepMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    result.stepCpuMs.push_back(1000 * (ThreadCpuSeconds() - cpuStart));
  };
  form.AutoDetectFace->setChecked(true);
  const double cpuBefore = ProcessCpuSeconds();
  QElapsedTimer wall;
  wall.start();
  form.OpenFromArguments({"rastova", QString::fromStdString(clip.string())});
  while (form.CaptureButton->isChecked() && wall.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  result.wallSeconds = double(wall.elapsed()) / 1000;
  result.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
  for (const TKXTrackRow& row : form.TrackingStep()->Record().Rows()) {
    ++result.tracked;
    result.found += row.Found();
    result.frameNumbers.push_back(row.frame);
  }
  return result;
}

}  // namespace
}  // namespace rastova

int main(int argc, char** argv) {
  using namespace rastova;
  const TOptions options = ReadOptions(argc, argv);
  const std::vector<int> processors = HoldToProcessors(options.cpus);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("RASTOVA_VIRTUAL_CAMERAS", "/nonexistent/rastova-bench-cameras.conf");
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("rastova-bench-playback-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The window remembers its choices: in this run's folder, not the user's.
  qputenv("XDG_STATE_HOME", QByteArray::fromStdString(folder.string()));
  QApplication application(argc, argv);

  const std::filesystem::path clip = folder / "megamind-1080p.mp4";
  const int frames = WriteClip(clip);
  if (frames == 0) {
    std::fprintf(stderr, "cannot read %s\n", test::SampleFile("Megamind.avi").c_str());
    return 1;
  }
  TPlayResult result;
  StaticInit();
  {
    TBusyCores busy(processors, options.busy);
    result = Play(clip);
    result.cpuSeconds -= busy.Stop();
  }
  StaticFinal();
  std::filesystem::remove_all(folder);
  if (!result.failure.empty()) std::fprintf(stderr, "message: %s\n", result.failure.c_str());

  const char* level = std::getenv("RASTOVA_SIMD");
  std::printf("1080p at %d fps, %d processors, %d kept busy, RASTOVA_SIMD=%s\n", kRate, options.cpus, options.busy,
              level ? level : "(best)");
  std::printf("  file frames           %d (%.1f s)\n", frames, double(frames) / kRate);
  std::printf("  frames tracked        %zu (%.1f %%), face held on %zu\n", result.tracked,
              100.0 * double(result.tracked) / frames, result.found);
  std::printf("  frames not tracked    %s\n", Untracked(result.frameNumbers, frames).c_str());
  std::printf("  frame step, ms        wall median %.1f, 95th percentile %.1f; CPU median %.1f (a frame lasts %.1f)\n",
              Percentile(result.stepMs, 0.5), Percentile(result.stepMs, 0.95), Percentile(result.stepCpuMs, 0.5),
              1000.0 / kRate);
  std::printf("  window CPU per frame  %.1f ms (all its threads, the busy ones left out) over %.1f s of play\n",
              result.tracked ? 1000 * result.cpuSeconds / double(result.tracked) : 0.0, result.wallSeconds);
  return result.tracked > 0 ? 0 : 1;
}
