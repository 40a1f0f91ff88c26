#pragma once
// Synthetic video sequences with known ground truth for the tracker: a
// solid coloured box moving over a textured background, in the situations
// where colour trackers are known to struggle.

#include <opencv2/core/mat.hpp>

#include "lib/vision/KXVisionInterfaces.h"

namespace rastova::test {

enum class TSequenceKind {
  PlainMotion,     // the box moves along a smooth curve
  Rotation,        // it also turns a full turn and a half
  ScaleChange,     // it grows to 1.6 times and shrinks to 0.6 times its size
  Distractor,      // a box of a similar colour crosses it twice, behind it
  Occlusion,       // it passes behind two gray pillars that hide most of it
  LightingNoise,   // the light dims to a third and back, with sensor noise
  ColourDrift,     // the white balance drifts: blue up by 30 %, red down by 30 %
  LeavesAndReturns,  // it leaves the frame at the right and comes back
};

class TSyntheticSequence {
public:
  explicit TSyntheticSequence(TSequenceKind kind, int frames = 300);

  static const char* Name(TSequenceKind kind);
  int Frames() const { return frames_; }
  // Draws frame `index` (640 x 480, blue-green-red) into `frame` and returns
  // where the box truly is; a box of width 0 while it is wholly outside.
  TKXVisionRotatedRect Render(int index, cv::Mat& frame) const;

private:
  TKXVisionRotatedRect Truth(int index) const;

  TSequenceKind kind_;
  int frames_;
  cv::Mat background_;
};

}  // namespace rastova::test
