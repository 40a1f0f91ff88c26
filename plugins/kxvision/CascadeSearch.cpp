#include "plugins/kxvision/CascadeSearch.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace kxvision {
namespace {

// OpenCV's search steps two pixels while a window is under twice the
// cascade's size and one pixel from there on, where most of its time goes.
// Those large windows are searched here in two passes: every scale at a
// two-pixel step first (a quarter of the positions), then every pixel only
// around what that pass hit.
constexpr float kDenseFrom = 2.0F;

// A hit of the two-pixel pass is often an object's inner part (for a face:
// eyes to mouth), so the object around it may be up to twice as large; or
// it is the object itself, found one scale step too large.
constexpr double kLargestOverHit = 2.0;
// How far, relative to its own size, an object's window may reach beyond
// the hit that led to it.
constexpr double kSlack = 0.25;
// After a window fails the first stage the search skips the next position,
// so the positions it visits depend on where a row starts. Near an object
// windows pass that stage and every position is visited: a row started a
// few pixels early falls into step with a scan of the whole row.
constexpr int kLeadIn = 4;
// OpenCV's own tolerance when it groups neighbouring hits.
constexpr double kGroupEps = 0.2;

// One scale: the picture shrunk by `scale`, where the cascade's window
// stands for `window` pixels of the picture.
struct TLayer {
  float scale;
  cv::Size window;
  cv::Mat image;
};

struct THit {
  cv::Rect rect;  // in the picture
  float scale;
};

// The scales OpenCV's search uses, split where its step changes.
struct TScales {
  double largestSparse = 0;  // factor of the largest two-pixel-step window; 0: none
  std::vector<TLayer> dense;
};

cv::Size WindowAt(cv::Size window, double factor) {
  return {cvRound(window.width * factor), cvRound(window.height * factor)};
}

bool Fits(cv::Size inner, cv::Size outer) { return inner.width <= outer.width && inner.height <= outer.height; }

cv::Rect InPicture(const TLayer& layer, cv::Point at) {
  return {cvRound(at.x * layer.scale), cvRound(at.y * layer.scale), layer.window.width, layer.window.height};
}

// Same factors, sizes and shrinking as OpenCV, so that the layers hold the
// very pixels its search looks at.
TScales ScalesOf(const cv::Mat& gray, cv::Size window, const TCascadeSearch& search) {
  TScales scales;
  for (double factor = 1;; factor *= search.scaleStep) {
    const cv::Size size = WindowAt(window, factor);
    if (!Fits(size, gray.size())) break;
    if (size.width < search.smallest.width || size.height < search.smallest.height) continue;
    const auto scale = static_cast<float>(factor);
    if (scale < kDenseFrom) {
      scales.largestSparse = factor;
      continue;
    }
    TLayer layer{scale, size, {}};
    cv::resize(gray, layer.image, {cvRound(static_cast<float>(gray.cols) / scale), cvRound(static_cast<float>(gray.rows) / scale)},
               0, 0, cv::INTER_LINEAR);
    scales.dense.push_back(std::move(layer));
  }
  return scales;
}

// A layer searched at its own size steps two pixels.
std::vector<THit> SparseHits(cv::CascadeClassifier& cascade, const std::vector<TLayer>& layers, double scaleStep) {
  const cv::Size window = cascade.getOriginalWindowSize();
  std::vector<THit> hits;
  std::vector<cv::Rect> found;
  for (const TLayer& layer : layers) {
    cascade.detectMultiScale(layer.image, found, scaleStep, 0, 0, window, window);
    for (const cv::Rect& hit : found) hits.push_back({InPicture(layer, hit.tl()), layer.scale});
  }
  return hits;
}

// Adds `area` to the disjoint `areas`, absorbing every one it overlaps.
void JoinArea(std::vector<cv::Rect>& areas, cv::Rect area) {
  if (area.empty()) return;
  for (bool grown = true; grown;) {
    grown = false;
    for (auto other = areas.begin(); other != areas.end();) {
      if ((*other & area).empty()) {
        ++other;
        continue;
      }
      area |= *other;
      other = areas.erase(other);
      grown = true;
    }
  }
  areas.push_back(area);
}

// The parts of `layer` (in its own pixels) around hits its window may
// belong to, overlapping parts joined: a window scanned twice would count
// as its own neighbour.
std::vector<cv::Rect> DenseAreas(const TLayer& layer, const std::vector<THit>& hits, double scaleStep) {
  constexpr double kRounding = 1.001;  // the scales are floats of a running product
  const cv::Rect bounds(0, 0, layer.image.cols, layer.image.rows);
  std::vector<cv::Rect> areas;
  for (const THit& hit : hits) {
    if (layer.scale * scaleStep * kRounding < hit.scale || layer.scale > kLargestOverHit * hit.scale) continue;
    const int growX = std::max(layer.window.width - hit.rect.width, 0) + cvRound(kSlack * layer.window.width);
    const int growY = std::max(layer.window.height - hit.rect.height, 0) + cvRound(kSlack * layer.window.height);
    const cv::Rect around(hit.rect.x - growX, hit.rect.y - growY, hit.rect.width + 2 * growX, hit.rect.height + 2 * growY);
    const cv::Point topLeft(cvFloor(around.x / layer.scale) - kLeadIn, cvFloor(around.y / layer.scale));
    const cv::Point bottomRight(cvCeil(around.br().x / layer.scale) + 1, cvCeil(around.br().y / layer.scale) + 1);
    JoinArea(areas, cv::Rect(topLeft, bottomRight) & bounds);
  }
  return areas;
}

// Every position of `area` at a one-pixel step, visited as OpenCV visits
// large windows. It does so only when it shrinks a picture at least twofold,
// so it gets the area doubled (each pixel four times) to shrink back exactly.
void AddDenseHits(cv::CascadeClassifier& cascade, const TLayer& layer, const cv::Rect& area, std::vector<cv::Rect>& raw) {
  const cv::Size window = cascade.getOriginalWindowSize();
  if (!Fits(window, area.size())) return;
  cv::Mat doubled;
  cv::resize(layer.image(area), doubled, {}, 2, 2, cv::INTER_NEAREST);
  std::vector<cv::Rect> found;
  cascade.detectMultiScale(doubled, found, 2.0, 0, 0, window * 2, window * 2);
  for (const cv::Rect& hit : found) raw.push_back(InPicture(layer, area.tl() + cv::Point(hit.x / 2, hit.y / 2)));
}

void ClipTo(std::vector<cv::Rect>& found, const cv::Mat& picture) {
  for (cv::Rect& rect : found) rect &= cv::Rect(0, 0, picture.cols, picture.rows);
}

}  // namespace

std::vector<cv::Rect> SearchCascade(cv::CascadeClassifier& cascade, const cv::Mat& gray, const TCascadeSearch& search) {
  std::vector<cv::Rect> found;
  if (cascade.isOldFormatCascade()) {
    // Another code path inside OpenCV, with steps of its own.
    cascade.detectMultiScale(gray, found, search.scaleStep, search.minNeighbours, 0, search.smallest);
    ClipTo(found, gray);
    return found;
  }
  const cv::Size window = cascade.getOriginalWindowSize();
  const TScales scales = ScalesOf(gray, window, search);
  if (scales.largestSparse > 0)
    cascade.detectMultiScale(gray, found, search.scaleStep, 0, 0, search.smallest, WindowAt(window, scales.largestSparse));
  const std::vector<THit> hits = SparseHits(cascade, scales.dense, search.scaleStep);
  for (const TLayer& layer : scales.dense)
    for (const cv::Rect& area : DenseAreas(layer, hits, search.scaleStep)) AddDenseHits(cascade, layer, area, found);
  cv::groupRectangles(found, search.minNeighbours, kGroupEps);
  ClipTo(found, gray);
  return found;
}

}  // namespace kxvision
