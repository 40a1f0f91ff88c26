/*
 * Maps one axis between window pixels and bitmap pixels for a zoomed, scrolled image. SetZoom
 * comes first, then Layout, which sizes and aligns the image, then BuildVisibleRange, which picks
 * the source pixels to show and keeps two lookup tables, one per direction. ScreenToBitmap and
 * BitmapToScreen answer from the tables inside the visible range and by arithmetic outside it.
 */
#include "lib/view/kxViewAxis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rastova {

namespace {

std::int32_t Saturate(double value) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Casting an out-of-range double to an integer is undefined, so both ends are cut first. The
  // test is negated because comparisons with NaN are false.
  if (!(value >= lo)) return std::numeric_limits<std::int32_t>::min();  // NaN lands here too
  if (value > hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

}  // namespace

// std::nearbyint follows the current rounding mode, which nothing in the
// program changes from round-to-nearest-even.
std::int32_t KXRound(double value) { return Saturate(std::nearbyint(value)); }
std::int32_t KXTrunc(double value) { return Saturate(std::trunc(value)); }

void TKXViewAxis::SetZoom(double zoom) {
  zoom_ = zoom;
  // zoom_ keeps the value given, but zero or less scales as 100: 250 gives factor 2.5 and inverse
  // 0.4, while 0 gives 1 and 1.
  const double effective = zoom > 0 ? zoom : 100.0;
  factor_ = effective / 100.0;
  inverse_ = 100.0 / effective;
}

void TKXViewAxis::Layout(std::int32_t area, std::uint8_t alignment, std::int32_t lead, std::int32_t trail) {
  // Content 100 at 50 percent gives zoomed_ 50. In an area of 200, alignment 1 then sets offset_
  // to 75, before lead is added.
  zoomed_ = KXRound(content_ * factor_);
  drawn_ = std::min(zoomed_, area);
  offset_ = 0;
  if (alignment == 1) {
    // The content origin is 0 for the single background layer.
    if (drawn_ < area) offset_ = (area - drawn_) / 2;
  } else if (alignment == 2 && drawn_ < area) {
    offset_ = std::min(area - zoomed_, area - trail);
  }
  offset_ += lead;
}

std::int32_t TKXViewAxis::ScaledContent(bool grow) const {
  return KXTrunc((content_ + (grow ? 1 : 0)) * factor_);
}

std::int32_t TKXViewAxis::LargestScroll(std::int32_t area, bool grow) const {
  const std::int32_t largest = ScaledContent(grow) - area;
  if (largest < 0 || KXTrunc(largest * inverse_) == 0) return 0;
  return largest;
}

// Moves the scroll back to the start of its bitmap pixel: at 400 percent, 6 lies in column 1,
// which starts at 4. Without a usable table entry the raw scroll_ is returned.
std::int32_t TKXViewAxis::SnappedScroll() const {
  const std::int32_t s = std::max(scroll_, 0);
  if (s < zoomed_ && HasTables() && s < static_cast<std::int32_t>(screenToBitmap_.size())) {
    const std::int32_t column = screenToBitmap_[static_cast<std::size_t>(s)];
    if (column >= 0 && column < static_cast<std::int32_t>(bitmapToScreen_.size()))
      return bitmapToScreen_[static_cast<std::size_t>(column)];
  }
  return scroll_;
}

void TKXViewAxis::BuildVisibleRange() {
  // Taken once, so the source range and the table start use the same position. The range comes
  // before the rebuild because destSize_ is part of the table key.
  const std::int32_t snapped = SnappedScroll();
  ComputeSourceRange(snapped);
  RebuildTablesIfNeeded();
  PlaceTableStarts(snapped);
}

void TKXViewAxis::ComputeSourceRange(std::int32_t snapped) {
  if (zoomed_ != 0) {
    const double ratio = static_cast<double>(content_) / zoomed_;
    sourceStart_ = KXRound(snapped * ratio);
    sourceSize_ = KXRound(ratio * drawn_);
    // Rounding start and size separately can overshoot by one: content 5, zoomed_ 10, position 3
    // and drawn_ 7 give 2 + 4 = 6, so the size drops to 3.
    if (sourceStart_ + sourceSize_ > content_) --sourceSize_;
  } else {
    sourceStart_ = 0;
    sourceSize_ = 0;
  }
  if (zoom_ > 100) {
    destSize_ = KXTrunc(sourceSize_ * factor_);
    // One more source pixel fills the remainder: at 300 percent with drawn_ 100, 33 pixels cover
    // only 99, so 34 are taken and destSize_ becomes 102.
    if (destSize_ < drawn_ && sourceStart_ + sourceSize_ + 1 <= content_) {
      ++sourceSize_;
      destSize_ = KXTrunc(sourceSize_ * factor_);
    }
  } else {
    destSize_ = std::max(0, drawn_);
  }
}

void TKXViewAxis::RebuildTablesIfNeeded() {
  // The scroll position is not in the key, so scrolling reuses the tables while destSize_ stays
  // the same.
  const TTableKey key{zoom_, destSize_, content_};
  if (key == key_) return;
  key_ = key;
  screenToBitmap_.clear();
  bitmapToScreen_.clear();
  if (destSize_ <= 0 || content_ <= 0) return;
  ++tableBuilds_;

  const std::int32_t n = zoomed_ + destSize_;
  const std::int32_t lastBitmap = KXTrunc((n + 1) * inverse_);
  screenToBitmap_.assign(static_cast<std::size_t>(n) + 2, 0);
  bitmapToScreen_.assign(static_cast<std::size_t>(lastBitmap) + 2, 0);
  const std::int32_t lastColumn = std::max(content_ - 1, 0);
  const auto screenSlots = static_cast<std::int32_t>(screenToBitmap_.size());
  const auto bitmapSlots = static_cast<std::int32_t>(bitmapToScreen_.size());
  if (zoom_ > 100) {
    // Each bitmap pixel maps to its first window pixel (the lowest i wins).
    for (std::int32_t i = n; i >= 0; --i) {
      const std::int32_t b = std::min(KXTrunc(i * inverse_), bitmapSlots - 1);
      bitmapToScreen_[static_cast<std::size_t>(b)] = i;
      screenToBitmap_[static_cast<std::size_t>(i)] = std::min(b, lastColumn);
    }
  } else {
    // Each window pixel shows the first bitmap pixel falling on it.
    for (std::int32_t j = lastBitmap; j >= 0; --j) {
      // At 50 percent, 5 and 4 both land on 2; counting down writes 4 last, so it stays.
      const std::int32_t w = std::min(KXTrunc(j * factor_), screenSlots - 1);
      bitmapToScreen_[static_cast<std::size_t>(j)] = w;
      screenToBitmap_[static_cast<std::size_t>(w)] = std::min(j, lastColumn);
    }
  }
}

void TKXViewAxis::PlaceTableStarts(std::int32_t snapped) {
  if (!HasTables()) {
    screenStart_ = bitmapStart_ = 0;
    return;
  }
  const auto last = static_cast<std::int32_t>(screenToBitmap_.size()) - 1;
  screenStart_ = std::clamp(snapped, 0, last);
  bitmapStart_ = std::max(0, screenToBitmap_[static_cast<std::size_t>(screenStart_)] - sourceStart_);
}

std::int32_t TKXViewAxis::ScreenToBitmap(std::int32_t window) const {
  // Worked in 64 bits so that extreme arguments cannot overflow the subtraction.
  const std::int64_t a = static_cast<std::int64_t>(window) - offset_;
  const std::int64_t entry = screenStart_ + a;
  if (a >= 0 && a < destSize_ && HasTables() && entry < static_cast<std::int64_t>(screenToBitmap_.size()))
    return screenToBitmap_[static_cast<std::size_t>(entry)];
  return KXTrunc(static_cast<double>(a) * inverse_ + sourceStart_);
}

std::int32_t TKXViewAxis::BitmapToScreen(std::int32_t bitmap) const {
  const std::int64_t d = static_cast<std::int64_t>(bitmap) - sourceStart_;
  const std::int64_t entry = bitmapStart_ + d;
  if (d >= 0 && d < KXTrunc(destSize_ * inverse_) && HasTables() &&
      entry < static_cast<std::int64_t>(bitmapToScreen_.size()))
    return bitmapToScreen_[static_cast<std::size_t>(entry)] + offset_;
  // Outside the table, at 400 percent with scroll 8, scrolled is 2, so bitmap 40 gives 38 * 4 =
  // 152 plus offset_.
  const double scrolled = KXRound(SnappedScroll() * inverse_);
  return KXRound((static_cast<double>(bitmap) - scrolled) * factor_ + offset_);
}

}  // namespace rastova
