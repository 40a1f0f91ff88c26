// TKXMask and TKXVectorizedSelection: the two forms of a view's selection.

#include <algorithm>
#include <cmath>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/core/kxException.h"
#include "lib/view/RastovaView.h"

namespace rastova {

// ------------------------------------------------------------------ mask

TKXMask::TKXMask(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel, std::int32_t fillValue) {
  Create(width, height, bitsPerPixel, fillValue);
}

// Old pixels are dropped on every path, because their row length may no longer fit. Any depth
// other than 8 becomes 1. A fillValue of 0 allocates zeroed pixels but leaves the box empty.
void TKXMask::Create(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel, std::int32_t fillValue) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  bitsPerPixel_ = bitsPerPixel == 8 ? 8 : 1;
  rowLength_ = KXRowLength(width_, bitsPerPixel_, 32);
  Empty();
  if (fillValue < 0 || width_ == 0 || height_ == 0) return;
  EnsurePixels();
  if (fillValue == 0) return;
  // With 1 bit the padding bits are set as well; IsSelected does not see them because it limits x
  // to the width.
  std::fill(pixels_.begin(), pixels_.end(), bitsPerPixel_ == 8 ? static_cast<std::uint8_t>(fillValue) : 0xFF);
  SetBounds(0, 0, width_ - 1, height_ - 1);
  full_ = true;
}

void TKXMask::Empty() {
  pixels_.clear();
  pixels_.shrink_to_fit();
  SetBounds(kEmptyCorner, kEmptyCorner, 0, 0);
  full_ = false;
}

void TKXMask::EnsurePixels() {
  if (pixels_.empty() && width_ > 0 && height_ > 0)
    pixels_.assign(static_cast<std::size_t>(rowLength_ * height_), 0);
}

// With a height of 3, row 0 lies at index 2 in memory. The pointer is valid only until Create,
// Empty or Resize replaces the pixels.
std::uint8_t* TKXMask::ScanLine(std::int32_t y) {
  if (y < 0 || y >= height_) throw EKXException(6, y);
  EnsurePixels();
  return pixels_.data() + static_cast<std::size_t>((height_ - 1 - y) * rowLength_);
}

bool TKXMask::IsSelected(std::int32_t x, std::int32_t y) const {
  if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  const std::uint8_t* row = pixels_.data() + static_cast<std::size_t>((height_ - 1 - y) * rowLength_);
  if (bitsPerPixel_ == 8) return row[x] != 0;
  // Column 10 is in byte 1, under the bit 0x80 >> 2 = 0x20.
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}

// Columns outside are ignored, while a row outside throws through ScanLine. Neither the box nor
// the full flag follows the change; run RecomputeBounds and then ComputeFull after a batch, as
// Resize does.
void TKXMask::SetSelected(std::int32_t x, std::int32_t y, bool value) {
  if (x < 0 || x >= width_) return;
  std::uint8_t* row = ScanLine(y);
  if (bitsPerPixel_ == 8) {
    row[x] = value ? 255 : 0;
  } else if (value) {
    row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
  } else {
    row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7)));
  }
}

// A span from -5 to 4 is cut to columns 0 to 3 and returns 4. Cleared pixels are counted too, and
// clearing does not shrink the box, which may then be larger than the selection.
std::int64_t TKXMask::FillSpan(std::int32_t y, std::int32_t left, std::int32_t right, std::int32_t intensity) {
  left = std::max(left, 0);
  right = std::min(right, width_);
  if (y < 0 || y >= height_ || left >= right) return 0;
  std::uint8_t* row = ScanLine(y);
  if (bitsPerPixel_ == 8) {
    std::fill(row + left, row + right, static_cast<std::uint8_t>(std::clamp(intensity * 255, 0, 255)));
  } else {
    for (std::int32_t x = left; x < right; ++x) {
      const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = intensity != 0 ? static_cast<std::uint8_t>(row[x >> 3] | bit)
                                   : static_cast<std::uint8_t>(row[x >> 3] & ~bit);
    }
  }
  if (intensity != 0) {
    if (IsEmpty()) {
      SetBounds(left, y, right - 1, y);
    } else {
      SetBounds(std::min(left_, left), std::min(top_, y), std::max(right_, right - 1), std::max(bottom_, y));
    }
  }
  return right - left;
}

void TKXMask::SetBounds(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
}

void TKXMask::Resize(std::int32_t width, std::int32_t height) {
  width = std::max(0, width);
  height = std::max(0, height);
  if (width == width_ && height == height_) return;
  // The new mask is built aside, so a failed allocation leaves this one unchanged. Pixels are
  // copied by coordinate, because with bottom-up rows a new height shifts each row's place in
  // memory.
  TKXMask resized;
  resized.width_ = width;
  resized.height_ = height;
  resized.bitsPerPixel_ = bitsPerPixel_;
  resized.rowLength_ = KXRowLength(width, bitsPerPixel_, 32);
  if (!pixels_.empty()) {
    resized.EnsurePixels();
    const std::int32_t rows = std::min(height, height_);
    const std::int32_t columns = std::min(width, width_);
    for (std::int32_t y = 0; y < rows; ++y)
      for (std::int32_t x = 0; x < columns; ++x)
        if (IsSelected(x, y)) resized.SetSelected(x, y, true);
  }
  *this = std::move(resized);
  // SetSelected kept no box, and ComputeFull relies on a current one, so this order matters.
  RecomputeBounds();
  ComputeFull();
}

void TKXMask::RecomputeBounds() {
  SetBounds(kEmptyCorner, kEmptyCorner, 0, 0);
  if (pixels_.empty()) return;
  for (std::int32_t y = 0; y < height_; ++y) {
    for (std::int32_t x = 0; x < width_; ++x) {
      if (!IsSelected(x, y)) continue;
      if (IsEmpty()) {
        SetBounds(x, y, x, y);
      } else {
        SetBounds(std::min(left_, x), std::min(top_, y), std::max(right_, x), std::max(bottom_, y));
      }
    }
  }
}

bool TKXMask::ComputeFull() {
  full_ = false;
  if (pixels_.empty() || width_ == 0 || height_ == 0) return full_;
  // A box short of an edge settles the answer without a scan. One that reaches all four edges can
  // still hold gaps, hence the pixel test below.
  if (left_ != 0 || top_ != 0 || right_ != width_ - 1 || bottom_ != height_ - 1) return full_;
  for (std::int32_t y = 0; y < height_; ++y)
    for (std::int32_t x = 0; x < width_; ++x)
      if (!IsSelected(x, y)) return full_;
  full_ = true;
  return full_;
}

// -------------------------------------------------- vectorized selection

void TKXVectorizedSelection::Clear() {
  // Only the shape is reset; visibility, colours and dash phase stay as they were set.
  points_.clear();
  intensities_.clear();
  left_ = top_ = TKXMask::kEmptyCorner;
  right_ = bottom_ = 0;
  Kind = 0;
}

void TKXVectorizedSelection::BeginSubPolygon(std::int32_t intensity) {
  // Both vectors must grow together, since FillMask pairs them by index.
  points_.emplace_back();
  intensities_.push_back(intensity);
}

void TKXVectorizedSelection::AddPoint(double x, double y) {
  if (points_.empty()) BeginSubPolygon(1);
  points_.back().push_back({x, y});
  GrowBounds(x, y);
}

void TKXVectorizedSelection::GrowBounds(double x, double y) {
  const auto ix = static_cast<std::int32_t>(std::floor(x));
  const auto iy = static_cast<std::int32_t>(std::floor(y));
  // The first point replaces the corners outright; otherwise the initial 0 in right_ and bottom_
  // would win over negative coordinates.
  const bool first = left_ == TKXMask::kEmptyCorner;
  left_ = first ? ix : std::min(left_, ix);
  top_ = first ? iy : std::min(top_, iy);
  right_ = first ? ix : std::max(right_, ix);
  bottom_ = first ? iy : std::max(bottom_, iy);
}

// Sub-polygons are applied in order onto what the mask already holds, so a later one with
// intensity 0 cuts into earlier ones. The corners (2,1), (6,1), (6,4), (2,4) give crossings 2 and
// 6 on rows 1 to 3, which fills columns 2 to 5: 12 pixels.
bool TKXVectorizedSelection::FillMask(TKXMask& mask) const {
  std::int64_t set = 0;
  std::vector<double> crossings;
  for (std::size_t p = 0; p < points_.size(); ++p) {
    const auto& polygon = points_[p];
    if (polygon.size() < 3) continue;
    double minY = polygon[0].Y;
    double maxY = polygon[0].Y;
    for (const auto& point : polygon) {
      minY = std::min(minY, point.Y);
      maxY = std::max(maxY, point.Y);
    }
    // Rows from the top-most point to the row before the bottom-most one;
    // each span covers its left crossing up to the right crossing - 1.
    for (auto y = static_cast<std::int32_t>(std::floor(minY)); y < static_cast<std::int32_t>(std::ceil(maxY)); ++y) {
      crossings.clear();
      for (std::size_t i = 0; i < polygon.size(); ++i) {
        const TKXPointD& a = polygon[i];
        const TKXPointD& b = polygon[(i + 1) % polygon.size()];
        // An edge includes its upper end but not its lower one, so a vertex where the outline
        // passes on downwards counts once and crossings come in pairs. Horizontal edges never
        // match, which also keeps the divisor from being zero.
        if ((a.Y <= y && y < b.Y) || (b.Y <= y && y < a.Y))
          crossings.push_back(a.X + (y - a.Y) * (b.X - a.X) / (b.Y - a.Y));
      }
      // Crossings arrive in edge order; sorted, each pair marks where the row enters and leaves
      // the polygon.
      std::sort(crossings.begin(), crossings.end());
      for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
        set += mask.FillSpan(y, static_cast<std::int32_t>(std::lround(crossings[i])),
                             static_cast<std::int32_t>(std::lround(crossings[i + 1])), intensities_[p]);
      }
    }
  }
  if (set == 0) mask.SetBounds(TKXMask::kEmptyCorner, TKXMask::kEmptyCorner, 0, 0);
  return set != 0;
}

}  // namespace rastova
