#include "lib/view/RastovaIO.h"

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/core/kxException.h"
#include "lib/view/RastovaView.h"

namespace rastova {

TRastovaIO::TRastovaIO() { UseOwnBitmap(); }

TRastovaIO::~TRastovaIO() {
  Detach();
  // The engine's destruction disconnects it and joins its streaming thread.
  engine_.reset();
}

TKXView* TRastovaIO::AttachedRastova() const { return attached_; }

void TRastovaIO::SetAttachedRastova(TKXView* view) {
  auto* rastova = dynamic_cast<TRastovaView*>(view);
  if (view && !rastova) return;
  // Checked before anything changes, so that a failed attach leaves the
  // component as it was.
  if (rastova && !rastova->Bitmap()) throw EKXException(7);
  Detach();
  attached_ = rastova;
  if (!rastova) {
    UseOwnBitmap();
    return;
  }
  ownBitmap_.reset();
  workingBitmap_ = rastova->Bitmap();
  rastova->AddListener([this](TKXView*, std::int32_t code) { ViewChanged(code); }, this);
}

void TRastovaIO::Detach() {
  if (attached_) attached_->RemoveListener(this);
  attached_ = nullptr;
}

void TRastovaIO::UseOwnBitmap() {
  ownBitmap_ = std::make_unique<TKXBitmap>();
  workingBitmap_ = ownBitmap_.get();
}

void TRastovaIO::ViewChanged(std::int32_t code) {
  if (code == 1) {
    // The view goes away: forget it, keeping a bitmap to work on.
    Detach();
    UseOwnBitmap();
  } else if (code == 0 && attached_ && !ownBitmap_) {
    workingBitmap_ = attached_->Bitmap();
  }
}

TKXDirectShow& TRastovaIO::CaptureEngine() {
  if (!engine_) engine_ = std::make_unique<TKXDirectShow>();
  // Only a window that already exists: reading the engine never makes one.
  if (engine_->NotifyWindow() == 0 && attached_ && attached_->HandleAllocated())
    engine_->SetNotifyWindow(attached_->HandleIfAllocated(), KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
  return *engine_;
}

void TRastovaIO::RebindNotifyWindows() {
  if (!attached_ || !engine_) return;
  const win::HWND window = attached_->Handle();
  if (window != engine_->NotifyWindow()) engine_->SetNotifyWindow(window, KXM_DSHOWNEWFRAME, KXM_DSHOWEVENT);
}

}  // namespace rastova
