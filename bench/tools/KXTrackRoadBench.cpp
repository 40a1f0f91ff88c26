// kxtrack's road against a plain OpenCV loop's, in one run, as tables.
//
// The road is everything around the tracker: decoding, conversion to the
// tracker's colour space, frame copies, drawing the 4-pixel outline and,
// with an output, encoding. Ours is kxtrack with a stand-in plug-in whose
// tracker reports its starting box (images, conversions and the face finder
// are the real plug-in's); the baseline is the same C++ loop as the whole
// one without the back projection and CamShift. The whole rows put both
// trackers back: kxtrack with its plug-in, the loop with CamShift.
//
// Both sides are separate processes pinned to the same cores (2 and 4 of
// them), start their clocks once the input is open (kxtrack's summary
// counts its loop; the loop opens its writer inside its time, as kxtrack
// does) and write MPEG-4 into AVI when the row has an output. Our rows run
// at each instruction-set level; the baseline is OpenCV at its own best.
// Decoding: kxtrack asks FFmpeg for the threads dshow::FileDecoderThreads
// gives. The loop decodes each clip three ways, and the fastest counts:
// through cv::VideoCapture (OpenCV's own choice, as many frame threads as
// the machine has processors, whatever the cores it may use), and plainly
// with FFmpeg (TFfmpegFrameReader) on kxtrack's threads and on one per
// core it may use. The column "dec" names the way that won: cv, or ff and
// the thread count (0: one per core).
// Each figure is the median of --runs runs (3 by default), interleaved.
// Clips are made from the sample video with ffmpeg into the build folder.
//
//   bench_kxtrack_road [--runs N] [--sizes 320x240,640x480,...]

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>

#include "bench/support/FfmpegFrameReader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TSize {
  int width, height, frames;
};

// Enough frames for a time well above start-up's jitter, few enough for the
// 4K rows to stay short.
const std::vector<TSize> kSizes = {{320, 240, 1080}, {640, 480, 540}, {1920, 1080, 120}, {3840, 2160, 48}};
const std::vector<std::pair<std::string, int>> kCoreSets = {{"2,3", 2}, {"2-5", 4}};
const std::vector<std::string> kLevels = {"avx2", "sse2"};

// The start box: the face in the sample video, scaled with the clip.
cv::Rect StartBox(const TSize& size) {
  const double sx = size.width / 720.0, sy = size.height / 528.0;
  return {int(300 * sx), int(100 * sy), int(110 * sx), int(120 * sy)};
}

// ---------------------------------------------------------------- child: the OpenCV loop

void DrawBox(cv::Mat& frame, const cv::RotatedRect& box) {
  cv::Point2f corners[4];
  box.points(corners);
  for (int i = 0; i < 4; ++i) cv::line(frame, corners[i], corners[(i + 1) % 4], {0, 0, 255}, 4, cv::LINE_AA);
}

// The loop's frames: through cv::VideoCapture (`decoder` "cv") or plainly
// with FFmpeg on `decoder` threads.
class TLoopFrames {
public:
  TLoopFrames(const std::string& clip, const std::string& decoder) {
    if (decoder == "cv") {
      video_.open(clip, cv::CAP_FFMPEG);
      if (!video_.isOpened()) throw std::runtime_error("OpenCV cannot open " + clip);
    } else {
      reader_ = std::make_unique<rastova::bench::TFfmpegFrameReader>(clip, std::stoi(decoder));
    }
  }

  bool Read(cv::Mat& frame) {
    if (!reader_) return video_.read(frame);
    if (!reader_->Next()) return false;
    frame = cv::Mat(reader_->Height(), reader_->Width(), CV_8UC3, reader_->Rows());
    return true;
  }

private:
  cv::VideoCapture video_;
  std::unique_ptr<rastova::bench::TFfmpegFrameReader> reader_;
};

// Prints "frames seconds threads".
int RunLoop(const std::string& clip, const std::string& decoder, const cv::Rect& start, bool tracks,
            const std::string& output) {
  TLoopFrames video(clip, decoder);
  const auto started = std::chrono::steady_clock::now();
  cv::VideoWriter writer;
  cv::Mat frame, hsv, backProjection, histogram;
  const int channels[] = {0};
  const int bins[] = {180};
  const float range[] = {0, 180};
  const float* ranges[] = {range};
  cv::Rect window = start;
  const cv::RotatedRect startBox(cv::Point2f(start.x + start.width / 2.0f, start.y + start.height / 2.0f),
                                 cv::Size2f(float(start.width), float(start.height)), 0);
  int frames = 0;
  for (; video.Read(frame); ++frames) {
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    cv::RotatedRect box = startBox;
    if (tracks) {
      if (frames == 0) {
        cv::Mat roi = hsv(window);
        cv::calcHist(&roi, 1, channels, cv::Mat(), histogram, 1, bins, ranges);
        cv::normalize(histogram, histogram, 0, 255, cv::NORM_MINMAX);
      }
      cv::calcBackProject(&hsv, 1, channels, histogram, backProjection, ranges);
      box = cv::CamShift(backProjection, window,
                         cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1));
      if (window.area() == 0) window = start;
    }
    DrawBox(frame, box);
    if (!output.empty()) {
      if (!writer.isOpened() &&
          !writer.open(output, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'M', 'P', '4'), 25, frame.size()))
        return 1;
      writer.write(frame);
    }
  }
  writer.release();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d %.6f %d\n", frames, seconds, cv::getNumberOfCPUs());
  return 0;
}

// ---------------------------------------------------------------- parent

struct TPaths {
  fs::path self, kxtrack, standIn, data, clips;
};

// Runs a program with its output into `out`, on the cores the calling
// thread may use; its exit status.
int Spawn(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& err) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void PinTo(const std::string& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream list(cores);
  std::string part;
  while (std::getline(list, part, ',')) {
    const auto dash = part.find('-');
    const int from = std::stoi(part.substr(0, dash));
    const int to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
    for (int c = from; c <= to; ++c) CPU_SET(c, &set);
  }
  if (sched_setaffinity(0, sizeof set, &set) != 0) throw std::runtime_error("cannot pin to cores " + cores);
}

fs::path MakeClip(const TPaths& paths, const TSize& size) {
  const fs::path clip = paths.clips / ("road-" + std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                                       std::to_string(size.frames) + ".avi");
  if (fs::exists(clip)) return clip;
  fs::create_directories(paths.clips);
  const fs::path partial = clip.string() + ".partial.avi";
  const int status = Spawn({"/usr/bin/ffmpeg", "-v", "error", "-y", "-stream_loop", "-1", "-i",
                            (paths.data / "Megamind.avi").string(), "-vf",
                            "scale=" + std::to_string(size.width) + ":" + std::to_string(size.height), "-frames:v",
                            std::to_string(size.frames), "-an", "-c:v", "mpeg4", "-q:v", "3", partial.string()},
                           "/dev/null", paths.clips / "ffmpeg.log");
  if (status != 0) throw std::runtime_error("ffmpeg could not make " + clip.string() + ": " + ReadAll(paths.clips / "ffmpeg.log"));
  fs::rename(partial, clip);
  return clip;
}

struct TRun {
  double secondsPerFrame = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class TBench {
public:
  TBench(TPaths paths, int runs) : paths_(std::move(paths)), runs_(runs) {}

  // Seconds per frame of kxtrack (`program`) on the clip.
  double KXTrack(const fs::path& program, const fs::path& clip, const TSize& size, bool output,
                 const std::string& level) {
    const cv::Rect box = StartBox(size);
    std::vector<std::string> arguments = {program.string(), clip.string(), "--rect",
                                          std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                                              std::to_string(box.width) + "," + std::to_string(box.height),
                                          "--csv", (paths_.clips / "road.csv").string()};
    if (output) arguments.insert(arguments.end(), {"--output", (paths_.clips / "road-ours.avi").string()});
    setenv("RASTOVA_SIMD", level.c_str(), 1);
    const int status = Spawn(arguments, "/dev/null", paths_.clips / "kxtrack.err");
    unsetenv("RASTOVA_SIMD");
    const std::string summary = ReadAll(paths_.clips / "kxtrack.err");
    long long frames = 0;
    double seconds = 0, framesPerSecond = 0;
    const auto at = summary.find("kxtrack: ");
    // The rate has more digits than the seconds at the small sizes.
    if (status != 0 || at == std::string::npos ||
        std::sscanf(summary.c_str() + at, "kxtrack: %lld frames in %lf s, %lf frames per second", &frames, &seconds,
                    &framesPerSecond) != 3 ||
        frames != size.frames || framesPerSecond <= 0)
      throw std::runtime_error("kxtrack failed on " + clip.string() + ": " + summary);
    return 1.0 / framesPerSecond;
  }

  double Loop(const fs::path& clip, const std::string& decoder, const TSize& size, bool output, bool tracks,
              int cores) {
    const cv::Rect box = StartBox(size);
    const int status =
        Spawn({paths_.self.string(), "--loop", clip.string(), decoder, std::to_string(box.x), std::to_string(box.y),
               std::to_string(box.width), std::to_string(box.height), tracks ? "1" : "0",
               output ? (paths_.clips / "road-loop.avi").string() : ""},
              paths_.clips / "loop.out", paths_.clips / "loop.err");
    int frames = 0, threads = 0;
    double seconds = 0;
    const std::string result = ReadAll(paths_.clips / "loop.out");
    if (status != 0 || std::sscanf(result.c_str(), "%d %lf %d", &frames, &seconds, &threads) != 3 ||
        frames != size.frames)
      throw std::runtime_error("the OpenCV loop failed on " + clip.string() + ": " + ReadAll(paths_.clips / "loop.err"));
    if (threads != cores) throw std::runtime_error("the OpenCV loop saw " + std::to_string(threads) + " cores");
    return seconds / double(frames);
  }

  void Run(const std::vector<TSize>& sizes) {
    std::printf("Frames per second and x = ours / baseline (at least 1.0 is the goal for the road);\n"
                "median of %d runs; RASTOVA_SIMD for ours, OpenCV at its best for the baseline.\n",
                runs_);
    for (const auto& [cores, count] : kCoreSets) {
      PinTo(cores);
      for (const bool output : {false, true}) {
        std::printf("\n%d cores (%s), %s\n", count, cores.c_str(), output ? "with an output video" : "table only");
        std::printf("%-10s | %-38s | %-38s\n", "", "road (tracker taken out)", "whole (both trackers)");
        std::printf("%-10s | %8s %4s %7s %7s %7s | %8s %4s %7s %7s %7s\n", "size", "loop", "dec", "ours", "x avx2",
                    "x sse2", "loop", "dec", "ours", "x avx2", "x sse2");
        for (const TSize& size : sizes) Row(size, output, count);
        std::fflush(stdout);
      }
    }
  }

private:
  void Row(const TSize& size, bool output, int cores) {
    const fs::path clip = MakeClip(paths_, size);
    const std::vector<std::string> decoders = LoopDecoders(size);
    std::map<std::string, std::vector<double>> times;
    for (int run = 0; run < runs_; ++run) {
      for (const std::string& decoder : decoders) {
        times["loop road " + decoder].push_back(Loop(clip, decoder, size, output, false, cores));
        times["loop whole " + decoder].push_back(Loop(clip, decoder, size, output, true, cores));
      }
      for (const std::string& level : kLevels) {
        times["road " + level].push_back(KXTrack(paths_.standIn, clip, size, output, level));
        times["whole " + level].push_back(KXTrack(paths_.kxtrack, clip, size, output, level));
      }
    }
    const auto fps = [&](const std::string& key) { return 1.0 / Median(times[key]); };
    // The loop at its best: the fastest way of decoding.
    const auto fastest = [&](const std::string& part) {
      std::string best = decoders.front();
      for (const std::string& decoder : decoders)
        if (fps("loop " + part + " " + decoder) > fps("loop " + part + " " + best)) best = decoder;
      return best;
    };
    const std::string road = fastest("road"), whole = fastest("whole");
    const double loopRoad = fps("loop road " + road), loopWhole = fps("loop whole " + whole);
    std::printf("%4dx%-5d | %8.1f %4s %7.1f %7.2f %7.2f | %8.1f %4s %7.1f %7.2f %7.2f\n", size.width, size.height,
                loopRoad, DecoderLabel(road).c_str(), fps("road avx2"), fps("road avx2") / loopRoad,
                fps("road sse2") / loopRoad, loopWhole, DecoderLabel(whole).c_str(), fps("whole avx2"),
                fps("whole avx2") / loopWhole, fps("whole sse2") / loopWhole);
  }

  // OpenCV's own decoding, and FFmpeg's on kxtrack's threads and on one per
  // core (the same when kxtrack asks for that). This process is pinned as
  // the children are, so FFmpeg counts the same cores here.
  static std::vector<std::string> LoopDecoders(const TSize& size) {
    const std::string ours = std::to_string(rastova::dshow::FileDecoderThreads(size.width, size.height));
    std::vector<std::string> decoders = {"cv", ours};
    if (ours != "0") decoders.push_back("0");
    return decoders;
  }

  static std::string DecoderLabel(const std::string& decoder) { return decoder == "cv" ? "cv" : "ff" + decoder; }

  TPaths paths_;
  int runs_;
};

std::vector<TSize> SizesNamed(const std::string& list) {
  std::vector<TSize> sizes;
  std::stringstream names(list);
  std::string name;
  while (std::getline(names, name, ',')) {
    const auto found = std::find_if(kSizes.begin(), kSizes.end(), [&](const TSize& s) {
      return name == std::to_string(s.width) + "x" + std::to_string(s.height);
    });
    if (found == kSizes.end()) throw std::runtime_error("unknown size " + name);
    sizes.push_back(*found);
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 9 && arguments[0] == "--loop")
      return RunLoop(arguments[1], arguments[2],
                     {std::stoi(arguments[3]), std::stoi(arguments[4]), std::stoi(arguments[5]), std::stoi(arguments[6])},
                     arguments[7] == "1", arguments[8]);
    int runs = 3;
    std::vector<TSize> sizes = kSizes;
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
      if (arguments[i] == "--runs") runs = std::max(1, std::stoi(arguments[i + 1]));
      else if (arguments[i] == "--sizes") sizes = SizesNamed(arguments[i + 1]);
      else throw std::runtime_error("unknown option " + arguments[i]);
    }
    const char* data = std::getenv("RASTOVA_DATA_DIR");
    TPaths paths{fs::canonical("/proc/self/exe"), KXTRACK_PROGRAM, KXTRACK_STAND_IN_PROGRAM,
                 data && *data ? data : RASTOVA_DATA_DIR, BENCH_CLIP_FOLDER};
    TBench(paths, runs).Run(sizes);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_kxtrack_road: %s\n", e.what());
    return 1;
  }
}
