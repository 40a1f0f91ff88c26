// Face finding on real pictures from Debian's opencv-doc (a photo and frames
// of an animated film): our finder through the plug-in's interface against
// OpenCV's detectMultiScale at its default parameters (scale step 1.1, three
// neighbours, and the finder's smallest face, so that both search the same
// sizes) over the gray, equalised picture, with the same cascade.
//
// Two sets: nine pictures whose faces were checked by eye, and every frame of
// Megamind.avi, whose truth is what the default search finds there (the
// question is whether ours finds the same faces, and no others).
//
// Counters: faces (faces found: overlap above 0.5 with a face of the truth,
// each face counted once), false (detections matching no face), ms/image
// (processor time, all threads), x_default (time over the default's on the
// same set in the same run).

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/videoio.hpp>

#include "bench/vision/VisionBench.h"
#include "lib/vision/KXVisionCalls.h"
#include "tests/support/SampleData.h"

namespace rastova::bench {
namespace {

struct TPicture {
  cv::Mat image;
  std::vector<cv::Rect> faces;  // checked by eye
};

// Every face a viewer would call one, blurred crowd faces aside.
std::vector<TPicture> Pictures() {
  std::vector<TPicture> pictures;
  pictures.push_back({cv::imread(test::SampleFile("messi5.jpg").string()), {{226, 93, 38, 38}}});
  const std::vector<std::pair<int, std::vector<cv::Rect>>> frames = {
      {30, {{250, 198, 127, 127}, {455, 175, 75, 75}}},
      {60, {{222, 200, 140, 140}, {462, 170, 78, 78}}},
      {90, {{245, 158, 145, 145}, {472, 167, 72, 72}}},
      {120, {{400, 185, 145, 145}}},
      {150, {{392, 168, 192, 192}}},
      {180, {{205, 127, 216, 216}}},
      {210, {{224, 72, 330, 330}}},
      {240, {{240, 105, 273, 273}}}};
  cv::VideoCapture video(test::SampleFile("Megamind.avi").string());
  cv::Mat frame;
  std::size_t next = 0;
  for (int index = 0; next < frames.size() && video.read(frame); ++index)
    if (index == frames[next].first) pictures.push_back({frame.clone(), frames[next++].second});
  return pictures;
}

double Overlap(const cv::Rect& a, const cv::Rect& b) {
  const double shared = (a & b).area();
  return shared / (a.area() + b.area() - shared);
}

struct TScore {
  int faces = 0;
  int falseDetections = 0;
};

TScore Score(const std::vector<cv::Rect>& found, const std::vector<cv::Rect>& faces) {
  TScore score;
  std::vector<bool> taken(faces.size(), false);
  for (const cv::Rect& hit : found) {
    bool matched = false;
    for (std::size_t i = 0; i < faces.size() && !matched; ++i)
      if (!taken[i] && Overlap(hit, faces[i]) > 0.5) taken[i] = matched = true;
    if (matched) ++score.faces; else ++score.falseDetections;
  }
  return score;
}

// The finder's smallest face.
const cv::Size kSmallestFace(34, 34);

std::vector<cv::Rect> DefaultDetect(cv::CascadeClassifier& cascade, const cv::Mat& image) {
  cv::Mat gray;
  cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(gray, gray);
  std::vector<cv::Rect> found;
  cascade.detectMultiScale(gray, found, 1.1, 3, 0, kSmallestFace);
  return found;
}

// Every frame of the film, with the default search's faces as its truth.
const std::vector<TPicture>& FilmFrames() {
  static const std::vector<TPicture> frames = [] {
    std::vector<TPicture> all;
    cv::CascadeClassifier cascade(RASTOVA_FRONTAL_FACE_CASCADE);
    cv::VideoCapture video((std::filesystem::path(RASTOVA_DATA_DIR) / "Megamind.avi").string());
    for (cv::Mat frame; video.read(frame);) all.push_back({frame.clone(), DefaultDetect(cascade, frame)});
    return all;
  }();
  return frames;
}

std::vector<cv::Rect> OurDetect(TKXVisionObjectsFinder& finder, cv::Mat& image) {
  auto over = kxv::CreateImageOverBuffer(VisionLibrary(), image.cols, image.rows, kxvDepth8U, 3,
                                         static_cast<std::int32_t>(image.step[0]), image.data);
  kxv::FindObjects(finder, *over);
  std::vector<cv::Rect> found;
  for (std::int32_t i = 0; i < kxv::Count(finder, "face"); ++i) {
    const TKXVisionRect r = kxv::Rect(finder, "face", i);
    found.emplace_back(r.x, r.y, r.width, r.height);
  }
  return found;
}

enum TSet { kPhotos, kFilm };

double& DefaultMsPerImage(TSet set) {
  static double ms[2] = {0, 0};
  return ms[set];
}

template <typename Detect>
void RunFaces(benchmark::State& state, TSet set, Detect detect, bool isDefault) {
  std::vector<TPicture> pictures = set == kPhotos ? Pictures() : FilmFrames();
  if (pictures.size() < 2) {
    state.SkipWithError("sample pictures missing: run scripts/install-deps");
    return;
  }
  detect(pictures.front().image);  // warm-up
  TScore total;
  double seconds = 0;
  for (auto _ : state) {
    total = {};
    for (TPicture& picture : pictures) {
      const double begin = ProcessSeconds();
      const std::vector<cv::Rect> found = detect(picture.image);
      seconds += ProcessSeconds() - begin;
      const TScore score = Score(found, picture.faces);
      total.faces += score.faces;
      total.falseDetections += score.falseDetections;
    }
  }
  const double msPerImage = 1000 * seconds / static_cast<double>(state.iterations() * pictures.size());
  if (isDefault) DefaultMsPerImage(set) = msPerImage;
  int truth = 0;
  for (const TPicture& picture : pictures) truth += static_cast<int>(picture.faces.size());
  state.counters["faces"] = total.faces;
  state.counters["of"] = truth;
  state.counters["false"] = total.falseDetections;
  state.counters["ms/image"] = msPerImage;
  if (DefaultMsPerImage(set) > 0) state.counters["x_default"] = msPerImage / DefaultMsPerImage(set);
}

void FacesDefault(benchmark::State& state, TSet set) {
  cv::CascadeClassifier cascade(RASTOVA_FRONTAL_FACE_CASCADE);
  RunFaces(state, set, [&](cv::Mat& image) { return DefaultDetect(cascade, image); }, true);
}

void FacesOurs(benchmark::State& state, TSet set) {
  auto finder = kxv::CreateObjectsFinder(VisionLibrary());
  kxv::AddClassifier(*finder, "face", *kxv::LoadClassifier(VisionLibrary(), ":FRONTALFACEDEFAULT"));
  RunFaces(state, set, [&](cv::Mat& image) { return OurDetect(*finder, image); }, false);
}

BENCHMARK_CAPTURE(FacesDefault, Photos, kPhotos)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FacesOurs, Photos, kPhotos)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FacesDefault, FilmFrames, kFilm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FacesOurs, FilmFrames, kFilm)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rastova::bench
