#pragma once
// TRastovaIO: a view's input/output component, here as the host of the
// view's capture engine.
//
// A view makes its component on first use (TRastovaView::IO) and owns it.
// The component works for the attached view (AttachedRastova, borrowed):
// its working bitmap is the view's bitmap while attached, else one of its
// own. It creates the capture engine on first read (CaptureEngine), owns
// it, and points the engine's notifications at the view's window as soon
// as that window exists.
//
// Lifetime: the engine lives exactly as long as the component, which lives
// as long as the view. The view compares a message's engine address with
// its own component's engine before using it, so a message from an engine
// that is gone (or someone else's) is ignored without being dereferenced.

#include <memory>

#include "lib/bitmap/kxxIOParams.h"
#include "lib/capture/kxDS.h"
#include "lib/core/kxTypes.h"
#include "lib/view/kxView.h"

namespace rastova {

class TKXBitmap;
class TRastovaView;

class TRastovaIO : public TObject {
public:
  TRastovaIO();
  ~TRastovaIO() override;
  TRastovaIO(const TRastovaIO&) = delete;
  TRastovaIO& operator=(const TRastovaIO&) = delete;

  TKXView* AttachedRastova() const;
  // Attaches a view (null detaches). A view that is not a TRastovaView (a
  // multi-image view) is ignored. A view without a bitmap raises "Bitmap
  // is invalid" and changes nothing.
  void SetAttachedRastova(TKXView* view);

  // The attached view's bitmap, or the component's own.
  TKXBitmap* WorkingBitmap() const { return workingBitmap_; }
  bool OwnsWorkingBitmap() const { return ownBitmap_ != nullptr; }

  // The engine, made on first read; its notification window is set to the
  // attached view's window once that window exists (and never replaced here).
  virtual TKXDirectShow& CaptureEngine();
  // The engine if it was made; never makes one.
  TKXDirectShow* CaptureEngineIfAny() const { return engine_.get(); }
  // Points an existing engine at the attached view's current window.
  void RebindNotifyWindows();

  // Parameters of the images it reads and writes; they speak for the
  // attached view's bitmap when it has none of its own.
  TKXIOParams& Params() { return params_; }

  // Handlers of the file, acquisition and print work; the view hands over
  // its own when it makes the component.
  TNotifyEvent OnProgress;
  TNotifyEvent OnFinishWork;
  TNotifyEvent OnPassword;
  TNotifyEvent OnAcquireBitmap;
  TNotifyEvent OnPrintPage;

private:
  void Detach();
  void ViewChanged(std::int32_t code);
  void UseOwnBitmap();

  TRastovaView* attached_ = nullptr;
  TKXBitmap* workingBitmap_ = nullptr;    // borrowed from the view, or ownBitmap_
  std::unique_ptr<TKXBitmap> ownBitmap_;
  std::unique_ptr<TKXDirectShow> engine_;
  TKXIOParams params_;
};

}  // namespace rastova
