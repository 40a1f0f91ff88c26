#include "plugins/kxvision/CascadeSearch.h"

#include <algorithm>
#include <array>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/SimdLevel.h"

namespace kxvision {
namespace {

// OpenCV's tolerance when it groups neighbouring hits.
constexpr double kGroupEps = 0.2;
// Rows of windows a parallel task tests.
constexpr int kRowsPerTask = 8;

// One scale of OpenCV's search: the picture shrunk by `factor`, where the
// cascade's window stands for `window` pixels of the picture.
struct TScale {
  float factor;
  cv::Size window, shrunk;
  int step;  // between windows, in the shrunk picture's pixels
};

cv::Size WindowAt(cv::Size window, float factor) {
  return {cvRound(static_cast<float>(window.width) * factor), cvRound(static_cast<float>(window.height) * factor)};
}

bool Smaller(cv::Size a, cv::Size b) { return a.width < b.width || a.height < b.height; }

// OpenCV's factors, in its own arithmetic (a running product in double,
// kept as float), and its choice of the nearest scale when the smallest
// window asked for exceeds the picture.
std::vector<float> FactorsOf(cv::Size picture, cv::Size window, const TCascadeSearch& search) {
  std::vector<float> all;
  for (double factor = 1;; factor *= search.scaleStep) {
    if (cvRound(window.width * factor) > picture.width || cvRound(window.height * factor) > picture.height) break;
    all.push_back(static_cast<float>(factor));
  }
  std::vector<float> kept;
  for (const float factor : all) {
    const cv::Size size = WindowAt(window, factor);
    if (Smaller(picture, size)) break;
    if (!Smaller(size, search.smallest)) kept.push_back(factor);
  }
  if (kept.empty() && !all.empty()) {
    const auto distance = [&](float factor) {
      const cv::Size size = WindowAt(window, factor);
      const double dx = search.smallest.width - size.width, dy = search.smallest.height - size.height;
      return dx * dx + dy * dy;
    };
    kept.push_back(*std::min_element(all.begin(), all.end(),
                                     [&](float a, float b) { return distance(a) < distance(b); }));
  }
  return kept;
}

std::vector<TScale> ScalesOf(cv::Size picture, cv::Size window, const TCascadeSearch& search) {
  std::vector<TScale> scales;
  if (Smaller(picture, window)) return scales;
  for (const float factor : FactorsOf(picture, window, search))
    scales.push_back({factor, WindowAt(window, factor),
                      {cvRound(static_cast<float>(picture.width) / factor),
                       cvRound(static_cast<float>(picture.height) / factor)},
                      factor >= 2 ? 1 : 2});
  return scales;
}

// Rows of windows (in steps) OpenCV's search visits at `scale`. It splits
// every scale's rows into as many stripes as its first scale has runs of 32
// window columns, each stripe a whole number of steps rounded from the
// rows' count in steps; when that leaves out the last row, its search never
// tests it, and so neither does ours.
int RowsVisited(const TScale& scale, const TScale& first, cv::Size window) {
  const auto working = [window](const TScale& s) {
    return cv::Size(std::max(s.shrunk.width + 1 - window.width, 0), std::max(s.shrunk.height + 1 - window.height, 0));
  };
  const int stripes = cvCeil(working(first).width / 32.);
  const int height = working(scale).height;
  const int stripe = std::max((height / scale.step + stripes - 1) / stripes, 1) * scale.step;
  const int visited = std::min(stripes * stripe, height);
  return (visited + scale.step - 1) / scale.step;
}

// One layout per step, wide enough for that step's widest layer.
std::array<THaarLayout, 2> LayoutsOf(const std::vector<TScale>& scales) {
  std::array<int, 2> columns{0, 0};
  for (const TScale& scale : scales)
    columns[static_cast<std::size_t>(scale.step - 1)] =
        std::max(columns[static_cast<std::size_t>(scale.step - 1)], scale.shrunk.width + 1);
  return {THaarLayout::For(1, columns[0]), THaarLayout::For(2, columns[1])};
}

void ClipTo(std::vector<cv::Rect>& found, const cv::Mat& picture) {
  const cv::Rect inside(0, 0, picture.cols, picture.rows);
  for (cv::Rect& rect : found) rect &= inside;
  found.erase(std::remove_if(found.begin(), found.end(), [](const cv::Rect& rect) { return rect.empty(); }),
              found.end());
}

}  // namespace

bool TCascade::Read(const cv::FileNode& root) {
  if (!opencv_.read(root)) return false;
  stages_ = ReadHaarStages(root);
  return true;
}

bool TCascade::Load(const std::string& path) {
  try {
    if (!opencv_.load(path) || opencv_.empty()) return false;
    if (opencv_.isOldFormatCascade()) {
      stages_.reset();
      return true;
    }
    const cv::FileStorage storage(path, cv::FileStorage::READ);
    stages_ = ReadHaarStages(storage.getFirstTopLevelNode());
    return true;
  } catch (const cv::Exception&) {
    return false;
  }
}

bool TCascade::OwnWindowTest() const {
#if defined(__x86_64__)
  return stages_ && SimdAllows(TSimdLevel::kAvx2);
#else
  return false;
#endif
}

std::vector<cv::Rect> TCascade::Search(const cv::Mat& gray, const TCascadeSearch& search) {
  CV_Assert(gray.type() == CV_8UC1);
  std::vector<cv::Rect> found;
#if defined(__x86_64__)
  if (OwnWindowTest()) {
    found = RawHits(gray, search);
    cv::groupRectangles(found, search.minNeighbours, kGroupEps);
    ClipTo(found, gray);
    return found;
  }
#endif
  opencv_.detectMultiScale(gray, found, search.scaleStep, search.minNeighbours, 0, search.smallest);
  return found;
}

#if defined(__x86_64__)
std::vector<cv::Rect> TCascade::RawHits(const cv::Mat& gray, const TCascadeSearch& search) {
  const std::vector<TScale> scales = ScalesOf(gray.size(), stages_->window, search);
  const std::array<THaarLayout, 2> layouts = LayoutsOf(scales);
  layers_.resize(scales.size());
  // Shrunk as OpenCV's search shrinks them, so that the windows hold the
  // very pixels its windows hold.
  cv::parallel_for_(cv::Range(0, static_cast<int>(scales.size())), [&](const cv::Range& range) {
    cv::Mat shrunk;
    for (int i = range.start; i < range.end; ++i) {
      const TScale& scale = scales[static_cast<std::size_t>(i)];
      cv::resize(gray, shrunk, scale.shrunk, 1. / scale.factor, 1. / scale.factor, cv::INTER_LINEAR_EXACT);
      layers_[static_cast<std::size_t>(i)].Prepare(shrunk, layouts[static_cast<std::size_t>(scale.step - 1)],
                                                   stages_->window);
    }
  });

  std::vector<THaarProgram> programs;
  for (const THaarLayout& layout : layouts) programs.emplace_back(*stages_, layout);
  struct TTask {
    int layer, firstRow, lastRow;
  };
  std::vector<TTask> tasks;
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const int rows = std::min(layers_[i].Rows(), RowsVisited(scales[i], scales.front(), stages_->window));
    for (int row = 0; row < rows; row += kRowsPerTask)
      tasks.push_back({static_cast<int>(i), row, std::min(row + kRowsPerTask, rows)});
  }
  std::vector<std::vector<cv::Point>> corners(tasks.size());
  cv::parallel_for_(cv::Range(0, static_cast<int>(tasks.size())), [&](const cv::Range& range) {
    for (int t = range.start; t < range.end; ++t) {
      const TTask& task = tasks[static_cast<std::size_t>(t)];
      const TScale& scale = scales[static_cast<std::size_t>(task.layer)];
      layers_[static_cast<std::size_t>(task.layer)].FindAvx2(*stages_, programs[static_cast<std::size_t>(scale.step - 1)],
                                                            task.firstRow, task.lastRow,
                                                            corners[static_cast<std::size_t>(t)]);
    }
  });

  std::vector<cv::Rect> hits;
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const TScale& scale = scales[static_cast<std::size_t>(tasks[t].layer)];
    for (const cv::Point& at : corners[t])
      hits.emplace_back(cvRound(static_cast<float>(at.x) * scale.factor), cvRound(static_cast<float>(at.y) * scale.factor),
                        scale.window.width, scale.window.height);
  }
  return hits;
}
#endif

}  // namespace kxvision
