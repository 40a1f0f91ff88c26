// TRastovaView: fit, zoom, scrolling and the mapping between window and
// bitmap coordinates.

#include <algorithm>

#include "lib/view/RastovaView.h"

namespace rastova {

namespace {

// Zooms are percentages, so this is one ten-thousandth of the bitmap's size. SetZoom raises
// smaller requests to it, and Zoom never reports less.
constexpr double kMinimumZoom = 0.01;

}  // namespace

void TRastovaView::RefreshContentExtent() {
  axisX_.SetContentSize(image_ ? image_->Width() : 0);
  axisY_.SetContentSize(image_ ? image_->Height() : 0);
}

// The client width counts only once the view is placed and has a window handle. Until then the
// widget's own width stands in, or a nominal 50 when off-screen painting is off.
std::int32_t TRastovaView::ImageAreaWidth() const {
  if (IsPlaced() && HandleAllocated()) return std::max(0, ClientWidth() - 2 * OuterMargin());
  return PaintWhenOffScreen() ? width() : 50;
}

std::int32_t TRastovaView::ImageAreaHeight() const {
  if (IsPlaced() && HandleAllocated()) return std::max(0, ClientHeight() - 2 * OuterMargin());
  return PaintWhenOffScreen() ? height() : 50;
}

// The margin on one side: outer margin plus a frame that the background
// style or, for the plain styles, the border gives. `measured` takes the
// frame from the widget's size against its client size instead of the
// system metrics.
std::int32_t TRastovaView::FrameMarginX(bool measured) const {
  const TKXGlobalSettings* settings = SettingsInstance();
  std::int32_t frame = 0;
  switch (BackgroundStyle()) {
    case kxbsCropped: frame = settings ? settings->EdgeWidth() : 2; break;
    case kxbsCropShadow: frame = 5; break;
    case kxbsSoftShadow:
    case kxbsGlow: frame = 9; break;
    default:
      // The measured frame is half of what the widget is wider than its client extent: 204 against
      // 200 gives 2 per side.
      frame = measured ? static_cast<std::int32_t>((std::int64_t(width()) - ClientExtentX()) / 2) : FrameWidth();
      break;
  }
  return OuterMargin() + frame;
}

std::int32_t TRastovaView::FrameMarginY(bool measured) const {
  const TKXGlobalSettings* settings = SettingsInstance();
  std::int32_t frame = 0;
  switch (BackgroundStyle()) {
    case kxbsCropped: frame = settings ? settings->EdgeHeight() : 2; break;
    case kxbsCropShadow: frame = 5; break;
    case kxbsSoftShadow:
    case kxbsGlow: frame = 9; break;
    default:
      frame = measured ? static_cast<std::int32_t>((std::int64_t(height()) - ClientExtentY()) / 2) : FrameHeight();
      break;
  }
  return OuterMargin() + frame;
}

// Content of 400 in a room of 200 gives 200 / (400 / 100.0) = 50 percent. The smaller of the two
// axis results is taken, so that the whole image fits.
double TRastovaView::FitZoom() const {
  const std::int32_t cw = axisX_.ContentSize();
  const std::int32_t ch = axisY_.ContentSize();
  if (cw == 0 || ch == 0) return 0;
  const double zx = (width() - 2.0 * FrameMarginX(false)) / (cw / 100.0);
  const double zy = (height() - 2.0 * FrameMarginY(false)) / (ch / 100.0);
  return std::min(zx, zy);
}

double TRastovaView::FitDecision() const {
  const std::int32_t cw = axisX_.ContentSize();
  const std::int32_t ch = axisY_.ContentSize();
  const std::int64_t availW = std::int64_t(ClientExtentX()) - 2 * FrameMarginX(true);
  const std::int64_t availH = std::int64_t(ClientExtentY()) - 2 * FrameMarginY(true);
  // Content under two pixels on a side, such as the 1 x 1 bitmap of a fresh view, stays at 100
  // instead of being stretched.
  if (availW < 1 || availH < 1 || cw < 2 || ch < 2) return 100;
  // Equal ratios count as height-limited.
  const bool widthLimits = double(cw) / double(availW) > double(ch) / double(availH);
  const double zoom = FitZoom();
  // Only the limiting axis is compared. Content of 200 x 100 in a room of 100 x 100 has ratios 2
  // and 1, so the width decides: 100 < 200 is too large, giving the fit zoom with AutoShrink and
  // 100 without. An exact fit is not too large and follows AutoStretch.
  const bool tooLarge = widthLimits ? availW < cw : availH < ch;
  if (tooLarge) return autoShrink_ ? zoom : 100;
  return autoStretch_ ? zoom : 100;
}

// Kind 1 changes the horizontal axis, 2 the vertical, 3 both. Update and the rebuilding of the
// lookup tables are left to the caller.
void TRastovaView::SetZoomInternally(std::uint8_t kind, double zoom) {
  if (OnFinishSmoothTask) OnFinishSmoothTask(this, 0);
  // Keep the bitmap point at the view's centre where it is.
  const std::int32_t halfX = ImageAreaWidth() / 2;
  const std::int32_t halfY = ImageAreaHeight() / 2;
  // Both centre points must be taken before SetZoom changes the axes. With halfX 100, scroll 50,
  // no margin or offset and an inverse factor of 1, cx is 150; at zoom 200 the new scroll is 150 *
  // 200 / 100 - 100 = 200.
  const std::int32_t cx =
      KXRound(double(halfX + axisX_.Scroll() + OuterMargin() - axisX_.Offset()) * axisX_.InverseFactor());
  const std::int32_t cy =
      KXRound(double(halfY + axisY_.Scroll() + OuterMargin() - axisY_.Offset()) * axisY_.InverseFactor());
  const bool horizontal = kind == 1 || kind == 3;
  const bool vertical = kind == 2 || kind == 3;
  if (horizontal) {
    axisX_.SetZoom(zoom);
    axisX_.SetScroll(KXTrunc(cx * zoom / 100.0 - halfX));
  }
  if (vertical) {
    axisY_.SetZoom(zoom);
    axisY_.SetScroll(KXTrunc(cy * zoom / 100.0 - halfY));
  }
  ComputeLargestScroll();
  // The limits depend on the new zoom, so clamping has to wait for ComputeLargestScroll.
  if (horizontal) axisX_.SetScroll(std::clamp(axisX_.Scroll(), 0, maxScrollX_));
  if (vertical) axisY_.SetScroll(std::clamp(axisY_.Scroll(), 0, maxScrollY_));
}

void TRastovaView::ComputeLargestScroll() {
  const std::int32_t areaW = ImageAreaWidth();
  const std::int32_t areaH = ImageAreaHeight();
  std::int32_t zw = axisX_.ScaledContent(false);
  std::int32_t zh = axisY_.ScaledContent(false);
  bool growX = false;
  bool growY = false;
  const bool equalZooms = axisX_.Zoom() == axisY_.Zoom();
  if (equalZooms) {
    // An axis grows only when its content exceeds the area by more than 10 pixels: in an area of
    // 200, 210 does not count and 211 does. With equal zooms both axes must pass and scroll bars
    // must be enabled, so they grow together or not at all.
    growX = growY = zw > areaW + 10 && zh > areaH + 10 && ScrollBars() != ssNone;
  } else {
    growX = zw > areaW + 10;
    growY = zh > areaH + 10;
  }
  zw = axisX_.ScaledContent(growX);
  zh = axisY_.ScaledContent(growY);
  if (zw < 1 || zh < 1) {
    maxScrollX_ = maxScrollY_ = 0;
    return;
  }
  maxScrollX_ = axisX_.LargestScroll(areaW, growX);
  maxScrollY_ = axisY_.LargestScroll(areaH, growY);
  // An image that fits the control's outer size needs no scrolling.
  const std::int32_t outerW = width() - 2 * OuterMargin();
  const std::int32_t outerH = height() - 2 * OuterMargin();
  if (equalZooms) {
    if (zw <= outerW && zh <= outerH) maxScrollX_ = maxScrollY_ = 0;
  } else {
    if (zw <= outerW) maxScrollX_ = 0;
    if (zh <= outerH) maxScrollY_ = 0;
  }
}

void TRastovaView::Layout() {
  axisX_.Layout(ImageAreaWidth(), alignX_, OuterMargin(), OuterMargin());
  axisY_.Layout(ImageAreaHeight(), alignY_, OuterMargin(), OuterMargin());
}

void TRastovaView::BuildVisibleRange() {
  Layout();
  axisX_.BuildVisibleRange();
  axisY_.BuildVisibleRange();
}

double TRastovaView::Zoom() const { return std::max(kMinimumZoom, axisX_.Zoom()); }

void TRastovaView::StartFilterCountdowns() {
  if (delayZoomFilter_ && zoomFilter_ != rfNone && (axisX_.Zoom() != 100 || axisY_.Zoom() != 100))
    filterCountdown_ = 4;
  fastDrawCountdown_ = 2;
  UpdateAnimationTimer();
}

void TRastovaView::SetZoom(double zoom) {
  zoom = std::max(zoom, kMinimumZoom);
  // The maximum above already lifts zero and negative values; this test stops NaN, which passes
  // through it.
  if (!(zoom > 0) || zoom == Zoom()) return;
  // With the option set, a manual zoom switches both fit modes off. Otherwise they keep their
  // values and the fit is only marked as suspended.
  if (displayOptions_.Contains(kxdoDisableAutoFitWhenZoom)) {
    autoShrink_ = autoStretch_ = false;
  } else {
    fitSuspended_ = true;
  }
  LockPaint();
  SetZoomInternally(3, zoom);
  StartFilterCountdowns();
  updateReason_ = 2;
  Update();
  updateReason_ = 2;
  Update();
  BuildVisibleRange();
  UnlockPaintSilent();
  Invalidate();
  ViewChange(1);
}

void TRastovaView::SetAutoStretch(bool value) {
  // Setting the value it already has still goes through while the fit is suspended, so that the
  // suspension can be ended.
  if (value == autoStretch_ && !fitSuspended_) return;
  autoStretch_ = value;
  fitSuspended_ = false;
  if (!displayOptions_.Contains(kxdoDisableAutoFitWhenZoom)) return;
  if (value) {
    Update();
  } else if (Zoom() > 100) {
    // The option is known to be set here, so SetZoom also switches AutoShrink off.
    SetZoom(100);
  }
}

void TRastovaView::SetAutoShrink(bool value) {
  if (value == autoShrink_ && !fitSuspended_) return;
  autoShrink_ = value;
  fitSuspended_ = false;
  if (!displayOptions_.Contains(kxdoDisableAutoFitWhenZoom)) return;
  if (value) {
    Update();
  } else if (Zoom() < 100) {
    SetZoom(100);
  }
}

void TRastovaView::SetCenter(bool value) {
  const std::uint8_t alignment = value ? 1 : 0;
  if (alignX_ != alignment) {
    alignX_ = alignment;
    updateReason_ = 1;
    Update();
  }
  if (alignY_ != alignment) {
    alignY_ = alignment;
    updateReason_ = 1;
    Update();
  }
}

void TRastovaView::SetScrollX(std::int32_t offset) {
  // Clamping before the comparison means that a request beyond the end, when already there, costs
  // no Update.
  offset = std::clamp(offset, 0, maxScrollX_);
  if (offset == axisX_.Scroll()) return;
  axisX_.SetScroll(offset);
  Update();
}

void TRastovaView::SetScrollY(std::int32_t offset) {
  offset = std::clamp(offset, 0, maxScrollY_);
  if (offset == axisY_.Scroll()) return;
  axisY_.SetScroll(offset);
  Update();
}

}  // namespace rastova
