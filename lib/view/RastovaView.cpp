// TRastovaView: construction, the image, the Update cycle and the posted
// messages. Geometry lives in RastovaViewGeometry.cpp, painting in
// RastovaViewPaint.cpp, the selection in RastovaViewSelect.cpp.

#include "lib/view/RastovaView.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>

#include "lib/view/RastovaIO.h"
#include "lib/view/kxViewRender_p.h"
#include "lib/capture/kxDSReceiver.h"
#include "lib/core/kxException.h"

namespace rastova {

namespace {

// Runs the closing steps of Update even when a step raises.
class TUpdateClosing {
public:
  explicit TUpdateClosing(std::function<void()> closing) : closing_(std::move(closing)) {}
  // The closing step must not raise: a destructor is noexcept by default, so an exception leaving
  // it would end the program.
  ~TUpdateClosing() { closing_(); }
  TUpdateClosing(const TUpdateClosing&) = delete;
  TUpdateClosing& operator=(const TUpdateClosing&) = delete;

private:
  std::function<void()> closing_;
};

}  // namespace

TRastovaView::TRastovaView(QWidget* owner) : TKXView(owner) {
  // Update returns at once while the lock is held, so the resize below cannot reach ShowScrollBars
  // before the scroll bars exist.
  LockUpdate();
  ownImage_ = std::make_unique<TKXBitmap>();
  ownImage_->Allocate(1, 1, kx24RGB, -1.0, 255);
  ownImage_->SetOwnerView(this);
  image_ = ownImage_.get();
  if (owner) RegisterViewCursors();
  axisX_.SetZoom(100);
  axisY_.SetZoom(100);
  resize(105, 105);
  MakeCaptureReceiver();

  hScrollBar_ = new QScrollBar(Qt::Horizontal, this);  // owned by the widget tree
  vScrollBar_ = new QScrollBar(Qt::Vertical, this);
  hScrollBar_->hide();
  vScrollBar_->hide();
  QObject::connect(hScrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
    // Reverses the scaling of ShowScrollBars. With an image area of 400 and a largest scroll of
    // 600 the span is 1000, so the bar value 39321 gives 39321 * 1000 / 65535 = 600. The product
    // is taken in 64 bits, as it can exceed 32.
    const std::int64_t span = std::int64_t(ImageAreaWidth()) + maxScrollX_;
    SetScrollX(static_cast<std::int32_t>(value * span / 65535));
  });
  QObject::connect(vScrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
    const std::int64_t span = std::int64_t(ImageAreaHeight()) + maxScrollY_;
    SetScrollY(static_cast<std::int32_t>(value * span / 65535));
  });

  // A view made without an owner gets no timer, so animationTimer_ can be null.
  if (owner) {
    canDrawOutline_ = true;
    animationTimer_ = std::make_unique<QTimer>();
    animationTimer_->setInterval(kxSelectionAnimationMs);
    QObject::connect(animationTimer_.get(), &QTimer::timeout, this, [this] { AnimationStep(); });
    cursor_ = kxDefaultViewCursor;
    autoCursors_ = true;
  }
  // The mask starts at the image's size and the last sizes agree with it, so FollowImageSize does
  // nothing until the image's size changes.
  mask_.Create(image_->Width(), image_->Height(), 1, -1);
  lastImageWidth_ = image_->Width();
  lastImageHeight_ = image_->Height();
  UnlockUpdate();
}

TRastovaView::~TRastovaView() {
  // From here on Update returns at once, and UseExternalBitmap stops before it tells listeners or
  // refreshes. The component goes while the view is still whole, because its destructor removes
  // its listener from the view.
  destroying_ = true;
  animationTimer_.reset();
  // The engine goes with the component; its streaming thread is joined
  // before the view's window handle is released.
  io_.reset();
  try {
    ReleaseExternalImage();
  } catch (...) {
    // Destruction goes on whatever the caller's bitmap does.
  }
  // The current bitmap must drop its pointer to the view; one that belongs to the caller may
  // outlive it.
  if (image_) image_->SetOwnerView(nullptr);
}

void TRastovaView::ReleaseExternalImage() {
  if (externalImage_) UseExternalBitmap(nullptr);
}

TKXBitmap* TRastovaView::Bitmap() { return image_; }

// Shows a bitmap the caller keeps owning; null goes back to a new bitmap of the view's own. Null
// without an external bitmap only clears startImage_.
void TRastovaView::UseExternalBitmap(TKXBitmap* bitmap) {
  startImage_ = false;
  if (bitmap) {
    // The old image is released from the view before ownImage_.reset() below can destroy it.
    if (image_) image_->SetOwnerView(nullptr);
    image_ = bitmap;
    image_->SetOwnerView(this);
    externalImage_ = true;
    ownImage_.reset();
    // Code 0 makes an attached TRastovaIO fetch its working bitmap again. It goes out before
    // Update, once image_ is the new bitmap.
    NotifyListeners(0);
    Update();
    return;
  }
  if (!externalImage_) return;
  if (image_) image_->SetOwnerView(nullptr);
  externalImage_ = false;
  ownImage_ = std::make_unique<TKXBitmap>();
  ownImage_->SetOwnerView(this);
  image_ = ownImage_.get();
  if (destroying_) return;
  NotifyListeners(0);
  Update();
}

// Only the external bitmap now shown matters; a notice from another one is ignored. The bitmap
// must still be usable when it calls this, since UseExternalBitmap clears its owner view.
// Exceptions are caught here because one leaving a noexcept function would end the program.
void TRastovaView::BitmapDestroyed(TKXBitmap& bitmap) noexcept {
  if (!externalImage_ || image_ != &bitmap) return;
  try {
    UseExternalBitmap(nullptr);
  } catch (...) {
    // The view has its own bitmap again whatever the refresh did.
  }
}

void TRastovaView::BitmapReplaced(TKXBitmap&) {
  startImage_ = false;
  Update();
}

const TKXIOParams* TRastovaView::IOParamsFor(const TKXBitmap&) { return &IO().Params(); }

// Marks the image as modified and tells handlers and listeners, but does not refresh the view
// itself; KXM_UPDATE runs Update before it calls this. Kind 0 also lifts the suspension of
// automatic fitting, so the next Update may fit again.
void TRastovaView::ImageChange(std::uint8_t kind) {
  if (image_) image_->SetModified(true);
  startImage_ = false;
  if (kind == 0) fitSuspended_ = false;
  if (OnImageChange) OnImageChange(this);
  if (OnImageChangeEx) OnImageChangeEx(this, kind);
  backgroundChanged_ = true;
  NotifyListeners(2);
}

TRastovaIO& TRastovaView::IO() {
  if (!io_) {
    // Kept in a local until it is attached: if attaching raises for want of a bitmap, io_ stays
    // null and the next call tries again. The handlers are handed over only here, so they should
    // be set on the view before the first use.
    auto io = std::make_unique<TRastovaIO>();
    io->SetAttachedRastova(this);
    io->OnProgress = OnProgress;
    io->OnFinishWork = OnFinishWork;
    io->OnPassword = OnPassword;
    io->OnAcquireBitmap = OnAcquireBitmap;
    io->OnPrintPage = OnPrintPage;
    io_ = std::move(io);
  }
  return *io_;
}

// ------------------------------------------------------------ Update

void TRastovaView::Update() {
  if (UpdateLockCount() > 0 || destroying_) return;
  // While this is set, resizeEvent does not start another Update for a resize that the update
  // itself caused.
  updating_ = true;
  const TUpdateClosing closing([this] {
    // One queued notice covers every Update before it is handled.
    if (!afterUpdatePending_ && HandleAllocated()) {
      afterUpdatePending_ = true;
      PostToSelf(KXM_AFTERUPDATE, 0, 0);
    }
    // A reason holds for one Update only, so callers set it just before the call.
    updateReason_ = 0;
    updating_ = false;
  });
  RunUpdate();
}

// The order counts: fitting reads the content sizes, clamping follows the fit because a new zoom
// can change how far the view scrolls, and the visible range is built once zoom, scroll and bars
// are settled.
void TRastovaView::RunUpdate() {
  RefreshContentExtent();
  AutomaticFit();
  FollowImageSize();
  if (HandleAllocated() && IsPlaced()) ClampScrollAndShowBars();
  BuildVisibleRange();
  backBufferDirty_ = true;
  fullRepaint_ = true;
  if (IsPlaced() && PaintLockCount() == 0) Invalidate();
}

void TRastovaView::AutomaticFit() {
  if (!(autoStretch_ || autoShrink_) || fitSuspended_) return;
  // Without content there is nothing to fit, and the zoom stays as it is.
  if (axisX_.ContentSize() == 0 || axisY_.ContentSize() == 0) return;
  if (OnViewChanging) OnViewChanging(this, 2, Zoom());
  double zoom = FitDecision();
  // Keeps the zoom above zero: a decision of 0.004 becomes 0.01.
  if (zoom < 0.01) zoom = 0.01;
  SetZoomInternally(3, zoom);
  BuildVisibleRange();
  ViewChange(0);
  filterCountdown_ = 0;
  fastDrawCountdown_ = 0;
}

// Keeps the mask at the image's size. An image without width returns before the last sizes are
// stored, so going from 640 x 480 to empty and back to 640 x 480 leaves the mask untouched.
void TRastovaView::FollowImageSize() {
  const std::int32_t width = image_ ? image_->Width() : 0;
  const std::int32_t height = image_ ? image_->Height() : 0;
  if ((width == lastImageWidth_ && height == lastImageHeight_) || width <= 0) return;
  startImage_ = false;
  lastImageWidth_ = width;
  lastImageHeight_ = height;
  if (mask_.Width() == width && mask_.Height() == height) return;
  // While something is selected the existing mask is resized; otherwise it is created anew with
  // the same settings as in the constructor.
  if (selected_) {
    mask_.Resize(width, height);
  } else {
    mask_.Create(width, height, 1, -1);
  }
}

void TRastovaView::ClampScrollAndShowBars() {
  ComputeLargestScroll();
  // Zooming out or a smaller image can leave the offset beyond the new limit. The handler hears of
  // the limit before it is applied, and ViewChange follows afterwards.
  if (axisX_.Scroll() > maxScrollX_) {
    if (OnViewChanging) OnViewChanging(this, 0, maxScrollX_);
    axisX_.SetScroll(maxScrollX_);
    ViewChange(0);
  }
  if (axisY_.Scroll() > maxScrollY_) {
    if (OnViewChanging) OnViewChanging(this, 1, maxScrollY_);
    axisY_.SetScroll(maxScrollY_);
    ViewChange(0);
  }
  bool clientChanged = false;
  try {
    clientChanged = ShowScrollBars();
  } catch (...) {
    // A failure to set the scroll bars leaves them as they were.
  }
  // A bar that appears or goes changes the client area, and with it the fit and the scroll limits,
  // so the whole run is repeated. It is repeated once only: the flag stops a bar that each run
  // switches on and off from recursing without end.
  if (clientChanged && !nestedUpdate_) {
    nestedUpdate_ = true;
    const TUpdateClosing unnest([this] { nestedUpdate_ = false; });
    RunUpdate();
  }
}

// Sets which bars show, places them and reports whether the client area changed. The old sizes are
// read first, because ClientWidth and ClientHeight depend on the two flags set below.
bool TRastovaView::ShowScrollBars() {
  const std::int32_t oldWidth = ClientWidth();
  const std::int32_t oldHeight = ClientHeight();
  const bool horizontal = ScrollBars() == ssHorizontal || ScrollBars() == ssBoth;
  const bool vertical = ScrollBars() == ssVertical || ScrollBars() == ssBoth;
  if (horizontal) hBarShown_ = maxScrollX_ >= 1;
  if (vertical) vBarShown_ = maxScrollY_ >= 1;
  if (!horizontal) hBarShown_ = false;
  if (!vertical) vBarShown_ = false;

  const TKXGlobalSettings* settings = SettingsInstance();
  const int barH = settings ? settings->HScrollHeight() : 17;
  const int barW = settings ? settings->VScrollWidth() : 17;
  const int fx = FrameWidth();
  const int fy = FrameHeight();
  const auto place = [](QScrollBar* bar, bool shown, const QRect& where, std::int32_t extent, std::int32_t largest,
                        std::int32_t position) {
    if (!shown) {
      bar->hide();
      return;
    }
    // Extent plus largest offset span 65535 units.
    const std::int64_t span = std::max<std::int64_t>(1, std::int64_t(extent) + largest);
    // Without the blocker, setRange and setValue would emit valueChanged, and the handlers from
    // the constructor would write a rounded offset back into the scroll position.
    const QSignalBlocker quiet(bar);
    // The range is set before the value, which Qt limits to it. An extent of 400 with a largest
    // offset of 600 gives a range up to 39321 and a page of 26214, together 65535; position 300
    // becomes 19660.
    bar->setRange(0, static_cast<int>(65535 * std::int64_t(largest) / span));
    bar->setPageStep(static_cast<int>(65535 * std::int64_t(extent) / span));
    bar->setValue(static_cast<int>(65535 * std::int64_t(position) / span));
    bar->setGeometry(where);
    bar->show();
  };
  // ClientWidth already leaves out a shown vertical bar, and ClientHeight a shown horizontal one,
  // so the two bars do not overlap in the corner.
  place(hScrollBar_, hBarShown_, QRect(fx, height() - fy - barH, ClientWidth(), barH), ImageAreaWidth(), maxScrollX_,
        axisX_.Scroll());
  place(vScrollBar_, vBarShown_, QRect(width() - fx - barW, fy, barW, ClientHeight()), ImageAreaHeight(),
        maxScrollY_, axisY_.Scroll());
  return oldWidth != ClientWidth() || oldHeight != ClientHeight();
}

std::int32_t TRastovaView::ClientWidth() const {
  const TKXGlobalSettings* settings = SettingsInstance();
  const std::int32_t bar = vBarShown_ ? (settings ? settings->VScrollWidth() : 17) : 0;
  // Never negative: an inner width of 10 with a bar of 17 gives 0.
  return std::max(0, TKXView::ClientWidth() - bar);
}

std::int32_t TRastovaView::ClientHeight() const {
  const TKXGlobalSettings* settings = SettingsInstance();
  const std::int32_t bar = hBarShown_ ? (settings ? settings->HScrollHeight() : 17) : 0;
  return std::max(0, TKXView::ClientHeight() - bar);
}

void TRastovaView::resizeEvent(QResizeEvent* event) {
  TKXView::resizeEvent(event);
  if (updating_) return;
  backgroundChanged_ = true;
  updateReason_ = 4;
  Update();
}

void TRastovaView::AfterWindowCreated() {}

// ------------------------------------------------------------ messages

void TRastovaView::WindowMessage(const win::TWindowMessageEvent& message) {
  switch (message.Msg()) {
    case KXM_UPDATE:
      // A positive WParam sets the reason, while any nonzero one, negative included, also reports
      // an image change, whose kind is the low byte of LParam.
      if (static_cast<std::intptr_t>(message.WParam()) > 0) updateReason_ = 6;
      Update();
      if (message.WParam() != 0) ImageChange(static_cast<std::uint8_t>(message.LParam()));
      break;
    case KXM_AFTERUPDATE:
      // Hover toolbars would refresh here; the view has none.
      afterUpdatePending_ = false;
      break;
    default:
      // Every message not handled above goes to the capture receiver.
      captureReceiver_->Receive(message.Msg(), message.LParam());
      break;
  }
}

// The engine is the one this view's component owns, which lives as long as
// the component: a message naming it names a live engine.
void TRastovaView::MakeCaptureReceiver() {
  // The engine is looked up anew through io_ at each call, and neither component nor engine is
  // made by it; before their first use the answer is null.
  captureReceiver_ = std::make_unique<TKXCaptureReceiver>([this] { return io_ ? io_->CaptureEngineIfAny() : nullptr; });
  captureReceiver_->OnNewFrame = [this] {
    if (OnDShowNewFrame) OnDShowNewFrame(this);
  };
  // With a handler of its own the application reads the events itself.
  captureReceiver_->OnEvent = [this] {
    if (!OnDShowEvent) return false;
    OnDShowEvent(this);
    return true;
  };
}

// ------------------------------------------------------------ properties

void TRastovaView::SetBackgroundOuter(TColor color) {
  if (color == backgroundOuter_) return;
  backgroundOuter_ = color;
  // Asks for a repaint even when an update lock makes the Update below return at once.
  Invalidate();
  updateReason_ = 4;
  Update();
}

void TRastovaView::SetZoomFilter(TResampleFilter filter) {
  if (filter == zoomFilter_) return;
  zoomFilter_ = filter;
  effectiveFilter_ = filter;
  Update();
}

void TRastovaView::SetEnableAlphaChannel(bool value) {
  if (value == enableAlphaChannel_) return;
  enableAlphaChannel_ = value;
  Update();
}

void TRastovaView::SetDisplayOptions(TKXDisplayOptions options) {
  displayOptions_ = options;
  SetPaintWhenOffScreen(options.Contains(kxdoPaintWhenOffScreen));
  Update();
}

void TRastovaView::SetCursor(std::int32_t id) {
  cursor_ = id;
  // Only marks the cursor as not yet applied; the widget's own cursor is not touched here.
  cursorApplied_ = false;
}

void TRastovaView::SetSelectionOptions(TKXSelectionOptions options) {
  selectionOptions_ = options;
  // Both polygon flags are derived from the options and overwritten at every call, so change them
  // through the options. The timer is updated last, when the new flags are in place.
  polygon_.Animated = options.Contains(kxsoAnimated);
  polygon_.Grips = options.Contains(kxsoSizeable);
  UpdateAnimationTimer();
}

}  // namespace rastova
