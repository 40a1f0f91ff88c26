#include "plugins/kxvision/ObjectTracker.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "plugins/kxvision/CellFeatures.h"
#include "plugins/kxvision/TrackerSpace.h"
#include "plugins/kxvision/VisionImage.h"

namespace kxvision {
namespace {

using cell_features::kCell;

// Patch pixels the patch (object and context) is resampled to: enough
// detail for the appearance, few enough cells for a fast response.
constexpr float kPatchArea = 150.0f * 150.0f;
// Context added to each side of the object, in its mean side lengths.
constexpr float kContext = 1.0f;
// The wanted peak's spread, against the object's diagonal in cells.
constexpr double kPeakSpread = 1.0 / 12;
// Learning rates while the object is held: appearance changes faster than
// the object's colours do.
constexpr double kAppearanceRate = 0.015;
constexpr double kColourRate = 0.04;
// The appearance learns from one in this many of those frames, at as many
// times its rate: the same memory for a fraction of the resampled patches.
constexpr int kAppearanceEvery = 2;
// Weight of the colour response in the fused response, for an object
// whose colours set it wholly apart from its surroundings.
constexpr double kColourWeight = 0.3;
// Distinctness of colour from which it gets its full weight, and from
// which the share of the object's colours in the box rates a frame too.
constexpr double kFullDistinctness = 0.5;
constexpr double kTellingDistinctness = 0.3;
// Steps tried each frame: a size a little larger and smaller, a turn
// either way; a change must beat the unchanged patch by this factor.
constexpr float kScaleStep = 1.03f;
constexpr float kTurnStep = 3.0f;
constexpr double kChangePenalty = 0.99;
// Turns are tried on every frame while the object has turned within the
// last of these frames, and on every other frame while it keeps still: most
// objects seldom turn, and a turn that starts is taken up a frame later.
constexpr int kTurningFrames = 15;
constexpr int kStillTurnEvery = 2;
// A response is rated against the usual one of held frames: below the
// first shares of the usual the object is lost; the models learn only from
// frames that reach the second, and a searched patch must reach the third
// to be taken up again.
// The share of the object's colours in the box is steadier than the peak
// and must stay closer to its usual.
constexpr TConfidenceShares kHeld{0.35, 0, 0.5};
constexpr TConfidenceShares kLearning{0.6, 0.3, 0.85};
constexpr TConfidenceShares kFound{0.6, 0.4, 0.75};
// The first responses come from a filter that has seen only a frame or
// two and stand out far more than later ones: the usual response is taken
// from the frames after them, as a running mean. Until then it is guessed
// as these shares of the filter's answer to the very patch it learnt.
constexpr int kSettlingFrames = 3;
constexpr double kSettledPeak = 0.6, kSettledSharpness = 0.3;
constexpr double kUsualRate = 0.05;
// Patches tried per frame while lost, and how fast the searched ring
// widens (in patch diagonals per lost frame).
constexpr int kSearchesPerFrame = 8;
constexpr float kSearchWidening = 0.5f;
// The turn, either way, of the object's last pose that the search tries too.
constexpr float kSearchTurn = 15.0f;
// How far the object's size may wander from its first size.
constexpr float kSmallest = 0.2f, kLargest = 5.0f;
// The back projection outside the appearance model's reach.
constexpr double kOutsideWeight = 0.35;
// The appearance's weights in the back projection vary slowly: they are
// laid at this fraction of the resolution and enlarged, at a fraction of
// the cost.
constexpr int kCoarse = 4;

cv::Rect FrameRect(cv::Size size) { return {0, 0, size.width, size.height}; }

// How far the highest value stands out of the rest: the average peak to
// correlation energy.
double Sharpness(const cv::Mat& response) {
  double low = 0, high = 0;
  cv::minMaxLoc(response, &low, &high);
  double spread = 0;
  for (int y = 0; y < response.rows; ++y) {
    const float* value = response.ptr<float>(y);
    for (int x = 0; x < response.cols; ++x) spread += (value[x] - low) * (value[x] - low);
  }
  spread /= static_cast<double>(response.total());
  return spread > 0 ? (high - low) * (high - low) / spread : 0.0;
}

// The offset of the true peak from the whole cell `at`, from a parabola
// through its neighbours.
float SubCell(float before, float at, float after) {
  const float curvature = before - 2 * at + after;
  if (curvature >= 0) return 0;
  return std::clamp(0.5f * (before - after) / curvature, -0.5f, 0.5f);
}

cv::Point2f PeakOf(const cv::Mat& map, cv::Point at) {
  cv::Point2f peak(static_cast<float>(at.x), static_cast<float>(at.y));
  if (at.x > 0 && at.x + 1 < map.cols)
    peak.x += SubCell(map.at<float>(at.y, at.x - 1), map.at<float>(at), map.at<float>(at.y, at.x + 1));
  if (at.y > 0 && at.y + 1 < map.rows)
    peak.y += SubCell(map.at<float>(at.y - 1, at.x), map.at<float>(at), map.at<float>(at.y + 1, at.x));
  return peak;
}

int Odd(float length) { return std::max(1, static_cast<int>(std::lround(length)) | 1); }

// The map from an image of `to` pixels to one of `from` pixels that
// stretches the one over the other, pixel edges on pixel edges (as
// cv::resize lays them).
cv::Matx23d Stretching(cv::Size from, cv::Size to) {
  const double sx = static_cast<double>(from.width) / to.width, sy = static_cast<double>(from.height) / to.height;
  return {sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5};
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
    const cv::Rect region = cv::Rect(rect.x, rect.y, rect.width, rect.height) & FrameRect(frame.size());
    if (region.empty()) throw EInvalidArgument("rect lies outside the image");
    Start(ToTrackerSpace(frame), region);
  });
}

TKXVisionStatus TObjectTracker::track(TKXVisionImage* image, TKXVisionImage** backProjection,
                                      TKXVisionRotatedRect* box) {
  return Guarded("track", [&] {
    TKXVisionImage*& projectionOut = OutParameter(backProjection, "backProjection");
    TKXVisionRotatedRect& boxOut = OutParameter(box, "box");
    const cv::Mat hsv = SamplesOf(Required(image, "image"), "image");
    if (hsv.type() != CV_8UC3) throw EInvalidArgument("image is not convert(1) of a frame");
    if (!initialized_) return;
    // Another camera or format: what was learnt does not apply to it.
    if (hsv.size() != frame_) sizeChanged_ = true;
    if (sizeChanged_) return;
    TakeFrame(hsv);
    if (lost_) Search();
    else Follow(hsv);
    if (!lost_) boxOut = Reported();
    projectionOut = TImage::Of(FusedBackProjection());
  });
}

void TObjectTracker::Start(const cv::Mat& hsv, cv::Rect region) {
  frame_ = hsv.size();
  const float width = static_cast<float>(region.width), height = static_cast<float>(region.height);
  const float context = kContext * std::sqrt(width * height);
  const float patchPerFrame = std::sqrt(kPatchArea / ((width + context) * (height + context)));
  const auto cells = [&](float length) {
    return cv::getOptimalDFTSize(std::max(4, static_cast<int>(std::lround(length * patchPerFrame / kCell))));
  };
  patchCells_ = cv::Size(cells(width + context), cells(height + context));
  centreCell_ = cv::Point(patchCells_.width / 2, patchCells_.height / 2);
  objectSize_ = cv::Size2f(width * patchPerFrame, height * patchPerFrame);
  startScale_ = 1 / patchPerFrame;
  placement_ = {cv::Point2f(region.x + width / 2, region.y + height / 2), startScale_, 0};
  filter_.Reset(patchCells_, kPeakSpread * std::sqrt(objectSize_.area()) / kCell);
  colour_ = TColourModel();
  colour_.Learn(hsv, placement_, objectSize_, cv::Size2f(patchCells_ * kCell), 1);
  TakeFrame(hsv);
  Learn(hsv, 1, 0);
  Score(placement_, trial_);
  usualPeak_ = kSettledPeak * trial_.peak;
  usualSharpness_ = kSettledSharpness * trial_.sharpness;
  usualCoverage_ = trial_.coverage;
  lost_ = false;
  sizeChanged_ = false;
  framesHeld_ = 0;
  learningFrames_ = 0;
  framesLost_ = 0;
  framesStill_ = 0;
  best_.fused.release();
  ReserveBackProjection();
  initialized_ = true;
}

// What every patch of a frame is sampled from. Only the brightness of the
// colour space resamples well: hue wraps round.
void TObjectTracker::TakeFrame(const cv::Mat& hsv) {
  colour_.Likelihood(hsv, likelihood_);
  cv::extractChannel(hsv, brightness_, 2);
}

void TObjectTracker::ExtractFeatures(const TPlacement& placement) {
  sampler_.Sample({brightness_, TPatchBorder::Replicate(), patchBrightness_},
                  {likelihood_, TPatchBorder::Constant(0), patchLikelihood_}, placement.PatchToFrame(centreCell_, kCell),
                  PatchSize());
  features_.Extract(patchBrightness_, patchLikelihood_, patchCells_, cellFeatures_);
}

cv::Size TObjectTracker::PatchSize() const {
  return {patchCells_.width * kCell + 2, patchCells_.height * kCell + 2};
}

void TObjectTracker::Score(const TPlacement& placement, TScore& score) {
  ExtractFeatures(placement);
  score.searched = placement;
  const cv::Mat& response = filter_.Respond(cellFeatures_);
  score.sharpness = Sharpness(response);
  ColourMeans();
  const double colourWeight = kColourWeight * std::min(1.0, colour_.Distinctness() / kFullDistinctness);
  score.fused.create(patchCells_, CV_32F);
  for (int y = 0; y < patchCells_.height; ++y) {
    const float* means = colourMeans_.ptr<float>(y);
    const float* appearance = response.ptr<float>(y);
    float* fused = score.fused.ptr<float>(y);
    for (int x = 0; x < patchCells_.width; ++x)
      fused[x] = static_cast<float>((1 - colourWeight) * appearance[x] + colourWeight * means[x] / 255.0);
  }
  cv::Point at;
  cv::minMaxLoc(score.fused, nullptr, &score.height, nullptr, &at);
  score.peak = response.at<float>(at);
  score.coverage = colourMeans_.at<float>(at) / 255.0;
  const cv::Point2f moved = (PeakOf(score.fused, at) - cv::Point2f(centreCell_)) * static_cast<float>(kCell);
  score.placement = placement;
  score.placement.centre = placement.ToFrame(moved);
}

// The colour response: per cell, the mean likelihood over the object's
// extent centred on the cell's middle (zero beyond the patch), from the
// patch's integral image.
void TObjectTracker::ColourMeans() {
  const cv::Size inner(patchCells_.width * kCell, patchCells_.height * kCell);
  cv::integral(patchLikelihood_(cv::Rect(cv::Point(1, 1), inner)), likelihoodSums_, CV_32S);
  const int halfWidth = Odd(objectSize_.width) / 2, halfHeight = Odd(objectSize_.height) / 2;
  const float perPixel = 1.0f / static_cast<float>((2 * halfWidth + 1) * (2 * halfHeight + 1));
  colourMeans_.create(patchCells_, CV_32F);
  for (int y = 0; y < patchCells_.height; ++y) {
    const int middle = y * kCell + kCell / 2;
    const int* top = likelihoodSums_.ptr<int>(std::max(0, middle - halfHeight));
    const int* bottom = likelihoodSums_.ptr<int>(std::min(inner.height, middle + halfHeight + 1));
    float* means = colourMeans_.ptr<float>(y);
    for (int x = 0; x < patchCells_.width; ++x) {
      const int centre = x * kCell + kCell / 2;
      const int left = std::max(0, centre - halfWidth), right = std::min(inner.width, centre + halfWidth + 1);
      means[x] = static_cast<float>(bottom[right] - bottom[left] - top[right] + top[left]) * perPixel;
    }
  }
}

// The best of the patch at `from` and its steps in size and turn, into
// `best`.
void TObjectTracker::Refine(const TPlacement& from, TScore& best) {
  Score(from, best);
  TrySteps(from, best);
}

// Tries the steps of `from` (scored into `best`) in size and, when it is
// their frame, in turn; keeps the best in `best`.
void TObjectTracker::TrySteps(const TPlacement& from, TScore& best) {
  const auto changed = [&](float scaleBy, float turnBy) {
    TPlacement tried = from;
    tried.scale = std::clamp(from.scale * scaleBy, kSmallest * startScale_, kLargest * startScale_);
    tried.angle += turnBy;
    return tried;
  };
  const auto tryChange = [&](const TPlacement& tried) {
    Score(tried, trial_);
    if (trial_.height * kChangePenalty > best.height) std::swap(best, trial_);
  };
  tryChange(changed(kScaleStep, 0));
  tryChange(changed(1 / kScaleStep, 0));
  ++framesStill_;
  if (framesStill_ <= kTurningFrames || framesStill_ % kStillTurnEvery == 0) {
    const float scaleBy = best.searched.scale / from.scale;
    tryChange(changed(scaleBy, kTurnStep));
    tryChange(changed(scaleBy, -kTurnStep));
  }
  if (best.searched.angle != from.angle) framesStill_ = 0;
}

void TObjectTracker::Follow(const cv::Mat& hsv) {
  Refine(placement_, best_);
  if (!Convincing(best_, kHeld)) {
    lost_ = true;
    framesLost_ = 0;
    searchCursor_ = 0;
    searchPass_ = 0;
    candidate_ = placement_;
    return;
  }
  placement_ = best_.placement;
  if (Convincing(best_, kLearning)) {
    const bool appearanceLearns = ++learningFrames_ % kAppearanceEvery == 0;
    Learn(hsv, appearanceLearns ? kAppearanceEvery * kAppearanceRate : 0, kColourRate);
    Remember(best_);
  }
}

// Patch centres round the last position, nearest first, on a grid of a
// third of a patch, out to a distance that grows while the object stays lost.
void TObjectTracker::FindSearchCentres() {
  const cv::Size2f patch = cv::Size2f(patchCells_ * kCell) * placement_.scale;
  const float stepX = std::max(patch.width / 3, 4.0f), stepY = std::max(patch.height / 3, 4.0f);
  const float reach = std::hypot(patch.width, patch.height) * (0.5f + kSearchWidening * framesLost_);
  searchCentres_.clear();
  const cv::Point2f last = placement_.centre;
  const int across = static_cast<int>(frame_.width / stepX) + 1, down = static_cast<int>(frame_.height / stepY) + 1;
  // Room for every centre the frame holds, once: the ring widens frame by
  // frame and would otherwise grow the list again and again.
  searchCentres_.reserve(static_cast<std::size_t>(across + 1) * static_cast<std::size_t>(down + 1));
  for (int j = -down; j <= down; ++j)
    for (int i = -across; i <= across; ++i) {
      const cv::Point2f centre(last.x + i * stepX, last.y + j * stepY);
      if (centre.x < 0 || centre.y < 0 || centre.x > frame_.width || centre.y > frame_.height) continue;
      if (std::hypot(i * stepX, j * stepY) <= reach) searchCentres_.push_back(centre);
    }
  // Ties in distance keep the grid's order, rows then columns (a stable
  // sort would, at the cost of a buffer on every call).
  std::sort(searchCentres_.begin(), searchCentres_.end(), [&](cv::Point2f a, cv::Point2f b) {
    const double toA = cv::norm(a - last), toB = cv::norm(b - last);
    if (toA != toB) return toA < toB;
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
}

// While lost, the best candidate so far is followed as the object would
// be, so that it can grow convincing as the object comes back into view,
// and fresh patches are tried round the last position.
void TObjectTracker::Search() {
  FindSearchCentres();
  const std::vector<cv::Point2f>& centres = searchCentres_;
  ++framesLost_;
  // The candidate's steps in size and turn matter only once it is near
  // the object; far from it they would double the cost of a lost frame.
  Score(candidate_, best_);
  if (Convincing(best_, kHeld)) TrySteps(candidate_, best_);
  for (int i = 0; i < kSearchesPerFrame && i < static_cast<int>(centres.size()); ++i) {
    if (searchCursor_ >= centres.size()) {
      searchCursor_ = 0;
      ++searchPass_;
    }
    TPlacement tried = SearchPose(searchPass_);
    tried.centre = centres[searchCursor_++];
    Score(tried, trial_);
    // Ranked by appearance alone: a patch of the object's colours is
    // easily found on the background.
    if (trial_.peak > best_.peak) std::swap(best_, trial_);
  }
  candidate_ = best_.placement;
  if (!Convincing(best_, kFound)) return;
  placement_ = best_.placement;
  lost_ = false;
}

// The size and turn of the patches of one pass over the search grid: the
// object's last held pose, turned either way, and upright. (A candidate
// followed over background may have wandered in both.)
TPlacement TObjectTracker::SearchPose(int pass) const {
  TPlacement pose = placement_;
  const float turns[] = {0, kSearchTurn, -kSearchTurn, -pose.angle};
  pose.angle += turns[pass % std::size(turns)];
  return pose;
}

// The appearance must score its share of the usual; where the object's
// colours set it apart, so must the share of them the box holds, or a model
// that took in a static edge while the object went behind it would hold on
// to that edge.
bool TObjectTracker::Convincing(const TScore& score, const TConfidenceShares& shares) const {
  const bool colourCounts = colour_.Distinctness() >= kTellingDistinctness;
  return score.peak >= shares.peak * usualPeak_ && score.sharpness >= shares.sharpness * usualSharpness_ &&
         (!colourCounts || score.coverage >= shares.coverage * usualCoverage_);
}

void TObjectTracker::Remember(const TScore& score) {
  ++framesHeld_;
  if (framesHeld_ <= kSettlingFrames) return;
  // A plain mean until it has seen enough frames for the running one.
  const double rate = std::max(kUsualRate, 1.0 / (framesHeld_ - kSettlingFrames));
  usualPeak_ = (1 - rate) * usualPeak_ + rate * score.peak;
  usualSharpness_ = (1 - rate) * usualSharpness_ + rate * score.sharpness;
  usualCoverage_ = (1 - rate) * usualCoverage_ + rate * score.coverage;
}

void TObjectTracker::Learn(const cv::Mat& hsv, double appearanceRate, double colourRate) {
  if (appearanceRate > 0) {
    ExtractFeatures(placement_);
    filter_.Learn(cellFeatures_, appearanceRate);
  }
  if (colourRate > 0)
    colour_.Learn(hsv, placement_, objectSize_, cv::Size2f(patchCells_ * kCell), colourRate);
}

// The back projection's weights cover the last patch's box, whose size
// changes as the object moves, turns and grows: room for the whole frame
// is made at the start, so that no later frame allocates.
void TObjectTracker::ReserveBackProjection() {
  placedStore_.create((frame_.height + kCoarse - 1) / kCoarse, (frame_.width + kCoarse - 1) / kCoarse, CV_8UC1);
  regionStore_.create(frame_, CV_8UC1);
  sampler_.ReserveColumns(std::max(frame_.width, PatchSize().width));
}

// The colour likelihood, weighted by the appearance response where the
// last patch reached. Eight-bit weights (255 for 1) keep the frame-sized
// passes in bytes.
cv::Mat TObjectTracker::FusedBackProjection() {
  cv::Mat projection = projections_.Take(frame_, CV_8UC1);
  likelihood_.convertTo(projection, CV_8U, kOutsideWeight);
  if (lost_ || best_.fused.empty()) return projection;
  double high = 0;
  cv::minMaxLoc(best_.fused, nullptr, &high);
  if (high <= 0) return projection;
  const cv::Rect around = best_.searched.FrameBounds(cv::Size2f(PatchSize())) & FrameRect(frame_);
  if (around.empty()) return projection;
  cellWeight_.create(patchCells_, CV_8U);
  const double perHeight = 255 * (1 - kOutsideWeight) / high, outside = 255 * kOutsideWeight;
  for (int y = 0; y < patchCells_.height; ++y) {
    const float* fused = best_.fused.ptr<float>(y);
    std::uint8_t* weight = cellWeight_.ptr(y);
    for (int x = 0; x < patchCells_.width; ++x)
      weight[x] = cv::saturate_cast<std::uint8_t>(std::max(fused[x], 0.0f) * perHeight + outside);
  }
  const TPatchBorder outsideBorder = TPatchBorder::Constant(cv::saturate_cast<std::uint8_t>(outside));
  sampler_.Sample({cellWeight_, TPatchBorder::Replicate(), patchWeight_}, Stretching(patchCells_, PatchSize()),
                  PatchSize());
  cv::Matx23d patchToCoarse = best_.searched.PatchToFrame(centreCell_, kCell);
  patchToCoarse(0, 2) -= around.x;
  patchToCoarse(1, 2) -= around.y;
  patchToCoarse *= 1.0 / kCoarse;
  const cv::Size coarse((around.width + kCoarse - 1) / kCoarse, (around.height + kCoarse - 1) / kCoarse);
  placedWeight_ = placedStore_(cv::Rect(cv::Point(0, 0), coarse));
  regionWeight_ = regionStore_(cv::Rect(cv::Point(0, 0), around.size()));
  cv::Matx23d coarseToPatch;
  cv::invertAffineTransform(patchToCoarse, coarseToPatch);
  sampler_.Sample({patchWeight_, outsideBorder, placedWeight_}, coarseToPatch, coarse);
  sampler_.Sample({placedWeight_, TPatchBorder::Replicate(), regionWeight_}, Stretching(coarse, around.size()),
                  around.size());
  cv::multiply(likelihood_(around), regionWeight_, projection(around), 1 / 255.0);
  return projection;
}

TKXVisionRotatedRect TObjectTracker::Reported() const {
  const cv::Size2f size = objectSize_ * placement_.scale;
  return {placement_.centre.x, placement_.centre.y, size.width, size.height, placement_.angle};
}

}  // namespace kxvision
