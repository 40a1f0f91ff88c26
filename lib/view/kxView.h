#pragma once
// TKXView: the base of the library's image views, a Qt widget.
//
// The base keeps what every view shares: frame, background colours, the
// listener list, the update and paint locks, the back buffer and the
// window handle through which other threads post messages to the view.
//
// Window: the view's window (its handle in the platform handle table)
// is created the first time the widget is shown, or earlier when someone
// asks for Handle(). Before that HandleAllocated() is false, so nobody can
// post to the view; the after-window-creation hook runs once, right after
// the handle is made. The handle lives as long as the view.
//
// Everything here runs on the user-interface thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/core/kxTypes.h"
#include "platform/win/Messages.h"

class QCursor;

namespace rastova {

// Messages a view posts to itself (the capture engine's are in kxDS.h).
inline constexpr win::UINT KXM_UPDATE = 8024;
inline constexpr win::UINT KXM_AFTERUPDATE = 8025;

enum TBorderStyle : std::uint8_t { bsNone = 0, bsSingle = 1 };
enum TScrollStyle : std::uint8_t { ssNone = 0, ssHorizontal = 1, ssVertical = 2, ssBoth = 3 };
// Only kxbsSolid is painted as such; the framed styles are painted solid
// and keep only their frame margins.
enum TKXBackgroundStyle : std::uint8_t {
  kxbsSolid = 0,
  kxbsCropped = 1,
  kxbsCropShadow = 2,
  kxbsSoftShadow = 3,
  kxbsGlow = 4,
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TKXViewChangeEvent = std::function<void(TObject* Sender, std::int32_t Change)>;
using TKXViewChangingEvent = std::function<void(TObject* Sender, std::int32_t Change, double newValue)>;

class TKXView;
// A listener is called with the view and a code: 0 bitmap replaced,
// 1 view going away (last call), 2 image changed, 7 selection changed,
// 8 view changed, 9 mouse selection finished.
using TKXViewListener = std::function<void(TKXView* view, std::int32_t code)>;

// Screen cursors 1778 to 1817 (1785 is the views' default), registered by
// the first view made with an owner. Unknown ids give the arrow.
inline constexpr std::int32_t kxFirstViewCursor = 1778;
inline constexpr std::int32_t kxLastViewCursor = 1817;
inline constexpr std::int32_t kxDefaultViewCursor = 1785;
void RegisterViewCursors();
bool ViewCursorsRegistered();
QCursor ScreenCursor(std::int32_t id);

class TKXView : public QWidget, public TObject {
public:
  explicit TKXView(QWidget* owner = nullptr);
  ~TKXView() override;
  TKXView(const TKXView&) = delete;
  TKXView& operator=(const TKXView&) = delete;

  // --- Window.
  bool HandleAllocated() const { return handle_ != nullptr; }
  // The window handle, made now when it does not exist yet.
  win::HWND Handle();
  // The handle, or 0 without a window; never makes one.
  win::HWND HandleIfAllocated() const;
  // True when the view has a parent widget (a form or another window).
  virtual bool IsPlaced() const;
  // Client size when placed with a window; otherwise the widget's size
  // when painting off-screen is on, else 50.
  std::int32_t ClientExtentX() const;
  std::int32_t ClientExtentY() const;
  // Where the client area starts inside the widget (inside the frame).
  std::int32_t ClientOriginX() const { return FrameWidth(); }
  std::int32_t ClientOriginY() const { return FrameHeight(); }

  // --- Frame and background.
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle style);
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool value);
  // The frame drawn around the client area, per side.
  std::int32_t FrameWidth() const;
  std::int32_t FrameHeight() const;
  TColor Background() const { return background_; }
  virtual void SetBackground(TColor color);
  TKXBackgroundStyle BackgroundStyle() const { return backgroundStyle_; }
  void SetBackgroundStyle(TKXBackgroundStyle style);
  std::int32_t OuterMargin() const { return outerMargin_; }
  void SetOuterMargin(std::int32_t margin);
  TScrollStyle ScrollBars() const { return scrollBars_; }
  virtual void SetScrollBars(TScrollStyle style);
  bool PaintWhenOffScreen() const { return paintWhenOffScreen_; }
  void SetPaintWhenOffScreen(bool value) { paintWhenOffScreen_ = value; }

  // --- The view's virtual surface.
  virtual TKXBitmap* Bitmap() = 0;
  virtual double Zoom() const = 0;
  virtual void SetZoom(double zoom) = 0;
  virtual std::int32_t ScrollX() const = 0;
  virtual void SetScrollX(std::int32_t offset) = 0;
  virtual std::int32_t ScrollY() const = 0;
  virtual void SetScrollY(std::int32_t offset) = 0;
  // Raises OnViewChange and notifies listeners with code 8.
  virtual void ViewChange(std::int32_t kind);
  virtual void ImageChange(std::uint8_t kind) = 0;
  // The single refresh entry point; see TRastovaView::Update.
  virtual void Update() = 0;
  // Requests a repaint of the whole client area (coalesced).
  void Invalidate();
  // Paints at once, when painting is possible.
  void Paint();

  // --- Locks. Unlocking to 0 calls Update, except UnlockPaintSilent.
  std::int32_t LockPaint();
  std::int32_t UnlockPaint();
  std::int32_t UnlockPaintSilent();
  std::int32_t LockUpdate();
  std::int32_t UnlockUpdate();
  std::int32_t PaintLockCount() const { return paintLock_; }
  std::int32_t UpdateLockCount() const { return updateLock_; }

  // --- Listeners, identified by their context when removed.
  void AddListener(TKXViewListener listener, const void* context);
  void RemoveListener(const void* context);
  void NotifyListeners(std::int32_t code);

  // --- Events.
  TKXViewChangeEvent OnViewChange;
  TKXViewChangingEvent OnViewChanging;

  // The composed client area (kx24RGB, top row first).
  TKXBitmap& BackBuffer() { return *backBuffer_; }

protected:
  // Runs once, right after the window handle was made.
  virtual void AfterWindowCreated() = 0;
  // Handles a message posted to the view's window.
  virtual void WindowMessage(const win::TWindowMessageEvent& message) = 0;

  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Client size from the widget, without the frame and the shown scroll bars.
  virtual std::int32_t ClientWidth() const;
  virtual std::int32_t ClientHeight() const;
  void PostToSelf(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
  // Whether a paint can reach the window now.
  bool PaintingPossible() const;
  // Draws the frame between the widget's edge and the client area.
  void PaintFrame(QPainter& painter) const;

  std::uint8_t updateReason_ = 0;  // 1 alignment, 2 zoom, 3 selection, 4 background/size, 6 async image
  bool backgroundChanged_ = false;
  std::unique_ptr<TKXBitmap> backBuffer_;
  bool destroying_ = false;

private:
  struct TListenerRecord {
    TKXViewListener callback;
    const void* context;
  };

  TBorderStyle borderStyle_ = bsSingle;
  bool ctl3D_ = false;
  std::vector<TListenerRecord> listeners_;
  // The copy the outermost notification walks, kept for its capacity.
  std::vector<TListenerRecord> notified_;
  bool notifying_ = false;
  TColor background_;
  TKXBackgroundStyle backgroundStyle_ = kxbsSolid;
  std::int32_t outerMargin_ = 0;
  TScrollStyle scrollBars_ = ssBoth;
  bool paintWhenOffScreen_ = false;
  std::int32_t paintLock_ = 0;
  std::int32_t updateLock_ = 0;
  std::unique_ptr<win::TWindowHandle> handle_;
};

}  // namespace rastova
