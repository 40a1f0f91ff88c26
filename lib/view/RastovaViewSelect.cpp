// TRastovaView: rectangle selection with the mouse, its outline and the
// animation timer.

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "lib/view/RastovaView.h"

namespace rastova {

namespace {

// Turns mouse drags into a rectangular selection, draws its moving outline and runs the timer
// behind it. A press stores the anchor, moves rebuild polygon_ in bitmap coordinates through
// BuildRectangle, and the release has EndSelect turn the polygon into mask_. While rectSelecting_
// is set the polygon stands for the selection, afterwards the mask does; the corner methods and
// the outline both follow this. Painting also counts down the delays for the filter and the mask
// outline, and the timer runs while one of these or the animation needs further paints.
QColor ToQColor(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

// The marquee's dashes: two sets of single pixels in their two colours.
void DrawMarqueePoints(QPainter& painter, const QVector<QPoint>& first, TColor firstColor,
                       const QVector<QPoint>& second, TColor secondColor) {
  painter.save();
  // Smoothing would spread a point over its neighbours and blur the dashes.
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(ToQColor(firstColor), 1));
  painter.drawPoints(first.data(), static_cast<int>(first.size()));
  painter.setPen(QPen(ToQColor(secondColor), 1));
  painter.drawPoints(second.data(), static_cast<int>(second.size()));
  painter.restore();
}

// Restores the caller's selection base when the mouse handler ends.
class TSelectionBaseGuard {
public:
  // The mouse code works in client pixels, so the view's base is switched for the life of the
  // guard. The caller's value is kept in the view's own field, not in the guard.
  TSelectionBaseGuard(TKXSelectionBase& base, TKXSelectionBase& saved) : base_(base), saved_(saved) {
    saved_ = base_;
    base_ = kxsbClientArea;
  }
  // Runs on early returns and exceptions too, as when a press is refused because new selections
  // are disabled.
  ~TSelectionBaseGuard() { base_ = saved_; }
  TSelectionBaseGuard(const TSelectionBaseGuard&) = delete;
  TSelectionBaseGuard& operator=(const TSelectionBaseGuard&) = delete;

  // Raises an event with the caller's base visible.
  void RaiseWithCallersBase(const TNotifyEvent& event, TObject* sender) {
    if (!event) return;
    base_ = saved_;
    event(sender);
    // Back to client pixels for the rest of the handler. A base that the event wrote into base_ is
    // overwritten here.
    base_ = kxsbClientArea;
  }

private:
  TKXSelectionBase& base_;
  TKXSelectionBase& saved_;
};

// Steps from a to b pixel by pixel, leaving out b, like the platform's
// line stepping routine.
template <typename Visit>
void StepLine(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb, Visit visit) {
  // Integer line stepping: `error` tells which axis is behind, and a slanting line may move on
  // both in one turn. From (0, 0) to (3, 0) it visits x = 0, 1 and 2; equal end points visit
  // nothing.
  const std::int32_t dx = std::abs(xb - xa);
  const std::int32_t dy = std::abs(yb - ya);
  const std::int32_t sx = xa < xb ? 1 : -1;
  const std::int32_t sy = ya < yb ? 1 : -1;
  std::int32_t error = dx - dy;
  std::int32_t x = xa;
  std::int32_t y = ya;
  while (x != xb || y != yb) {
    visit(x, y);
    const std::int32_t twice = 2 * error;
    if (twice > -dy) {
      error -= dy;
      x += sx;
    }
    if (twice < dx) {
      error += dx;
      y += sy;
    }
  }
}

}  // namespace

// ------------------------------------------------------------ corners

std::int32_t TRastovaView::SelectionLeft() const {
  // The mask is filled when the drag ends, so until then the corners come from the polygon.
  return rectSelecting_ && !polygon_.IsEmpty() ? polygon_.Left() : mask_.Left();
}
std::int32_t TRastovaView::SelectionTop() const {
  return rectSelecting_ && !polygon_.IsEmpty() ? polygon_.Top() : mask_.Top();
}
std::int32_t TRastovaView::SelectionRight() const {
  // The polygon's right edge is exclusive and the mask's is inclusive. A polygon from 10 to 20
  // covers columns 10 to 19, so 19 is reported; the bottom edge works the same way.
  return rectSelecting_ && !polygon_.IsEmpty() ? polygon_.Right() - 1 : mask_.Right();
}
std::int32_t TRastovaView::SelectionBottom() const {
  return rectSelecting_ && !polygon_.IsEmpty() ? polygon_.Bottom() - 1 : mask_.Bottom();
}

// ------------------------------------------------------------ mouse

QPoint TRastovaView::ClientPoint(const QPoint& widgetPoint) const {
  return widgetPoint - QPoint(ClientOriginX(), ClientOriginY());
}

// Limits a client point to the drawn image: left ... right + 1, where right
// is the first column after the image (rows likewise).
QPoint TRastovaView::ClampToDrawn(const QPoint& client) const {
  const std::int32_t left = axisX_.Offset();
  const std::int32_t top = axisY_.Offset();
  const std::int32_t right = left + std::min(axisX_.DestinationSize(), axisX_.DrawnSize());
  const std::int32_t bottom = top + std::min(axisY_.DestinationSize(), axisY_.DrawnSize());
  // std::clamp requires that the upper limit is not below the lower one, which std::max ensures.
  return {std::clamp(client.x(), left, std::max(left, right + 1)), std::clamp(client.y(), top, std::max(top, bottom + 1))};
}

void TRastovaView::mousePressEvent(QMouseEvent* event) {
  TKXView::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  leftButtonDown_ = true;
  // Draws without a filter while the button is down; mouseReleaseEvent sets the filter back. This
  // comes before the selection test, so it applies to presses that select nothing as well.
  if (delayZoomFilter_) effectiveFilter_ = rfNone;
  if (!mouseInteract_.Contains(miSelect)) return;
  if (window()->isVisible() && focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  TSelectionBaseGuard base(selectionBase_, savedSelectionBase_);
  // Stored before the test for disabled new selections, because the release compares its position
  // with this point in either case.
  pressPoint_ = ClampToDrawn(ClientPoint(event->position().toPoint()));
  base.RaiseWithCallersBase(OnBeforeSelectionChange, this);
  if (selectionOptions_.Contains(kxsoDisableNewSelection) && selected_) return;
  rectSelecting_ = true;
  base.RaiseWithCallersBase(OnSelectionChanging, this);
}

void TRastovaView::mouseMoveEvent(QMouseEvent* event) {
  TKXView::mouseMoveEvent(event);
  // A move event carries no button of its own, so the held buttons are tested. A drag that the
  // press did not start is ignored.
  if (!(event->buttons() & Qt::LeftButton) || !rectSelecting_) return;
  TSelectionBaseGuard base(selectionBase_, savedSelectionBase_);
  const QPoint pointer = ClientPoint(event->position().toPoint());
  // Scrolls first, since scrolling shifts pressPoint_ and the image under the pointer; the clamped
  // point and the rectangle must be worked out from the new position.
  AutoScrollTowards(pointer);
  const QPoint clamped = ClampToDrawn(pointer);
  BuildRectangle(pressPoint_.x(), pressPoint_.y(), clamped.x(), clamped.y(), 0, true);
  base.RaiseWithCallersBase(OnSelectionChanging, this);
}

void TRastovaView::mouseReleaseEvent(QMouseEvent* event) {
  TKXView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  leftButtonDown_ = false;
  TSelectionBaseGuard base(selectionBase_, savedSelectionBase_);
  // Clamped like the press point, so a click outside the image that does not move compares as
  // equal.
  const QPoint release = ClampToDrawn(ClientPoint(event->position().toPoint()));
  bool recorded = false;
  if (mouseInteract_.Contains(miSelect)) {
    // A different point means a drag; the same point is a click, which removes an existing
    // selection unless the options forbid it.
    if (release != pressPoint_) {
      if (rectSelecting_) {
        // The mask is emptied first so that EndSelect fills it from the new polygon alone.
        mask_.Empty();
        EndSelect();
      }
      rectSelecting_ = false;
      updateReason_ = 3;
      Update();
      recorded = true;
    } else if (selected_ && !selectionOptions_.Contains(kxsoDisableOneClickDeselect)) {
      Deselect();
      recorded = true;
    }
  }
  // Cleared before the handler is called, so that SelectionLeft and the other corner methods
  // already answer from the finished mask.
  rectSelecting_ = false;
  if (recorded) {
    // The handler sees the working base (kxsbClientArea), as the mouse handling does.
    if (OnSelectionChange) OnSelectionChange(this);
    NotifyListeners(7);
  }
  // Ends the unfiltered drawing begun by the press, with an update to show the image filtered
  // again.
  if (effectiveFilter_ != zoomFilter_) {
    effectiveFilter_ = zoomFilter_;
    Update();
  }
  UpdateAnimationTimer();
  NotifyListeners(9);
}

void TRastovaView::AutoScrollTowards(const QPoint& client) {
  if (!selectionOptions_.Contains(kxsoCanScroll) || (maxScrollX_ < 1 && maxScrollY_ < 1)) return;
  const std::int32_t left = axisX_.Offset();
  const std::int32_t top = axisY_.Offset();
  const std::int32_t right = left + axisX_.DrawnSize();
  const std::int32_t bottom = top + axisY_.DrawnSize();
  // Distance of the pointer past the drawn area, or 0 inside it. With the area from 0 to 400, a
  // pointer at 430 gives 30 and one at -12 gives -12.
  const std::int32_t dx = client.x() < left ? client.x() - left : client.x() > right ? client.x() - right : 0;
  const std::int32_t dy = client.y() < top ? client.y() - top : client.y() > bottom ? client.y() - bottom : 0;
  if (dx == 0 && dy == 0) return;
  // One step per pointer movement: the pointer's own movements pace the
  // scrolling, so the window never waits in a loop.
  const std::int32_t oldX = ScrollX();
  const std::int32_t oldY = ScrollY();
  SetScrollX(oldX + dx);
  SetScrollY(oldY + dy);
  // Uses the distance really scrolled, read back from the view, not the one asked for. The anchor
  // moves the opposite way and so stays on its image pixel: after scrolling by 30, an anchor at
  // 100 is at 70.
  pressPoint_ -= QPoint(ScrollX() - oldX, ScrollY() - oldY);
}

// ------------------------------------------------------------ building

void TRastovaView::BuildRectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                                  std::int32_t mode, bool convert) {
  // A drag without width or height changes nothing, so the polygon of the previous move stays.
  if (x1 == x2 || y1 == y2) return;
  if (convert) {
    x1 = ScreenToBitmapX(x1);
    x2 = ScreenToBitmapX(x2);
    y1 = ScreenToBitmapY(y1);
    y2 = ScreenToBitmapY(y2);
  }
  selected_ = true;
  // Mode 0 starts a new selection. Other modes add a further part to the existing polygon, with
  // the selection's intensity for mode 1 and with 0 otherwise.
  if (mode == 0) {
    polygon_.Clear();
    mask_.Empty();
    polygon_.BeginSubPolygon(selectionIntensity_);
  } else {
    polygon_.BeginSubPolygon(mode == 1 ? selectionIntensity_ : 0);
  }
  const std::int32_t width = image_ ? image_->Width() : 0;
  const std::int32_t height = image_ ? image_->Height() : 0;
  // Left and top stop at the last pixel, right and bottom one past it, since these are exclusive.
  // In an image 100 wide, a drag from 120 to 40 gives left 40 and right 100. Without an image all
  // four are 0.
  const std::int32_t left = std::clamp(std::min(x1, x2), 0, std::max(width - 1, 0));
  const std::int32_t top = std::clamp(std::min(y1, y2), 0, std::max(height - 1, 0));
  const std::int32_t right = std::clamp(std::max(x1, x2), 0, width);
  const std::int32_t bottom = std::clamp(std::max(y1, y2), 0, height);
  polygon_.AddPoint(left, top);
  polygon_.AddPoint(right, top);
  polygon_.AddPoint(right, bottom);
  polygon_.AddPoint(left, bottom);
  polygon_.Visible = true;
  // The rectangle outline and the grips are drawn only for kind 1.
  polygon_.Kind = 1;
  if (PaintLockCount() == 0) Paint();
}

void TRastovaView::Select(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t mode) {
  // The coordinates are client pixels or bitmap pixels depending on the selection base; only
  // client pixels are converted.
  BuildRectangle(x1, y1, x2, y2, mode, selectionBase_ == kxsbClientArea);
  if (mode == 0) mask_.Empty();
  EndSelect();
  // Makes the next paint compose the back buffer again instead of copying it as it is.
  backBufferDirty_ = true;
  Paint();
}

void TRastovaView::EndSelect() {
  polygon_.FillMask(mask_);
  mask_.ComputeFull();
  // A selection that covers no pixel is dropped: selected_ and the polygon are reset together with
  // it, so the three agree.
  if (mask_.IsEmpty()) {
    selected_ = false;
    polygon_.Clear();
  }
  UpdateAnimationTimer();
}

void TRastovaView::Deselect() {
  if (selected_) {
    // Hidden before painting, because DrawSelectionOutline looks at this flag and would otherwise
    // draw the outline once more.
    polygon_.Visible = false;
    if (PaintLockCount() == 0) Paint();
  }
  polygon_.Clear();
  polygon_.Visible = false;
  if (PaintLockCount() == 0) Paint();
  mask_.Empty();
  selected_ = false;
  // Also ends a drag in progress: further moves are ignored until the next press.
  rectSelecting_ = false;
  updateReason_ = 3;
  Update();
  UpdateAnimationTimer();
}

// ------------------------------------------------------------ outline

void TRastovaView::RunCountdowns() {
  // Counts paints, not time. While it runs, the back buffer is composed without a filter. At zero
  // the filtered drawing is asked for by a posted message, because this code runs inside a paint.
  if (filterCountdown_ > 0 && --filterCountdown_ == 0) PostToSelf(KXM_UPDATE, 0, 0);
  if (fastDrawCountdown_ > 0) --fastDrawCountdown_;
}

void TRastovaView::DrawSelectionOutline(QPainter& painter) {
  // Comes before the visibility test, so the delays run out even with no outline to draw. A
  // fast-draw count of 1 drops to 0 here, and the mask outline is drawn again in this same paint.
  RunCountdowns();
  const bool drawable = IsPlaced() && canDrawOutline_ && isVisible() && polygon_.Visible && PaintLockCount() == 0;
  if (drawable) {
    ClipToClient(painter);
    if (mask_.IsEmpty() || rectSelecting_) {
      DrawRectangleOutline(painter);
    } else {
      DrawMaskOutline(painter);
    }
    // Grips wait until the drag is over.
    if (!rectSelecting_ && polygon_.Grips && polygon_.Kind == 1) DrawGrips(painter);
  }
  // A countdown may just have ended, leaving the timer with nothing to do.
  UpdateAnimationTimer();
}

void TRastovaView::DrawRectangleOutline(QPainter& painter) {
  if (polygon_.IsEmpty() || polygon_.Kind != 1) return;
  const std::int32_t x1 = BitmapToScreenX(polygon_.Left());
  const std::int32_t y1 = BitmapToScreenY(polygon_.Top());
  // The polygon's right edge is exclusive, so one pixel back puts the line on the last selected
  // column: if the edge maps to 40, the line is at 39.
  const std::int32_t x2 = BitmapToScreenX(polygon_.Right()) - 1;
  const std::int32_t y2 = BitmapToScreenY(polygon_.Bottom()) - 1;
  QVector<QPoint> first;
  QVector<QPoint> second;
  std::int32_t counter = polygon_.DashPhase;
  const auto visit = [&](std::int32_t x, std::int32_t y) {
    (counter <= 3 ? first : second).append(QPoint(x, y));
    // Eight pixels make one period, four in each colour. The test for 7 or more also brings
    // starting phases 8 and 9 back to 0.
    counter = counter >= 7 ? 0 : counter + 1;
  };
  // The counter runs on from one side to the next, so the dashes do not start afresh at each
  // corner.
  StepLine(x1, y1, x2, y1, visit);
  StepLine(x2, y1, x2, y2, visit);
  StepLine(x2, y2, x1, y2, visit);
  StepLine(x1, y1, x1, y2, visit);
  DrawMarqueePoints(painter, first, polygon_.MarqueeColor1, second, polygon_.MarqueeColor2);
}

void TRastovaView::DrawMaskOutline(QPainter& painter) {
  // Testing every pixel of the selection is slow, so this outline is left out while the countdown
  // runs.
  if (fastDrawCountdown_ > 0) return;
  const auto started = std::chrono::steady_clock::now();
  const QRect image(axisX_.Offset(), axisY_.Offset(), axisX_.DestinationSize(), axisY_.DestinationSize());
  // One pixel wider than the selection on each side, then cut to the image and the client area so
  // that no hidden pixels are tested.
  const QRect area =
      QRect(QPoint(BitmapToScreenX(mask_.Left()) - 1, BitmapToScreenY(mask_.Top()) - 1),
            QPoint(BitmapToScreenX(mask_.Right() + 1) + 1, BitmapToScreenY(mask_.Bottom() + 1) + 1)) &
      image & QRect(0, 0, ClientExtentX(), ClientExtentY());
  if (area.isEmpty()) return;
  // Points outside the image count as not selected, which gives a selection reaching the image's
  // edge an outline there.
  const auto selectedAt = [&](std::int32_t x, std::int32_t y) {
    return image.contains(x, y) && mask_.IsSelected(ScreenToBitmapX(x), ScreenToBitmapY(y));
  };
  // The colour follows from (x + y + animationSteps_) & 4: sums 0 to 3 go to the second set, 4 to
  // 7 to the first. This makes diagonal bands four pixels wide that shift by one with each step.
  QVector<QPoint> first;
  QVector<QPoint> second;
  for (std::int32_t y = area.top(); y <= area.bottom(); ++y) {
    for (std::int32_t x = area.left(); x <= area.right(); ++x) {
      if (!selectedAt(x, y)) continue;
      // A selected pixel is on the outline when one of its four direct neighbours is not selected,
      // so the line lies inside the selection.
      const bool boundary =
          !selectedAt(x - 1, y) || !selectedAt(x + 1, y) || !selectedAt(x, y - 1) || !selectedAt(x, y + 1);
      if (!boundary) continue;
      ((x + y + animationSteps_) & 4 ? first : second).append(QPoint(x, y));
    }
  }
  DrawMarqueePoints(painter, first, polygon_.MarqueeColor1, second, polygon_.MarqueeColor2);
  if (timerAdaptation_ < 0 && animationTimer_) {
    // A slow outline lengthens the period, so it never takes more than a fifth of the time.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    animationTimer_->setInterval(std::max<int>(kxSelectionAnimationMs, static_cast<int>(5 * elapsed)));
  }
}

void TRastovaView::DrawGrips(QPainter& painter) {
  if (!selectionOptions_.Contains(kxsoSizeable) || polygon_.IsEmpty()) return;
  // On the polygon's own points, not on the outline drawn inside them.
  const std::int32_t x1 = BitmapToScreenX(polygon_.Left());
  const std::int32_t y1 = BitmapToScreenY(polygon_.Top());
  const std::int32_t x2 = BitmapToScreenX(polygon_.Right());
  const std::int32_t y2 = BitmapToScreenY(polygon_.Bottom());
  const std::int32_t mx = (x1 + x2) / 2;
  const std::int32_t my = (y1 + y2) / 2;
  // The four corners clockwise from the top left, then the middles of the top, right, bottom and
  // left sides.
  const QPoint grips[] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {mx, y1}, {x2, my}, {mx, y2}, {x1, my}};
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(ToQColor(gripFillColor_));
  // With a pen one pixel wide the frame adds a pixel on the right and bottom, so a grip covers 11
  // by 11 pixels and is centred on its point.
  for (const QPoint& grip : grips) painter.drawRect(QRect(grip.x() - 5, grip.y() - 5, 10, 10));
  painter.restore();
}

// ------------------------------------------------------------ animation

bool TRastovaView::AnimationRunning() const { return animationTimer_ && animationTimer_->isActive(); }

std::int32_t TRastovaView::AnimationInterval() const {
  return animationTimer_ ? animationTimer_->interval() : 0;
}

void TRastovaView::UpdateAnimationTimer() {
  if (!animationTimer_) return;
  // The countdowns move only when the view paints, so the timer has to keep paints coming until
  // they reach zero.
  const bool animate = (polygon_.Visible && polygon_.Animated) || filterCountdown_ > 0 || fastDrawCountdown_ > 0;
  // Started only when idle: starting an active QTimer begins its period again, and since this
  // method runs in each outline paint, frequent paints could put off the next step indefinitely.
  if (animate && !animationTimer_->isActive()) animationTimer_->start();
  if (!animate && animationTimer_->isActive()) animationTimer_->stop();
}

void TRastovaView::AnimationStep() {
  // The phase stands still during a drag. DashPhase moves the dashes of the rectangle outline,
  // animationSteps_ those of the mask outline. The repaint below is requested even when neither
  // moves, for the sake of the countdowns.
  if (!rectSelecting_ && polygon_.Animated && polygon_.Visible) {
    polygon_.DashPhase = polygon_.DashPhase >= 9 ? 0 : polygon_.DashPhase + 1;
    ++animationSteps_;
  }
  // The outline is redrawn over a copy of the back buffer; nothing is recomposed.
  Invalidate();
}

}  // namespace rastova
