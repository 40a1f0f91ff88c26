#pragma once
// The object tracker: an appearance model (a correlation filter over
// gradient, brightness and colour-likelihood cells of the object and its
// context) fused with a colour model (the likelihood of each pixel's colour
// belonging to the object, averaged over the object's extent).
// - Position comes from the fused response; size and turn from the same
//   response tried on a slightly larger, smaller and turned patch.
// - Each frame's response is rated against the responses seen while the
//   object was held (peak height and sharpness). Below that the object is
//   taken as lost: `track` reports a rectangle of width 0, the models stop
//   learning, and a search tries patches around the last position, wider
//   frame by frame, until the whole frame is covered and the object scores
//   as it did while held.
// - The models learn at rates that follow slow change in light and pose.
// - A frame of another size than the one it started on gives nothing to
//   draw until the next `initialize`.

#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "plugins/kxvision/CellFeatures.h"
#include "plugins/kxvision/ColourModel.h"
#include "plugins/kxvision/CorrelationFilter.h"
#include "plugins/kxvision/PatchSampler.h"
#include "plugins/kxvision/Placement.h"
#include "plugins/kxvision/RecycledBuffers.h"
#include "plugins/kxvision/VisionObject.h"

namespace kxvision {

// Shares of the usual response a frame's must reach: the appearance's peak
// and sharpness, and the object's colours in the box.
struct TConfidenceShares {
  double peak, sharpness, coverage;
};

class TObjectTracker final : public TVisionObject<TKXVisionObjectTracker> {
public:
  TObjectTracker();

  TKXVisionStatus initialize(TKXVisionImage* image, const TKXVisionRect& rect) override;
  TKXVisionStatus track(TKXVisionImage* image, TKXVisionImage** backProjection, TKXVisionRotatedRect* box) override;

private:
  // What one placement of the patch scores.
  struct TScore {
    TPlacement searched;   // the patch tried
    TPlacement placement;  // where its response puts the object
    cv::Mat fused;         // the fused response over the patch's cells
    double height = 0;     // the fused response's peak
    double peak = 0;       // the appearance response there
    double sharpness = 0;  // how the appearance peak stands out (APCE)
    double coverage = 0;   // the mean colour likelihood over the object there
  };

  void Start(const cv::Mat& hsv, cv::Rect region);
  void Refine(const TPlacement& from, TScore& best);
  void TrySteps(const TPlacement& from, TScore& best);
  void Follow(const cv::Mat& hsv);
  void Search();
  void Score(const TPlacement& placement, TScore& score);
  void ColourMeans();
  void TakeFrame(const cv::Mat& hsv);
  void ExtractFeatures(const TPlacement& placement);
  // The patch in pixels: its cells and a pixel of border all round.
  cv::Size PatchSize() const;
  void Learn(const cv::Mat& hsv, double appearanceRate, double colourRate);
  bool Convincing(const TScore& score, const TConfidenceShares& shares) const;
  void Remember(const TScore& score);
  void FindSearchCentres();
  TPlacement SearchPose(int pass) const;
  void ReserveBackProjection();
  cv::Mat FusedBackProjection();
  TKXVisionRotatedRect Reported() const;

  bool initialized_ = false;
  bool sizeChanged_ = false;
  cv::Size frame_;
  // The object's size and the patch's, in patch pixels at scale 1.
  cv::Size2f objectSize_;
  cv::Size patchCells_;
  cv::Point centreCell_;
  float startScale_ = 1;
  TPlacement placement_;
  TCorrelationFilter filter_;
  TColourModel colour_;
  bool lost_ = false;
  int framesLost_ = 0;
  std::vector<cv::Point2f> searchCentres_;
  std::size_t searchCursor_ = 0;
  int searchPass_ = 0;
  // While lost: where the object most likely is.
  TPlacement candidate_;
  int framesHeld_ = 0;
  int learningFrames_ = 0;  // frames the models learnt from
  int framesStill_ = 0;  // since the last turn
  double usualPeak_ = 0;
  double usualSharpness_ = 0;
  double usualCoverage_ = 0;
  // Per frame, reused.
  cv::Mat likelihood_, brightness_;
  cv::Mat patchBrightness_, patchLikelihood_, likelihoodSums_, colourMeans_;
  cell_features::TExtractor features_;
  std::vector<cv::Mat> cellFeatures_;
  TPatchSampler sampler_;
  cv::Mat cellWeight_, patchWeight_;
  cv::Mat placedStore_, placedWeight_, regionStore_, regionWeight_;  // views into the stores
  TRecycledBuffers projections_;
  // The frame's best patch so far (kept for the back projection), and the
  // one being tried; swapped, so that their storage is reused.
  TScore best_, trial_;
};

}  // namespace kxvision
