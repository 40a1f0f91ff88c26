/*
 * Holds the mapping from logical coordinates to pixels and passes drawing on to a surface or an
 * image. Mode, world transform and viewport origin form one state record, which SaveDC and
 * RestoreDC copy as a whole; target and font are not part of it. The Qt transforms are worked out
 * from the current state at each call.
 */
#include "platform/gdi/DeviceContext.h"

#include <QImage>
#include <QPainter>

namespace rastova::gdi {

TDeviceContext::TDeviceContext(QImage* image) : image_(image) {}

TDeviceContext::TDeviceContext(TPaintSurface* surface) : surface_(surface) {}

void TDeviceContext::Paint(const QTransform& transform, const std::function<void(QPainter&)>& draw) const {
  // The surface wins over an image, so SetImage does not redirect a context that has one.
  if (surface_) return surface_->Paint(transform, draw);
  if (!image_ || image_->isNull()) return;
  QPainter painter(image_);
  painter.setTransform(transform);
  draw(painter);
}

int TDeviceContext::SetGraphicsMode(TGraphicsMode mode) {
  if (mode != GM_COMPATIBLE && mode != GM_ADVANCED) return 0;
  // Together with the check in SetWorldTransform this keeps the world transform at identity
  // throughout compatible mode.
  if (mode == GM_COMPATIBLE && !(state_.World == TXForm{})) return 0;
  const TGraphicsMode previous = state_.Mode;
  state_.Mode = mode;
  return previous;
}

bool TDeviceContext::SetWorldTransform(const TXForm& form) {
  if (state_.Mode != GM_ADVANCED) return false;
  state_.World = form;
  return true;
}

bool TDeviceContext::ResetWorldTransform() {
  state_.World = TXForm{};
  return true;
}

TPoint TDeviceContext::SetViewportOrg(TPoint origin) {
  const TPoint previous = state_.ViewportOrg;
  state_.ViewportOrg = origin;
  return previous;
}

TPoint TDeviceContext::OffsetViewportOrg(std::int32_t dx, std::int32_t dy) {
  const TPoint previous = state_.ViewportOrg;
  state_.ViewportOrg = {previous.X + dx, previous.Y + dy};
  return previous;
}

int TDeviceContext::SaveDC() {
  saved_.push_back(state_);
  return static_cast<int>(saved_.size());
}

bool TDeviceContext::RestoreDC(int saved) {
  const int depth = static_cast<int>(saved_.size());
  // With three saved states, -1 gives index 2 and 1 gives index 0; 0 gives -1 and fails.
  const int index = saved < 0 ? depth + saved : saved - 1;
  if (index < 0 || index >= depth) return false;
  state_ = saved_[static_cast<std::size_t>(index)];
  // Drops the restored state and all saved after it, so each can be restored only once.
  saved_.resize(static_cast<std::size_t>(index));
  return true;
}

QTransform TDeviceContext::PixelTransform() const {
  const TXForm& w = state_.World;
  QTransform world(w.eM11, w.eM12, w.eM21, w.eM22, w.eDx, w.eDy);
  // Qt applies the left factor first, so the viewport offset is in device pixels and is not scaled
  // by the world transform.
  return world * QTransform::fromTranslate(state_.ViewportOrg.X, state_.ViewportOrg.Y);
}

// The pixel map applied to pixel centres: shift to the centre, map, shift back.
QTransform TDeviceContext::AreaTransform() const {
  // Mirrored by x' = 9 - x, the box [2, 5) becomes [5, 8): pixels 5, 6 and 7, just where pixels 4,
  // 3 and 2 map.
  return QTransform::fromTranslate(-0.5, -0.5) * PixelTransform() *
         QTransform::fromTranslate(0.5, 0.5);
}

QTransform TDeviceContext::CentreTransform() const {
  return PixelTransform() * QTransform::fromTranslate(0.5, 0.5);
}

}  // namespace rastova::gdi
