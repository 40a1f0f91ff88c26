#pragma once
// Samples a turned, scaled patch out of an 8-bit single-channel image: each
// patch pixel reads the source at the point an affine map gives it, by
// bilinear interpolation at 1/32-pixel steps, as cv::warpAffine does with
// INTER_LINEAR | WARP_INVERSE_MAP (the same points and weights, so the same
// values within a grey level). Two images of one size can be read at the
// same points in one pass. Nothing is allocated once a patch has its size:
// outputs and the per-column steps of the map are reused. The AVX2 path
// (see SimdLevel.h) gives the same bytes as the plain one.

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include "plugins/kxvision/SimdLevel.h"

namespace kxvision {

// What a point beyond the source's edges reads: the nearest edge pixel, or
// `value`.
struct TPatchBorder {
  enum class TRule { kReplicate, kConstant };
  TRule rule = TRule::kReplicate;
  std::uint8_t value = 0;

  static constexpr TPatchBorder Replicate() { return {TRule::kReplicate, 0}; }
  static constexpr TPatchBorder Constant(std::uint8_t value) { return {TRule::kConstant, value}; }
};

// One image to sample and where its patch goes.
struct TPatchSource {
  const cv::Mat& image;  // 8-bit, one channel, not empty
  TPatchBorder border;
  cv::Mat& patch;        // gets the patch, 8-bit, one channel; not over `image`
};

class TPatchSampler {
public:
  // Samples with the widest path `level` and the processor allow.
  explicit TPatchSampler(TSimdLevel level = SimdLevel());

  // The patch of `size` whose pixel (x, y) reads `source.image` at
  // patchToSource * (x, y, 1) (pixel centres on whole numbers).
  void Sample(const TPatchSource& source, const cv::Matx23d& patchToSource, cv::Size size);
  // Two images of the same size read at the same points.
  void Sample(const TPatchSource& first, const TPatchSource& second, const cv::Matx23d& patchToSource,
              cv::Size size);

  // Makes room for patches up to `width` pixels wide: a caller whose
  // patches vary in size can have them sampled without allocating from
  // the first.
  void ReserveColumns(int width);

private:
  template <int kPlanes>
  void SampleAll(const TPatchSource* const (&sources)[kPlanes], const cv::Matx23d& patchToSource, cv::Size size);
  void PrepareColumnSteps(const cv::Matx23d& patchToSource, int width, bool vector);

  bool avx2_;
  // Per patch column x: the map's x- and y-part of x, in 1/1024 pixel; the
  // vector path's 32-bit copies, filled where its points are in reach.
  std::vector<std::int64_t> xSteps_, ySteps_;
  std::vector<std::int32_t> xSteps32_, ySteps32_;
};

}  // namespace kxvision
