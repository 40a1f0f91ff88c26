#include "plugins/kxvision/PatchSampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kxvision {
namespace {

// The map's terms are rounded to 1/1024 pixel, sums of them to 1/32 (the
// interpolation's steps), the nearest step taken.
constexpr int kMapBits = 10;
constexpr int kFractionBits = 5;
constexpr int kFractions = 1 << kFractionBits;
constexpr int kHalfStep = (1 << kMapBits) / kFractions / 2;
constexpr int kStepShift = kMapBits - kFractionBits;
// The vector path's 32-bit sums hold points within this many pixels of the
// origin (the sum of a column step and a row start, both within twice it).
constexpr double kVectorReach = 1 << 19;

// One image being sampled, and its patch.
struct TPlane {
  const std::uint8_t* data;
  std::ptrdiff_t step;
  int cols, rows;
  TPatchBorder border;
  std::uint8_t* out;
};

TPlane PlaneOf(const TPatchSource& source, int row) {
  return {source.image.data, static_cast<std::ptrdiff_t>(source.image.step[0]), source.image.cols, source.image.rows,
          source.border, source.patch.ptr(row)};
}

// The bilinear blend of a 2 x 2 neighbourhood at (fx, fy) 32nds, rounded.
// (a (32 - f) + b f is a 32 + (b - a) f, one product fewer.)
inline int Blend(int topLeft, int topRight, int bottomLeft, int bottomRight, int fx, int fy) {
  const int top = (topLeft << kFractionBits) + (topRight - topLeft) * fx;
  const int bottom = (bottomLeft << kFractionBits) + (bottomRight - bottomLeft) * fx;
  return ((top << kFractionBits) + (bottom - top) * fy + (1 << (2 * kFractionBits - 1))) >> (2 * kFractionBits);
}

// A neighbourhood that reaches over an edge: each neighbour beyond it reads
// the nearest edge pixel or the border's value.
std::uint8_t SampleAtBorder(const TPlane& plane, std::int64_t ix, std::int64_t iy, int fx, int fy) {
  const bool constant = plane.border.rule == TPatchBorder::TRule::kConstant;
  if (constant && (ix >= plane.cols || ix + 1 < 0 || iy >= plane.rows || iy + 1 < 0)) return plane.border.value;
  const auto at = [&](std::int64_t x, std::int64_t y) -> int {
    if (constant) {
      if (x < 0 || y < 0 || x >= plane.cols || y >= plane.rows) return plane.border.value;
    } else {
      x = std::clamp<std::int64_t>(x, 0, plane.cols - 1);
      y = std::clamp<std::int64_t>(y, 0, plane.rows - 1);
    }
    return plane.data[y * plane.step + x];
  };
  return static_cast<std::uint8_t>(Blend(at(ix, iy), at(ix + 1, iy), at(ix, iy + 1), at(ix + 1, iy + 1), fx, fy));
}

// Where row y of the patch starts, in 1/1024 pixel, half a step added so
// that the shift to 32nds rounds.
struct TRowStart {
  std::int64_t x, y;
};

TRowStart RowStart(const cv::Matx23d& map, int y) {
  return {std::llrint((map(0, 1) * y + map(0, 2)) * (1 << kMapBits)) + kHalfStep,
          std::llrint((map(1, 1) * y + map(1, 2)) * (1 << kMapBits)) + kHalfStep};
}

template <int kPlanes>
void SampleRowPlain(TPlane (&planes)[kPlanes], TRowStart start, const std::int64_t* xSteps, const std::int64_t* ySteps,
                    int from, int width) {
  // The planes share their size. Their fields in plain locals, which the
  // compiler keeps in registers: the byte stores below could otherwise
  // alias them.
  const std::uint64_t lastX = static_cast<std::uint64_t>(planes[0].cols - 1);
  const std::uint64_t lastY = static_cast<std::uint64_t>(planes[0].rows - 1);
  const std::uint8_t* data[kPlanes];
  std::ptrdiff_t step[kPlanes];
  std::uint8_t* out[kPlanes];
  for (int p = 0; p < kPlanes; ++p) data[p] = planes[p].data, step[p] = planes[p].step, out[p] = planes[p].out;
  for (int x = from; x < width; ++x) {
    const std::int64_t sx = (start.x + xSteps[x]) >> kStepShift, sy = (start.y + ySteps[x]) >> kStepShift;
    const std::int64_t ix = sx >> kFractionBits, iy = sy >> kFractionBits;
    const int fx = static_cast<int>(sx & (kFractions - 1)), fy = static_cast<int>(sy & (kFractions - 1));
    // Unsigned: a negative index is beyond any limit.
    if (static_cast<std::uint64_t>(ix) < lastX && static_cast<std::uint64_t>(iy) < lastY) {
      for (int p = 0; p < kPlanes; ++p) {
        const std::uint8_t* top = data[p] + iy * step[p] + ix;
        const std::uint8_t* bottom = top + step[p];
        out[p][x] = static_cast<std::uint8_t>(Blend(top[0], top[1], bottom[0], bottom[1], fx, fy));
      }
    } else {
      for (int p = 0; p < kPlanes; ++p) out[p][x] = SampleAtBorder(planes[p], ix, iy, fx, fy);
    }
  }
}

// Whether every point of the patch lies within the vector path's reach:
// the map is affine, so its corners bound them.
bool InVectorReach(const cv::Matx23d& map, cv::Size size) {
  for (const double x : {0.0, size.width - 1.0})
    for (const double y : {0.0, size.height - 1.0}) {
      const double sx = map(0, 0) * x + map(0, 1) * y + map(0, 2), sy = map(1, 0) * x + map(1, 1) * y + map(1, 2);
      if (!(std::abs(sx) < kVectorReach && std::abs(sy) < kVectorReach)) return false;
    }
  return true;
}

#if defined(__x86_64__)

#define KXV_TARGET_AVX2 gnu::target("avx2")

// Each of eight pixels at `row` + offset with its right neighbour, as
// the low two bytes of a 32-bit lane. Plain loads: on some processors they
// beat a gather of eight.
[[KXV_TARGET_AVX2]] inline __m256i PixelPairs(const std::uint8_t* row, const std::int32_t (&offsets)[8]) {
  const auto pair = [row](std::int32_t offset) {
    std::uint16_t both;
    std::memcpy(&both, row + offset, sizeof both);
    return static_cast<int>(both);
  };
  return _mm256_setr_epi32(pair(offsets[0]), pair(offsets[1]), pair(offsets[2]), pair(offsets[3]), pair(offsets[4]),
                           pair(offsets[5]), pair(offsets[6]), pair(offsets[7]));
}

// Eight samples of one plane whose neighbourhoods all lie inside it, from
// the offsets of their top-left pixels and their weights.
[[KXV_TARGET_AVX2]] inline void Blend8(const TPlane& plane, __m256i offsets, __m256i xWeights, __m256i yWeights,
                                       std::uint8_t* out) {
  alignas(32) std::int32_t at[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
  // Each lane's two pixels as two 16-bit words.
  const __m256i spread = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4,
                                          -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
  const __m256i topPair = _mm256_shuffle_epi8(PixelPairs(plane.data, at), spread);
  const __m256i bottomPair = _mm256_shuffle_epi8(PixelPairs(plane.data + plane.step, at), spread);
  const __m256i topSum = _mm256_madd_epi16(topPair, xWeights);
  const __m256i bottomSum = _mm256_madd_epi16(bottomPair, xWeights);
  const __m256i rows = _mm256_or_si256(topSum, _mm256_slli_epi32(bottomSum, 16));
  const __m256i rounding = _mm256_set1_epi32(1 << (2 * kFractionBits - 1));
  const __m256i values =
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(rows, yWeights), rounding), 2 * kFractionBits);
  const __m256i words = _mm256_packus_epi32(values, values);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  const __m256i gathered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(gathered));
}

// Weights of the two neighbours along one axis as 16-bit pairs
// (32 - fraction, fraction).
[[KXV_TARGET_AVX2]] inline __m256i WeightPairs(__m256i fractions) {
  return _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(kFractions), fractions),
                         _mm256_slli_epi32(fractions, 16));
}

template <int kPlanes>
[[KXV_TARGET_AVX2]] void SampleRowAvx2(TPlane (&planes)[kPlanes], TRowStart start, const std::int32_t* xSteps,
                                       const std::int32_t* ySteps, const std::int64_t* xSteps64,
                                       const std::int64_t* ySteps64, int width) {
  // The planes share their size. A neighbourhood is inside when its
  // top-left pixel is at most the last but one of its row and column.
  const __m256i lastX = _mm256_set1_epi32(planes[0].cols - 2), lastY = _mm256_set1_epi32(planes[0].rows - 2);
  const __m256i fractionMask = _mm256_set1_epi32(kFractions - 1);
  const __m256i startX = _mm256_set1_epi32(static_cast<std::int32_t>(start.x));
  const __m256i startY = _mm256_set1_epi32(static_cast<std::int32_t>(start.y));
  __m256i steps[kPlanes];
  for (int p = 0; p < kPlanes; ++p) steps[p] = _mm256_set1_epi32(static_cast<std::int32_t>(planes[p].step));
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i sx = _mm256_srai_epi32(
        _mm256_add_epi32(startX, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xSteps + x))), kStepShift);
    const __m256i sy = _mm256_srai_epi32(
        _mm256_add_epi32(startY, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ySteps + x))), kStepShift);
    const __m256i ix = _mm256_srai_epi32(sx, kFractionBits), iy = _mm256_srai_epi32(sy, kFractionBits);
    // Unsigned minima: a negative index is larger than any limit.
    const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(ix, lastX), ix),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(iy, lastY), iy));
    if (_mm256_movemask_epi8(inside) != -1) {
      SampleRowPlain(planes, start, xSteps64, ySteps64, x, x + 8);
      continue;
    }
    const __m256i xWeights = WeightPairs(_mm256_and_si256(sx, fractionMask));
    const __m256i yWeights = WeightPairs(_mm256_and_si256(sy, fractionMask));
    for (int p = 0; p < kPlanes; ++p) {
      const __m256i offsets = _mm256_add_epi32(_mm256_mullo_epi32(iy, steps[p]), ix);
      Blend8(planes[p], offsets, xWeights, yWeights, planes[p].out + x);
    }
  }
  SampleRowPlain(planes, start, xSteps64, ySteps64, x, width);
}

#endif

void CheckSource(const TPatchSource& source) {
  if (source.image.type() != CV_8UC1 || source.image.empty())
    throw std::invalid_argument("patch sampler: the source is not a non-empty 8-bit single-channel image");
}

}  // namespace

TPatchSampler::TPatchSampler(TSimdLevel level) : avx2_(std::min(level, ProcessorSimdLevel()) >= TSimdLevel::kAvx2) {}

void TPatchSampler::Sample(const TPatchSource& source, const cv::Matx23d& patchToSource, cv::Size size) {
  const TPatchSource* const sources[] = {&source};
  SampleAll(sources, patchToSource, size);
}

void TPatchSampler::Sample(const TPatchSource& first, const TPatchSource& second, const cv::Matx23d& patchToSource,
                           cv::Size size) {
  if (first.image.size() != second.image.size())
    throw std::invalid_argument("patch sampler: the two sources differ in size");
  const TPatchSource* const sources[] = {&first, &second};
  SampleAll(sources, patchToSource, size);
}

void TPatchSampler::ReserveColumns(int width) {
  const auto columns = static_cast<std::size_t>(std::max(width, 0));
  xSteps_.reserve(columns);
  ySteps_.reserve(columns);
  xSteps32_.reserve(columns);
  ySteps32_.reserve(columns);
}

void TPatchSampler::PrepareColumnSteps(const cv::Matx23d& map, int width, bool vector) {
  xSteps_.resize(static_cast<std::size_t>(width));
  ySteps_.resize(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) {
    xSteps_[x] = std::llrint(map(0, 0) * x * (1 << kMapBits));
    ySteps_[x] = std::llrint(map(1, 0) * x * (1 << kMapBits));
  }
  if (!vector) return;
  xSteps32_.assign(xSteps_.begin(), xSteps_.end());
  ySteps32_.assign(ySteps_.begin(), ySteps_.end());
}

template <int kPlanes>
void TPatchSampler::SampleAll(const TPatchSource* const (&sources)[kPlanes], const cv::Matx23d& map, cv::Size size) {
  for (const TPatchSource* source : sources) {
    CheckSource(*source);
    source->patch.create(size, CV_8UC1);
  }
  if (size.empty()) return;
  // The vector path's 32-bit offsets and limits need the planes to fit them.
  const cv::Mat& image = sources[0]->image;
  bool vector = avx2_ && image.cols >= 2 && image.rows >= 2 && InVectorReach(map, size);
  for (const TPatchSource* source : sources)
    vector = vector && static_cast<double>(source->image.step[0]) * source->image.rows < (1u << 31);
  PrepareColumnSteps(map, size.width, vector);
  for (int y = 0; y < size.height; ++y) {
    TPlane planes[kPlanes];
    for (int p = 0; p < kPlanes; ++p) planes[p] = PlaneOf(*sources[p], y);
    const TRowStart start = RowStart(map, y);
#if defined(__x86_64__)
    if (vector) {
      SampleRowAvx2(planes, start, xSteps32_.data(), ySteps32_.data(), xSteps_.data(), ySteps_.data(), size.width);
      continue;
    }
#endif
    SampleRowPlain(planes, start, xSteps_.data(), ySteps_.data(), 0, size.width);
  }
}

}  // namespace kxvision
