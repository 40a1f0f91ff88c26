#include "plugins/kxvision/ObjectTracker.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "plugins/kxvision/TrackerSpace.h"
#include "plugins/kxvision/VisionImage.h"

namespace kxvision {
namespace {

// A colour must make up this share of the object to count at all.
constexpr float kMinShare = 0.002f;
// CamShift measures four standard deviations; a solid rectangle is sqrt(12).
constexpr float kSolidExtent = 0.8660254f;
// Largest change of the box's sides from one frame to the next.
constexpr float kMaxGrowth = 1.08f;
// The box is trusted while the model's density inside it stays above this
// share of the reference; below, the object is taken as hidden or lost.
constexpr double kMinCoverage = 0.45;
// A region found by the search is taken up at this share of the reference density.
constexpr double kReacquireDensity = 0.5;
// Frames of coasting on the last motion before the box stands still.
constexpr int kCoastFrames = 20;

void Normalise(TObjectTracker::THistogram& histogram) {
  float sum = 0;
  for (float count : histogram) sum += count;
  if (sum > 0)
    for (float& count : histogram) count /= sum;
}

// The region drawn round an object holds some of its surroundings too: take
// out as much of the surroundings' colours as the two histograms share.
TObjectTracker::THistogram WithoutSurroundings(const TObjectTracker::THistogram& region,
                                               const TObjectTracker::THistogram& surroundings) {
  float shared = 0;
  for (int bin = 0; bin < TObjectTracker::kBins; ++bin) shared += std::min(region[bin], surroundings[bin]);
  TObjectTracker::THistogram own{};
  float left = 0;
  for (int bin = 0; bin < TObjectTracker::kBins; ++bin) {
    own[bin] = std::max(region[bin] - shared * surroundings[bin], 0.0f);
    left += own[bin];
  }
  // Nothing of its own: an object that looks like its surroundings keeps
  // the region's colours.
  if (left < 0.05f) return region;
  Normalise(own);
  return own;
}

cv::Rect Frame(cv::Size size) { return {0, 0, size.width, size.height}; }

cv::Rect Grown(cv::Rect rect, double factor) {
  const int dx = static_cast<int>(rect.width * factor), dy = static_cast<int>(rect.height * factor);
  return {rect.x - dx, rect.y - dy, rect.width + 2 * dx, rect.height + 2 * dy};
}

cv::Rect Around(const cv::RotatedRect& box, cv::Size frame) { return box.boundingRect() & Frame(frame); }

double Mass(const cv::Mat& backProjection, cv::Rect window) {
  return window.area() > 0 ? cv::sum(backProjection(window))[0] / 255.0 : 0.0;
}

double Density(const cv::Mat& backProjection, cv::Rect window) {
  return window.area() > 0 ? Mass(backProjection, window) / window.area() : 0.0;
}

float Limited(float value, float previous) {
  return std::clamp(value, previous / kMaxGrowth, previous * kMaxGrowth);
}

// The angle, turned by half turns to lie within a quarter turn of `previous`.
float Unwrapped(float angle, float previous) {
  while (angle - previous > 90) angle -= 180;
  while (angle - previous < -90) angle += 180;
  return angle;
}

TKXVisionRotatedRect Reported(const cv::RotatedRect& box) {
  return {box.center.x, box.center.y, box.size.width, box.size.height, box.angle};
}

}  // namespace

TObjectTracker::TObjectTracker() : TVisionObject("object tracker") {}

TKXVisionStatus TObjectTracker::initialize(TKXVisionImage* image, const TKXVisionRect& rect) {
  return Guarded("initialize", [&] {
    const cv::Mat frame = SamplesOf(Required(image, "image"), "image");
    if (frame.type() != CV_8UC3) throw EInvalidArgument("image is not 8-bit blue-green-red");
    if (rect.width <= 0 || rect.height <= 0)
      throw EInvalidArgument("rect size " + std::to_string(rect.width) + " x " + std::to_string(rect.height) +
                             " is not above 0");
    const cv::Rect region = cv::Rect(rect.x, rect.y, rect.width, rect.height) & Frame(frame.size());
    if (region.empty()) throw EInvalidArgument("rect lies outside the image");
    Start(ToTrackerSpace(frame), region);
  });
}

void TObjectTracker::Start(const cv::Mat& trackerSpace, cv::Rect region) {
  frame_ = trackerSpace.size();
  // What surrounds the object matters most, the rest of the frame a little.
  const THistogram near = Histogram(trackerSpace, Grown(region, 1.0) & Frame(frame_), region);
  object_ = WithoutSurroundings(Histogram(trackerSpace, region, {}), near);
  const THistogram whole = Histogram(trackerSpace, Frame(frame_), region);
  for (int bin = 0; bin < kBins; ++bin) surroundings_[bin] = 0.7f * near[bin] + 0.3f * whole[bin];
  UpdateWeights();
  const cv::Mat backProjection = BackProject(trackerSpace);
  window_ = region;
  box_ = cv::RotatedRect(cv::Point2f(region.x + region.width / 2.0f, region.y + region.height / 2.0f),
                         cv::Size2f(static_cast<float>(region.width), static_cast<float>(region.height)), 0);
  velocity_ = {};
  referenceDensity_ = std::max(Density(backProjection, region), 0.01);
  held_ = true;
  framesCoasted_ = 0;
  framesTracked_ = 0;
  initialized_ = true;
}

TKXVisionStatus TObjectTracker::track(TKXVisionImage* image, TKXVisionImage** backProjection,
                                      TKXVisionRotatedRect* box) {
  return Guarded("track", [&] {
    TKXVisionImage*& projectionOut = OutParameter(backProjection, "backProjection");
    TKXVisionRotatedRect& boxOut = OutParameter(box, "box");
    const cv::Mat trackerSpace = SamplesOf(Required(image, "image"), "image");
    if (trackerSpace.type() != CV_8UC3) throw EInvalidArgument("image is not convert(1) of a frame");
    if (!initialized_) return;
    if (trackerSpace.size() != frame_) throw EInvalidArgument("image size differs from the initial frame's");
    cv::Mat projection = BackProject(trackerSpace);
    box_ = Follow(projection);
    if (held_) LearnSurroundings(trackerSpace);
    boxOut = Reported(box_);
    projectionOut = TImage::Of(std::move(projection));
  });
}

TObjectTracker::THistogram TObjectTracker::Histogram(const cv::Mat& trackerSpace, cv::Rect region,
                                                     cv::Rect excluded) const {
  // Four sets of counts taken in turn: runs of one colour would otherwise
  // wait on the same counter from pixel to pixel.
  std::array<std::array<std::int32_t, colour_bins::kDarkBin + 1>, 4> counts{};
  std::vector<std::uint8_t> bins(static_cast<std::size_t>(std::max(region.width, 0)));
  const auto count = [&](int from, int to) {
    const std::uint8_t* bin = bins.data() + (from - region.x);
    int x = from;
    for (; x + 4 <= to; x += 4, bin += 4) {
      ++counts[0][bin[0]];
      ++counts[1][bin[1]];
      ++counts[2][bin[2]];
      ++counts[3][bin[3]];
    }
    for (; x < to; ++x, ++bin) ++counts[0][*bin];
  };
  for (int y = region.y; y < region.y + region.height; ++y) {
    colour_bins::BinRow(trackerSpace.ptr(y) + 3 * region.x, bins.data(), region.width);
    const int end = region.x + region.width;
    if (y < excluded.y || y >= excluded.y + excluded.height || excluded.width <= 0) {
      count(region.x, end);
      continue;
    }
    count(region.x, std::clamp(excluded.x, region.x, end));
    count(std::clamp(excluded.x + excluded.width, region.x, end), end);
  }
  THistogram histogram{};
  for (int bin = 0; bin < kBins; ++bin)
    histogram[bin] = static_cast<float>(counts[0][bin] + counts[1][bin] + counts[2][bin] + counts[3][bin]);
  Normalise(histogram);
  return histogram;
}

// A colour's weight: how strongly it marks the object against its
// surroundings, times the square root of its share of the object relative
// to the object's main colour.
void TObjectTracker::UpdateWeights() {
  const float main = std::max(*std::max_element(object_.begin(), object_.end()), 1e-6f);
  for (int bin = 0; bin < kBins; ++bin) {
    const float share = object_[bin];
    const float contrast = share / (share + surroundings_[bin] + 1e-6f);
    const float weight = share < kMinShare ? 0.0f : contrast * std::sqrt(share / main);
    weights_[bin] = static_cast<std::uint8_t>(std::lround(255.0f * std::min(weight, 1.0f)));
  }
}

void TObjectTracker::LearnSurroundings(const cv::Mat& trackerSpace) {
  const cv::Rect held = Around(box_, frame_);
  if (held.empty()) return;
  const THistogram now = Histogram(trackerSpace, Grown(held, 0.75) & Frame(frame_), held);
  for (int bin = 0; bin < kBins; ++bin) surroundings_[bin] = 0.85f * surroundings_[bin] + 0.15f * now[bin];
  UpdateWeights();
}

cv::Mat TObjectTracker::BackProject(const cv::Mat& trackerSpace) const {
  cv::Mat projection(trackerSpace.size(), CV_8UC1);
  std::vector<std::uint8_t> bins(static_cast<std::size_t>(trackerSpace.cols));
  for (int y = 0; y < trackerSpace.rows; ++y) {
    colour_bins::BinRow(trackerSpace.ptr(y), bins.data(), trackerSpace.cols);
    colour_bins::LookUpRow(bins.data(), weights_, projection.ptr(y), trackerSpace.cols);
  }
  return projection;
}

cv::RotatedRect TObjectTracker::Follow(const cv::Mat& backProjection) {
  const cv::TermCriteria criteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 10, 1);
  const cv::Point2f previous = box_.center;
  cv::Rect window = (window_ + cv::Point(cvRound(velocity_.x), cvRound(velocity_.y))) & Frame(frame_);
  if (window.empty() && !Reacquire(backProjection, window)) return Coasted();
  cv::RotatedRect found = cv::CamShift(backProjection, window, criteria);
  if (found.size.area() < 4 || Coverage(backProjection, Steady(found)) < kMinCoverage) {
    // Collapsed or lost: look over the whole frame before giving up.
    if (!Reacquire(backProjection, window)) return Coasted();
    found = cv::CamShift(backProjection, window, criteria);
  }
  const cv::RotatedRect steady = Steady(found);
  // Part of the object hidden: hold the size and go on with the last motion,
  // searching from there next time.
  const double coverage = Coverage(backProjection, steady);
  if (found.size.area() < 4 || coverage < kMinCoverage) return Coasted();

  velocity_ = 0.6f * velocity_ + 0.4f * (steady.center - previous);
  window_ = Around(found, frame_);
  referenceDensity_ = framesTracked_ == 0 ? coverage * referenceDensity_
                                          : 0.95 * referenceDensity_ + 0.05 * coverage * referenceDensity_;
  held_ = true;
  framesCoasted_ = 0;
  ++framesTracked_;
  return steady;
}

// How much of the model the box holds, against the reference density.
double TObjectTracker::Coverage(const cv::Mat& backProjection, const cv::RotatedRect& box) const {
  const cv::Rect around = Around(box, frame_);
  if (around.area() <= 0) return 0;
  cv::Mat inside = cv::Mat::zeros(around.size(), CV_8UC1);
  cv::Point2f corners[4];
  box.points(corners);
  cv::Point points[4];
  for (int i = 0; i < 4; ++i) points[i] = cv::Point(cvRound(corners[i].x) - around.x, cvRound(corners[i].y) - around.y);
  cv::fillConvexPoly(inside, points, 4, cv::Scalar(255));
  const double density = cv::mean(backProjection(around), inside)[0] / 255.0;
  return density / referenceDensity_;
}

// Moves the box on by its last motion, slowing down, and starts the next
// search from there.
cv::RotatedRect TObjectTracker::Coasted() {
  held_ = false;
  if (++framesCoasted_ > kCoastFrames) velocity_ = {};
  cv::RotatedRect moved = box_;
  moved.center += velocity_;
  velocity_ *= 0.95f;
  window_ = Around(moved, frame_);
  return moved;
}

// The window of the box's size over the part of the frame that matches the
// model best; false when nothing matches convincingly.
bool TObjectTracker::Reacquire(const cv::Mat& backProjection, cv::Rect& window) const {
  // The search runs on a quarter of the resolution: a region of the
  // object's size is found as well there, at a sixteenth of the cost.
  constexpr int kStep = 4;
  const cv::Rect bounds = box_.boundingRect();
  const cv::Size size(std::max(kStep, bounds.width), std::max(kStep, bounds.height));
  if (size.width > frame_.width || size.height > frame_.height) return false;
  cv::Mat coarse;
  cv::resize(backProjection, coarse, cv::Size(frame_.width / kStep, frame_.height / kStep), 0, 0, cv::INTER_AREA);
  const cv::Size coarseSize(size.width / kStep, size.height / kStep);
  cv::Mat sums;
  cv::boxFilter(coarse, sums, CV_32F, coarseSize, cv::Point(0, 0), true, cv::BORDER_CONSTANT);
  double best = 0;
  cv::Point at;
  cv::minMaxLoc(sums(cv::Rect(0, 0, coarse.cols - coarseSize.width + 1, coarse.rows - coarseSize.height + 1)),
                nullptr, &best, nullptr, &at);
  if (best / 255.0 < kReacquireDensity * referenceDensity_) return false;
  window = cv::Rect(at * kStep, size) & Frame(frame_);
  return true;
}

cv::RotatedRect TObjectTracker::Steady(const cv::RotatedRect& found) const {
  cv::RotatedRect steady = found;
  steady.size = cv::Size2f(found.size.width * kSolidExtent, found.size.height * kSolidExtent);
  if (framesTracked_ == 0) return steady;
  steady.angle = Unwrapped(found.angle, box_.angle);
  steady.size.width = Limited(steady.size.width, box_.size.width);
  steady.size.height = Limited(steady.size.height, box_.size.height);
  return steady;
}

}  // namespace kxvision
