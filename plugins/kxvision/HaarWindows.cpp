/*
 * Slides a Haar cascade over one shrunk image, eight neighbouring windows at a time. A layout
 * fixes how integral-image columns are placed in memory, a THaarProgram turns the cascade's
 * rectangles into entry offsets for that layout, and THaarLayer::Prepare builds the sums and
 * squared sums. FindAvx2 then decides a range of rows and appends the corners of the windows that
 * pass. Program and layer must be made with the same layout, and Prepare must come before the
 * search, because the offsets are added to entry addresses unchecked.
 */
#include "plugins/kxvision/HaarWindows.h"

#include <algorithm>

// Windows are decided in OpenCV's own rounding: a multiply and an add stay
// two roundings whatever the target.
#pragma GCC optimize("fp-contract=off")

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kxvision {
namespace {

// Lanes of one vector: neighbouring windows of a row.
constexpr int kLanes = 8;
// Entries past a row's last column that eight lanes may read.
constexpr int kRowSlack = kLanes + 1;

// Offsets count from the window's first entry, in the order top left, top right, bottom left,
// bottom right, on which the signs in RectSums depend.
void SetCorners(std::int32_t (&corners)[4], const cv::Rect& rect, const THaarLayout& layout) {
  const int top = rect.y * layout.stride, bottom = (rect.y + rect.height) * layout.stride;
  const int left = layout.Column(rect.x), right = layout.Column(rect.x + rect.width);
  corners[0] = top + left;
  corners[1] = top + right;
  corners[2] = bottom + left;
  corners[3] = bottom + right;
}

}  // namespace

// With a step above 1 a row is stored as two halves, so that entries a step apart can lie side by
// side and one load serves eight neighbouring windows. For step 2 and 101 columns, half is 51 + 9
// = 60 and the stride 120. Each half has its own slack, as a load may run past the end of either.
THaarLayout THaarLayout::For(int step, int columns) {
  THaarLayout layout;
  layout.step = step;
  if (step == 1) {
    layout.stride = columns + kRowSlack;
  } else {
    layout.half = (columns + 1) / 2 + kRowSlack;
    layout.stride = 2 * layout.half;
  }
  return layout;
}

// Keeps the stumps in the cascade's order, so that a stage's first index and count address this
// list as well as the original one. Rectangles that do not count stay zero.
THaarProgram::THaarProgram(const THaarStages& stages, const THaarLayout& layout) : layout(layout) {
  stumps.reserve(stages.stumps.size());
  for (const THaarStump& stump : stages.stumps) {
    const THaarFeature& feature = stages.features[static_cast<std::size_t>(stump.feature)];
    THaarStumpAt at{};
    for (int i = 0; i < feature.count; ++i) {
      SetCorners(at.corners[i], feature.rects[static_cast<std::size_t>(i)].rect, layout);
      at.weights[i] = feature.rects[static_cast<std::size_t>(i)].weight;
    }
    at.rects = feature.count;
    at.threshold = stump.threshold;
    at.left = stump.left;
    at.right = stump.right;
    stumps.push_back(at);
  }
  // OpenCV normalises by the window less a one-pixel border.
  const cv::Rect norm(1, 1, stages.window.width - 2, stages.window.height - 2);
  SetCorners(normCorners, norm, layout);
  normArea = static_cast<float>(norm.area());
}

// Builds both integral images, one row and column larger than the picture, and derives the number
// of window positions. Earlier contents are replaced, so a layer can be prepared again for another
// image.
void THaarLayer::Prepare(const cv::Mat& shrunk, const THaarLayout& layout, cv::Size window) {
  CV_Assert(shrunk.type() == CV_8UC1 && layout.Column(shrunk.cols) + kRowSlack <= layout.stride);
  layout_ = layout;
  // OpenCV's positions: every corner from which the window and one more
  // pixel lie inside the integral image.
  const int width = std::max(shrunk.cols + 1 - window.width, 0), height = std::max(shrunk.rows + 1 - window.height, 0);
  // Rounds up, so the last partial step still gives a position. An image 30 wide and a window 24
  // wide give 7 corners, 0 to 6; at step 2 these become 4: 0, 2, 4 and 6.
  columns_ = (width + layout.step - 1) / layout.step;
  rows_ = (height + layout.step - 1) / layout.step;
  const std::size_t size = static_cast<std::size_t>(shrunk.rows + 1) * static_cast<std::size_t>(layout.stride);
  // The zeros matter: the top row and the entry of column 0 are never written below, yet
  // rectangles touching the image's edge read them.
  sums_.assign(size, 0);
  squares_.assign(size, 0);
  std::vector<int> column(static_cast<std::size_t>(shrunk.cols + 1));
  for (int x = 0; x <= shrunk.cols; ++x) column[static_cast<std::size_t>(x)] = layout.Column(x);
  for (int y = 0; y < shrunk.rows; ++y) {
    const std::uint8_t* pixels = shrunk.ptr(y);
    const std::size_t above = static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.stride);
    const std::int32_t* sumAbove = &sums_[above];
    const std::int32_t* squaresAbove = &squares_[above];
    std::int32_t* sumRow = &sums_[above + static_cast<std::size_t>(layout.stride)];
    std::int32_t* squaresRow = &squares_[above + static_cast<std::size_t>(layout.stride)];
    std::int32_t rowSum = 0;
    std::uint32_t rowSquares = 0;
    for (int x = 0; x < shrunk.cols; ++x) {
      const int at = column[static_cast<std::size_t>(x) + 1];
      rowSum += pixels[x];
      // Squares are added unsigned because their total over a large image may wrap. The difference
      // of four corners is still right, as ReadHaarStages limits the window so that its own sum
      // fits 31 bits: 33024 * 255 * 255 = 2147385600.
      rowSquares += static_cast<std::uint32_t>(pixels[x]) * pixels[x];
      sumRow[at] = sumAbove[at] + rowSum;
      squaresRow[at] = static_cast<std::int32_t>(static_cast<std::uint32_t>(squaresAbove[at]) + rowSquares);
    }
  }
}

#if defined(__x86_64__)
namespace {

// Only functions marked with this are compiled for AVX2, so the caller must have made sure that
// the processor has it.
#define KXV_TARGET_AVX2 gnu::target("avx2")

[[KXV_TARGET_AVX2]] inline __m256i Entries(const std::int32_t* base, std::int32_t offset) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + offset));
}

// The sums of one rectangle of eight neighbouring windows.
[[KXV_TARGET_AVX2]] inline __m256i RectSums(const std::int32_t* base, const std::int32_t (&corners)[4]) {
  const __m256i top = _mm256_sub_epi32(Entries(base, corners[0]), Entries(base, corners[1]));
  return _mm256_add_epi32(_mm256_sub_epi32(top, Entries(base, corners[2])), Entries(base, corners[3]));
}

struct TNorm {
  __m256 factor;  // the inverse of the window's spread
  int usable;     // lanes whose window is not flat
};

// OpenCV's variance normalisation, in its precision: the spread in double,
// its inverse rounded to float; a window of too little spread is not tested.
[[KXV_TARGET_AVX2]] inline TNorm Normalisation(const std::int32_t* sums, const std::int32_t* squares,
                                               const THaarProgram& program) {
  const __m256i sum = RectSums(sums, program.normCorners), square = RectSums(squares, program.normCorners);
  const __m256d area = _mm256_set1_pd(program.normArea);
  TNorm norm{};
  __m128 halves[2];
  int usable = 0;
  for (int h = 0; h < 2; ++h) {
    const __m128i sum4 = h == 0 ? _mm256_castsi256_si128(sum) : _mm256_extracti128_si256(sum, 1);
    const __m128i square4 = h == 0 ? _mm256_castsi256_si128(square) : _mm256_extracti128_si256(square, 1);
    const __m256d s = _mm256_cvtepi32_pd(sum4);
    const __m256d spread = _mm256_sub_pd(_mm256_mul_pd(area, _mm256_cvtepi32_pd(square4)), _mm256_mul_pd(s, s));
    // A flat window has spread 0 and so an infinite factor; the factor of a lane means something
    // only where its usable bit is set.
    const __m256d positive = _mm256_cmp_pd(spread, _mm256_setzero_pd(), _CMP_GT_OQ);
    const __m128 factor = _mm256_cvtpd_ps(_mm256_div_pd(_mm256_set1_pd(1.0), _mm256_sqrt_pd(spread)));
    // Area over the root of the spread equals 1 / the standard deviation of the pixels, so the
    // limit of 0.1 asks for a deviation above 10. A window half 10 and half 20 deviates by 5,
    // gives 0.2 and is not tested; half 10 and half 40 deviates by 15, gives about 0.067 and is.
    const __m256d wide = _mm256_mul_pd(area, _mm256_cvtps_pd(factor));
    const __m256d small = _mm256_cmp_pd(wide, _mm256_set1_pd(0.1), _CMP_LT_OQ);
    usable |= _mm256_movemask_pd(_mm256_and_pd(positive, small)) << (4 * h);
    halves[h] = factor;
  }
  norm.factor = _mm256_set_m128(halves[1], halves[0]);
  norm.usable = usable;
  return norm;
}

// Lanes whose leaves sum below the stage's threshold.
[[KXV_TARGET_AVX2]] inline int Fails(const std::int32_t* sums, __m256 factor, const THaarStumpAt* stump, int count,
                                     float threshold) {
  // Leaves are floats summed in double, four lanes to each half. Changing the precision or the
  // order of additions could tip a window that lies close to the threshold.
  __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
  for (const THaarStumpAt* end = stump + count; stump != end; ++stump) {
    __m256 value = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(stump->weights[0]),
                                               _mm256_cvtepi32_ps(RectSums(sums, stump->corners[0]))),
                                 _mm256_mul_ps(_mm256_set1_ps(stump->weights[1]),
                                               _mm256_cvtepi32_ps(RectSums(sums, stump->corners[1]))));
    if (stump->rects == 3)
      value = _mm256_add_ps(value, _mm256_mul_ps(_mm256_set1_ps(stump->weights[2]),
                                                 _mm256_cvtepi32_ps(RectSums(sums, stump->corners[2]))));
    value = _mm256_mul_ps(value, factor);
    const __m256 below = _mm256_cmp_ps(value, _mm256_set1_ps(stump->threshold), _CMP_LT_OQ);
    const __m256 leaf = _mm256_blendv_ps(_mm256_set1_ps(stump->right), _mm256_set1_ps(stump->left), below);
    low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(leaf)));
    high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(leaf, 1)));
  }
  const __m256d limit = _mm256_set1_pd(threshold);
  return _mm256_movemask_pd(_mm256_cmp_pd(low, limit, _CMP_LT_OQ)) |
         _mm256_movemask_pd(_mm256_cmp_pd(high, limit, _CMP_LT_OQ)) << 4;
}

// OpenCV's walk along a row: after a window that fails the first stage it
// skips the next. Returns the visited lanes among `lanes` of each block.
void Visited(const std::vector<std::uint8_t>& skips, const std::vector<std::uint8_t>& lanes,
             std::vector<std::uint8_t>& visited) {
  // The flag runs on across blocks but starts afresh with each call, that is, each row. If lanes
  // 0, 1 and 2 all fail, lane 0 is visited, 1 skipped, 2 visited and 3 skipped, so skips of 0x07
  // give 0xF5 for a full block.
  bool visit = true;
  for (std::size_t block = 0; block < skips.size(); ++block) {
    std::uint8_t seen = 0;
    for (int lane = 0; lane < kLanes && (lanes[block] >> lane & 1); ++lane) {
      if (visit) seen = static_cast<std::uint8_t>(seen | 1 << lane);
      visit = !(visit && (skips[block] >> lane & 1));
    }
    visited[block] = seen;
  }
}

}  // namespace

// Works row by row in three passes: the first stage for all blocks, the walk that picks the
// visited windows, then the remaining stages for those. The walk needs the results of the lanes
// before it, so it cannot be done inside a block. Rows from `first` up to but not including `last`
// do not depend on each other, and scratch space is local, so ranges can be searched separately
// into separate vectors.
[[KXV_TARGET_AVX2]] void THaarLayer::FindAvx2(const THaarStages& stages, const THaarProgram& program, int first,
                                              int last, std::vector<cv::Point>& found) const {
  const int blocks = (columns_ + kLanes - 1) / kLanes;
  std::vector<std::uint8_t> lanes(static_cast<std::size_t>(blocks), 0xFF), skips(lanes.size()), passed(lanes.size()),
      visited(lanes.size());
  std::vector<float> factors(lanes.size() * kLanes);
  // Masks off lanes past the last column: 13 columns make two blocks, the second with 5 lanes,
  // 0x1F.
  if (columns_ % kLanes != 0) lanes.back() = static_cast<std::uint8_t>((1 << (columns_ % kLanes)) - 1);
  const THaarStage& head = stages.stages.front();
  for (int row = first; row < last; ++row) {
    const std::size_t rowBase = static_cast<std::size_t>(row) * static_cast<std::size_t>(layout_.step) *
                                static_cast<std::size_t>(layout_.stride);
    for (int block = 0; block < blocks; ++block) {
      const std::size_t base = rowBase + static_cast<std::size_t>(block) * kLanes;
      const TNorm norm = Normalisation(&sums_[base], &squares_[base], program);
      const int tested = norm.usable & lanes[static_cast<std::size_t>(block)];
      const int fails = tested ? Fails(&sums_[base], norm.factor, &program.stumps[0], head.count, head.threshold) : 0;
      _mm256_storeu_ps(&factors[static_cast<std::size_t>(block) * kLanes], norm.factor);
      // A window too flat to test neither passes nor causes a skip; only a real failure of the
      // first stage skips its neighbour.
      skips[static_cast<std::size_t>(block)] = static_cast<std::uint8_t>(tested & fails);
      passed[static_cast<std::size_t>(block)] = static_cast<std::uint8_t>(tested & ~fails);
    }
    Visited(skips, lanes, visited);
    for (int block = 0; block < blocks; ++block) {
      int alive = visited[static_cast<std::size_t>(block)] & passed[static_cast<std::size_t>(block)];
      const std::size_t base = rowBase + static_cast<std::size_t>(block) * kLanes;
      for (std::size_t s = 1; s < stages.stages.size() && alive; ++s) {
        const THaarStage& stage = stages.stages[s];
        // Lanes that have dropped out are still computed but cannot come back; the loop ends once
        // none is left.
        alive &= ~Fails(&sums_[base], _mm256_loadu_ps(&factors[static_cast<std::size_t>(block) * kLanes]),
                        &program.stumps[static_cast<std::size_t>(stage.first)], stage.count, stage.threshold);
      }
      for (int lane = 0; lane < kLanes; ++lane)
        if (alive >> lane & 1) found.emplace_back((block * kLanes + lane) * layout_.step, row * layout_.step);
    }
  }
}
#endif

}  // namespace kxvision
