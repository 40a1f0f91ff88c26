#pragma once
// The object tracker: a colour model of the initial region, its back
// projection into each frame and CamShift over it, made sturdier where the
// classic form fails:
// - the model is a hue-saturation histogram, with gray pixels (too little
//   saturation for a trustworthy hue) binned by brightness instead of being
//   dropped, and dark pixels ignored;
// - each colour is weighted by how much more it belongs to the object than
//   to its surroundings, and the surroundings are learnt again while the
//   object is held, so a look-alike that comes near is damped;
// - the window moves ahead by the object's velocity, its size changes only
//   gradually, and the box is corrected from CamShift's four deviations to
//   the extent of a solid object;
// - when the window holds too little of the model (occlusion, collapse) the
//   tracker coasts on its last motion and searches the whole frame for the
//   region that matches best, taking it up again once it is convincing.

#include <array>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "plugins/kxvision/ColourBins.h"
#include "plugins/kxvision/VisionObject.h"

namespace kxvision {

class TObjectTracker final : public TVisionObject<TKXVisionObjectTracker> {
public:
  TObjectTracker();

  TKXVisionStatus initialize(TKXVisionImage* image, const TKXVisionRect& rect) override;
  TKXVisionStatus track(TKXVisionImage* image, TKXVisionImage** backProjection, TKXVisionRotatedRect* box) override;

  static constexpr int kBins = colour_bins::kBins;
  using THistogram = std::array<float, kBins>;

private:
  void Start(const cv::Mat& trackerSpace, cv::Rect region);
  cv::Mat BackProject(const cv::Mat& trackerSpace) const;
  THistogram Histogram(const cv::Mat& trackerSpace, cv::Rect region, cv::Rect excluded) const;
  void UpdateWeights();
  void LearnSurroundings(const cv::Mat& trackerSpace);
  cv::RotatedRect Follow(const cv::Mat& backProjection);
  cv::RotatedRect Coasted();
  bool Reacquire(const cv::Mat& backProjection, cv::Rect& window) const;
  double Coverage(const cv::Mat& backProjection, const cv::RotatedRect& box) const;
  cv::RotatedRect Steady(const cv::RotatedRect& found) const;

  bool initialized_ = false;
  cv::Size frame_;
  THistogram object_{};
  THistogram surroundings_{};
  // Zero past the model's bins: the dark bin weighs nothing.
  colour_bins::TBinValues weights_{};
  cv::Rect window_;
  cv::RotatedRect box_;
  cv::Point2f velocity_;
  double referenceDensity_ = 0;
  // Whether the last frame's box came from the image rather than from coasting.
  bool held_ = false;
  int framesCoasted_ = 0;
  int framesTracked_ = 0;
};

}  // namespace kxvision
