// TRastovaView: painting through the back buffer.

#include <algorithm>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>

#include "lib/bitmap/kxxRowPacking.h"
#include "lib/core/kxException.h"
#include "lib/view/RastovaView.h"
#include "lib/view/kxViewRender_p.h"

namespace rastova {

namespace {

// Ends the view's painter on every way out of a paint.
class TPainting {
public:
  TPainting(QPainter& painter, QWidget* widget) : painter_(painter) { painter_.begin(widget); }
  ~TPainting() { painter_.end(); }
  TPainting(const TPainting&) = delete;
  TPainting& operator=(const TPainting&) = delete;

private:
  QPainter& painter_;
};

// Fills `area` but for `hole` (empty, or inside `area`): the bands above
// and below it, then those beside it.
void FillAround(TKXBitmap& target, const QRect& area, const QRect& hole, TColor color) {
  const int left = area.left(), right = area.right() + 1, top = area.top(), bottom = area.bottom() + 1;
  if (hole.isEmpty()) {
    view_render::FillRect(target, left, top, right, bottom, color);
    return;
  }
  view_render::FillRect(target, left, top, right, hole.top(), color);
  view_render::FillRect(target, left, hole.bottom() + 1, right, bottom, color);
  view_render::FillRect(target, left, hole.top(), hole.left(), hole.bottom() + 1, color);
  view_render::FillRect(target, hole.right() + 1, hole.top(), right, hole.bottom() + 1, color);
}

}  // namespace

// One painter serves every paint of the view, and the client area is
// clipped only for what may draw past it: a new painter and a clip cost
// Qt several allocations a paint, and frames are painted at video rate.
void TRastovaView::paintEvent(QPaintEvent* event) {
  if (!painter_) painter_ = std::make_unique<QPainter>();
  const TPainting painting(*painter_, this);
  QPainter& painter = *painter_;
  PaintFrame(painter);
  const QPoint origin(ClientOriginX(), ClientOriginY());
  painter.translate(origin);
  PaintClient(painter, event->rect().translated(-origin) & VisibleClient());
}

QRect TRastovaView::VisibleClient() const { return QRect(0, 0, ClientWidth(), ClientHeight()); }

void TRastovaView::ClipToClient(QPainter& painter) const {
  if (!painter.hasClipping()) painter.setClipRect(VisibleClient());
}

void TRastovaView::PaintClient(QPainter& painter, const QRect& clip) {
  if (!PaintingPossible()) return;
  try {
    if (PaintLockCount() == 0) {
      const QRect client(0, 0, ClientExtentX(), ClientExtentY());
      QRect rect = clip;
      if (fullRepaint_ || rect.isEmpty()) rect = client;
      PaintRectangle(painter, rect);
      if (OnDrawCanvas) {
        ClipToClient(painter);
        OnDrawCanvas(this, painter, client);
      }
    }
    fullRepaint_ = false;
    DrawSelectionOutline(painter);
    if (OnPaint) OnPaint(this);
  } catch (...) {
    // A failing paint must not stop the rest of the paint message.
  }
  if (autoCursors_ && !cursorApplied_) {
    setCursor(ScreenCursor(cursor_));
    cursorApplied_ = true;
  }
}

void TRastovaView::PaintRectangle(QPainter& painter, const QRect& rect) {
  const std::int32_t w = ClientExtentX();
  const std::int32_t h = ClientExtentY();
  if (backBuffer_->Width() != w || backBuffer_->Height() != h || backBuffer_->PixelFormat() != kx24RGB) {
    backBuffer_->Allocate(w, h, kx24RGB);
    backBufferDirty_ = true;
  }
  if (backBufferDirty_) {
    DrawBackBuffer(*backBuffer_, rect, true, true);
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
    backBufferDirty_ = false;
  }
  const TKXGlobalSettings* settings = SettingsInstance();
  const bool plainCopy = !settings || settings->DisplayBitsPerPixel() > 23 || settings->RemoteSession();
  CopyBackBufferToWindow(painter, rect & QRect(0, 0, w, h) & VisibleClient(), !plainCopy);
}

// Qt copies 24-bit pixels to a window through a generic path about six
// times slower than its 32-bit one, so the buffer goes out in bands of
// 32-bit rows, each small enough to stay in the cache. On a display of few
// colours the true-colour rows are dithered.
void TRastovaView::CopyBackBufferToWindow(QPainter& painter, const QRect& copy, bool dither) {
  constexpr int kBandRows = 32;
  if (copy.isEmpty()) return;
  if (!paintBand_ || paintBand_->width() < copy.width())
    paintBand_ = std::make_unique<QImage>(copy.width(), kBandRows, QImage::Format_RGB32);
  const Qt::ImageConversionFlags flags = dither ? Qt::OrderedDither | Qt::DiffuseAlphaDither : Qt::AutoColor;
  for (int top = copy.top(); top <= copy.bottom(); top += kBandRows) {
    const int rows = std::min(kBandRows, copy.bottom() + 1 - top);
    for (int row = 0; row < rows; ++row)
      AddOpaqueFourthBytes(backBuffer_->ScanLine(top + row) + std::ptrdiff_t(copy.left()) * 3,
                           paintBand_->scanLine(row), copy.width());
    painter.drawImage(QPoint(copy.left(), top), *paintBand_, QRect(0, 0, copy.width(), rows), flags);
  }
}

bool TRastovaView::LayerOpaque() const {
  return !(enableAlphaChannel_ && image_ && image_->HasAlphaChannel());
}

bool TRastovaView::LayerCoversTarget(const TKXBitmap& target) const {
  return axisX_.Offset() < 1 && axisY_.Offset() < 1 && axisX_.DrawnSize() >= target.Width() &&
         axisY_.DrawnSize() >= target.Height() && LayerOpaque();
}

void TRastovaView::DrawBackBuffer(TKXBitmap& target, const QRect& rect, bool /*drawLayerBoxes*/,
                                  bool drawBackground) {
  RefreshContentExtent();
  BuildVisibleRange();
  const QRect whole(0, 0, target.Width(), target.Height());
  const bool hasLayer = image_ && !image_->IsEmpty() && !startImage_;
  if (!hasLayer) {
    if (drawBackground) PaintBackground(target, whole, rect, backgroundOuter_ != clNone ? backgroundOuter_ : Background());
    return;
  }
  if (target.PixelFormat() != kx24RGB)
    throw EKXException(KXFormat("%s (%d)", KXMessageText(15).c_str(), 6060060));
  const bool atOwnSize = axisX_.Zoom() == 100 && axisY_.Zoom() == 100;
  const TResampleFilter filter = filterCountdown_ > 0 || atOwnSize ? rfNone : effectiveFilter_;
  const QRect dest = QRect(axisX_.Offset(), axisY_.Offset(), axisX_.DestinationSize(), axisY_.DestinationSize()) & whole;
  // An opaque image sampled pixel by pixel writes every pixel of its
  // rectangle: the colour fill leaves it out.
  const QRect covered = LayerOpaque() && filter == rfNone ? dest : QRect();
  if (drawBackground && !LayerCoversTarget(target))
    PaintBackground(target, whole, rect, backgroundOuter_ != clNone ? backgroundOuter_ : Background(), covered);
  // The background layer is at full opacity: with an outer colour, Background
  // goes under the image, showing through its transparent pixels.
  if (drawBackground && backgroundOuter_ != clNone) PaintBackground(target, dest, rect, Background(), covered);
  DrawImageLayer(target, filter);
  drawnRect_ = dest;
  sourceRect_ = QRect(axisX_.SourceStart(), axisY_.SourceStart(), axisX_.SourceSize(), axisY_.SourceSize());
}

void TRastovaView::PaintBackground(TKXBitmap& target, const QRect& area, const QRect& clip, TColor color,
                                   const QRect& covered) {
  // One pixel more on the right and bottom than the paint rectangle.
  const QRect paint = area & clip.adjusted(0, 0, 1, 1);
  if (paint.isEmpty()) return;
  if (OnDrawBackground) {
    bool handled = false;
    QImage canvas(target.ScanLine(0), target.Width(), target.Height(), static_cast<qsizetype>(target.RowLength()),
                  QImage::Format_BGR888);
    QPainter painter(&canvas);
    painter.setClipRect(paint);
    OnDrawBackground(this, painter, QRect(0, 0, target.Width(), target.Height()), handled);
    if (handled) return;
  }
  FillAround(target, paint, covered & paint, color == clNone ? Background() : color);
}

void TRastovaView::DrawImageLayer(TKXBitmap& target, TResampleFilter filter) {
  TKXBitmap& source = *image_;
  const bool blend = enableAlphaChannel_ && source.HasAlphaChannel();
  const QRect dest =
      QRect(axisX_.Offset(), axisY_.Offset(), axisX_.DestinationSize(), axisY_.DestinationSize()) &
      QRect(0, 0, target.Width(), target.Height());
  if (dest.isEmpty()) return;
  if (filter != rfNone) {
    view_render::TLinearPlan plan;
    plan.sourceLeft = axisX_.SourceStart();
    plan.sourceTop = axisY_.SourceStart();
    plan.sourceWidth = std::min(axisX_.SourceSize(), source.Width() - plan.sourceLeft);
    plan.sourceHeight = std::min(axisY_.SourceSize(), source.Height() - plan.sourceTop);
    plan.destLeft = axisX_.Offset();
    plan.destTop = axisY_.Offset();
    plan.destWidth = axisX_.DestinationSize();
    plan.destHeight = axisY_.DestinationSize();
    plan.clipLeft = dest.left();
    plan.clipTop = dest.top();
    plan.clipRight = dest.left() + dest.width();
    plan.clipBottom = dest.top() + dest.height();
    view_render::RenderLinear(source, target, plan, blend);
    return;
  }
  // Nearest neighbour through the screen-to-bitmap tables, so that what is
  // drawn agrees with what the mouse mapping reports.
  const auto lookup = [](const TKXViewAxis& axis, std::int32_t position, std::int32_t limit) {
    const std::int32_t a = position - axis.Offset();
    const auto& table = axis.ScreenToBitmapTable();
    const std::int64_t entry = std::int64_t(axis.ScreenTableStart()) + a;
    std::int32_t value;
    if (axis.HasTables() && entry < static_cast<std::int64_t>(table.size())) {
      value = table[static_cast<std::size_t>(entry)];
    } else {
      const double ratio = axis.DestinationSize() > 0 ? double(axis.SourceSize()) / axis.DestinationSize() : 0.0;
      value = KXTrunc(a * ratio + axis.SourceStart());
    }
    return std::clamp(value, 0, limit - 1);
  };
  columnScratch_.resize(static_cast<std::size_t>(dest.width()) + static_cast<std::size_t>(dest.height()));
  std::int32_t* columns = columnScratch_.data();
  std::int32_t* rows = columns + dest.width();
  for (std::int32_t i = 0; i < dest.width(); ++i) columns[i] = lookup(axisX_, dest.left() + i, source.Width());
  for (std::int32_t i = 0; i < dest.height(); ++i) rows[i] = lookup(axisY_, dest.top() + i, source.Height());
  view_render::TNearestPlan plan;
  plan.x0 = dest.left();
  plan.y0 = dest.top();
  plan.columns = columns;
  plan.count = dest.width();
  plan.sourceRows = rows;
  plan.rows = dest.height();
  if (!rowShuffles_) rowShuffles_ = std::make_unique<view_render::TRowShuffles>();
  plan.shuffles = rowShuffles_.get();
  view_render::RenderNearest(source, target, plan, blend);
}

}  // namespace rastova
