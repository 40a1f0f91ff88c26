#pragma once
// TRastovaView: the image view, and its selection (TKXMask, the vectorized
// selection).
//
// The view shows one bitmap (its own, or a caller's through
// UseExternalBitmap) as its background layer. Every change becomes visible
// through Update, which refits and lays out the image and asks for one
// repaint; the paint recomposes the back buffer (only when Update or
// scrolling marked it dirty) and copies it to the window, so several
// Update calls before a paint cost one composition.
//
// Geometry (kxViewAxis.h): per-axis zoom with lookup tables that both the
// drawing and the mouse mapping use. Selection: with miSelect in
// MouseInteractGeneral the left button drags a rectangle, shown with an
// animated dashed outline and kept as a mask of the bitmap's size.
//
// Ownership: the view owns its image (unless external), back buffer, mask,
// vectorized selection, animation timer and its TRastovaIO. An external
// bitmap stays the caller's.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "lib/core/kxTypes.h"
#include "lib/settings/kxSettings.h"
#include "lib/view/kxView.h"
#include "lib/view/kxViewAxis.h"

class QImage;
class QPainter;
class QScrollBar;
class QTimer;

namespace rastova {

class TKXCaptureReceiver;
class TKXDirectShow;
class TRastovaIO;
class TRastovaView;
namespace view_render {
class TRowShuffles;
}

// ------------------------------------------------------------------ mask

// One selection as a bitmap of the image's size. Rows are stored bottom-up
// (row y at (Height-1-y) * RowLength), 1 or 8 bits per pixel, rows padded
// to 32 bits; with 1 bit the most significant bit is the leftmost pixel.
// The pixels are allocated, zero-filled, on first use.
class TKXMask {
public:
  static constexpr std::int32_t kEmptyCorner = std::numeric_limits<std::int32_t>::max();

  TKXMask() = default;
  // fillValue -1 leaves the mask empty (no pixel memory yet).
  TKXMask(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel, std::int32_t fillValue = -1);
  void Create(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel, std::int32_t fillValue = -1);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::int32_t BitsPerPixel() const { return bitsPerPixel_; }
  std::int64_t RowLength() const { return rowLength_; }

  // Frees the pixels; the bounding box becomes empty.
  void Empty();
  bool IsEmpty() const { return right_ < left_ || left_ == kEmptyCorner; }
  // Keeps the pixels anchored at the top left; the box is limited to the new size.
  void Resize(std::int32_t width, std::int32_t height);
  void RecomputeBounds();
  bool ComputeFull();
  bool Full() const { return full_; }

  bool IsSelected(std::int32_t x, std::int32_t y) const;
  void SetSelected(std::int32_t x, std::int32_t y, bool value);
  // Row y, allocating the pixels first; "Index out of bounds (y)" outside.
  std::uint8_t* ScanLine(std::int32_t y);

  // Inclusive bounding box; empty: kEmptyCorner, kEmptyCorner, 0, 0.
  std::int32_t Left() const { return left_; }
  std::int32_t Top() const { return top_; }
  std::int32_t Right() const { return right_; }
  std::int32_t Bottom() const { return bottom_; }

  // Writes `intensity` into the columns [left, right) of row y and grows the
  // bounding box for non-zero intensities; returns how many pixels were set.
  std::int64_t FillSpan(std::int32_t y, std::int32_t left, std::int32_t right, std::int32_t intensity);
  void SetBounds(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

private:
  void EnsurePixels();

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t bitsPerPixel_ = 1;
  std::int64_t rowLength_ = 0;
  std::vector<std::uint8_t> pixels_;
  std::int32_t left_ = kEmptyCorner;
  std::int32_t top_ = kEmptyCorner;
  std::int32_t right_ = 0;
  std::int32_t bottom_ = 0;
  bool full_ = false;
};

// -------------------------------------------------- vectorized selection

struct TKXPointD {
  double X = 0;
  double Y = 0;
};

// The selection while it is drawn: sub-polygons in bitmap coordinates, each
// with the intensity it writes into the mask (1 adds, 0 removes).
class TKXVectorizedSelection {
public:
  void Clear();
  void BeginSubPolygon(std::int32_t intensity);
  void AddPoint(double x, double y);
  bool IsEmpty() const { return points_.empty(); }
  const std::vector<std::vector<TKXPointD>>& Polygons() const { return points_; }
  const std::vector<std::int32_t>& Intensities() const { return intensities_; }

  // Bounding box of the points: right and bottom exclusive.
  std::int32_t Left() const { return left_; }
  std::int32_t Top() const { return top_; }
  std::int32_t Right() const { return right_; }
  std::int32_t Bottom() const { return bottom_; }

  // Fills every sub-polygon into the mask by scan lines; false when no pixel
  // was set (the mask's box is then emptied).
  bool FillMask(TKXMask& mask) const;

  bool Visible = false;
  bool Animated = true;
  bool Grips = true;
  std::int32_t DashPhase = 0;  // 0..9
  TColor MarqueeColor1 = RGBColor(0, 0, 0);
  TColor MarqueeColor2 = RGBColor(255, 255, 255);
  std::int32_t Kind = 0;  // 1: axis-aligned rectangle

private:
  void GrowBounds(double x, double y);

  std::vector<std::vector<TKXPointD>> points_;
  std::vector<std::int32_t> intensities_;
  std::int32_t left_ = TKXMask::kEmptyCorner;
  std::int32_t top_ = TKXMask::kEmptyCorner;
  std::int32_t right_ = 0;
  std::int32_t bottom_ = 0;
};

// ------------------------------------------------------------------ view

enum TKXMouseInteractItem : std::uint8_t { miSelect = 0, miZoom = 1, miScroll = 2, miSelectCircle = 3 };
using TKXMouseInteractItems = TKXSet<TKXMouseInteractItem, std::uint32_t>;
enum TKXKeyInteractItem : std::uint8_t {
  kiArrows = 0, kiPageUpDown = 1, kiHomeEnd = 2, kiZoom = 3, kiSelectAll = 4, kiDeselect = 5,
};
using TKXKeyInteractItems = TKXSet<TKXKeyInteractItem, std::uint8_t>;

enum TKXSelectionBase : std::uint8_t { kxsbClientArea = 0, kxsbBitmap = 1 };
enum TKXShape : std::uint8_t { kxsRectangle = 0, kxsEllipse = 1 };
enum TKXSelectionOption : std::uint8_t {
  kxsoAnimated = 0,
  kxsoSizeable = 1,
  kxsoMoveable = 2,
  kxsoDisableOneClickDeselect = 3,
  kxsoDisableNewSelection = 4,
  kxsoCanScroll = 6,
  kxsoFilled = 7,
  kxsoMarkOuter = 8,
  kxsoRightButtonTerminatePolySelect = 9,
  kxsoCircleSizeable = 15,
  kxsoPolygonSizeable = 16,
};
using TKXSelectionOptions = TKXSet<TKXSelectionOption, std::uint32_t>;
// The options a new view starts with (the value 98887).
inline constexpr TKXSelectionOptions kxDefaultSelectionOptions{
    kxsoAnimated, kxsoSizeable, kxsoMoveable, kxsoCanScroll, kxsoRightButtonTerminatePolySelect,
    kxsoCircleSizeable, kxsoPolygonSizeable};
static_assert(kxDefaultSelectionOptions.Raw() == 98887);
enum TKXDisplayOption : std::uint8_t {
  kxdoMaintainAROnZoomSelect = 0,
  kxdoDisableAutoFitWhenZoom = 1,
  kxdoPaintWhenOffScreen = 2,
};
using TKXDisplayOptions = TKXSet<TKXDisplayOption, std::uint32_t>;

// The period of the selection outline's animation, in milliseconds.
inline constexpr std::int32_t kxSelectionAnimationMs = 210;

using TKXImageChangeEvent = std::function<void(TObject* Sender, std::int32_t ChangeSource)>;
using TKXOnDrawBackground =
    std::function<void(TObject* Sender, QPainter& ACanvas, const QRect& ARect, bool& Handled)>;
using TKXOnDrawCanvas = std::function<void(TObject* Sender, QPainter& ACanvas, const QRect& ARect)>;

class TRastovaView : public TKXView, public TKXBitmapViewer {
public:
  explicit TRastovaView(QWidget* owner = nullptr);
  ~TRastovaView() override;

  // --- Image.
  // The shown bitmap: a 1 x 1 kx24RGB bitmap on a fresh view.
  TKXBitmap* Bitmap() override;
  // Shows the caller's bitmap (null: back to an empty bitmap of the view's own).
  void UseExternalBitmap(TKXBitmap* bitmap);
  bool ExternalImage() const { return externalImage_; }
  // A shown external bitmap that is destroyed gives the view its own bitmap back.
  void BitmapDestroyed(TKXBitmap& bitmap) noexcept override;
  // A shown bitmap whose pixels were replaced updates the view.
  void BitmapReplaced(TKXBitmap& bitmap) override;
  // The parameters of the input/output component (made if need be).
  const TKXIOParams* IOParamsFor(const TKXBitmap& bitmap) override;
  void ImageChange(std::uint8_t kind) override;
  // The view's input/output component, made on first use with the view
  // attached and the view's file and print handlers handed over.
  TRastovaIO& IO();
  // The component if it was made; never makes one.
  TRastovaIO* IOIfAny() const { return io_.get(); }

  // --- The refresh cycle.
  void Update() override;
  std::uint8_t UpdateReason() const { return updateReason_; }

  // --- Zoom and placement.
  double Zoom() const override;
  void SetZoom(double zoom) override;
  double ZoomX() const { return axisX_.Zoom(); }
  double ZoomY() const { return axisY_.Zoom(); }
  bool AutoStretch() const { return autoStretch_; }
  void SetAutoStretch(bool value);
  bool AutoShrink() const { return autoShrink_; }
  void SetAutoShrink(bool value);
  bool FitSuspended() const { return fitSuspended_; }
  bool Center() const { return alignX_ == 1 && alignY_ == 1; }
  void SetCenter(bool value);
  std::int32_t ScrollX() const override { return axisX_.Scroll(); }
  void SetScrollX(std::int32_t offset) override;
  std::int32_t ScrollY() const override { return axisY_.Scroll(); }
  void SetScrollY(std::int32_t offset) override;
  std::int32_t MaxScrollX() const { return maxScrollX_; }
  std::int32_t MaxScrollY() const { return maxScrollY_; }
  TKXDisplayOptions DisplayOptions() const { return displayOptions_; }
  void SetDisplayOptions(TKXDisplayOptions options);

  // The zoom at which the content just fits the control (0 without content).
  double FitZoom() const;
  // The zoom Update applies from AutoStretch and AutoShrink.
  double FitDecision() const;
  std::int32_t ImageAreaWidth() const;
  std::int32_t ImageAreaHeight() const;
  // Drawn size, image offset, source rectangle; see kxViewAxis.h.
  void Layout();
  const TKXViewAxis& AxisX() const { return axisX_; }
  const TKXViewAxis& AxisY() const { return axisY_; }
  std::int32_t ImageOffsetX() const { return axisX_.Offset(); }
  std::int32_t ImageOffsetY() const { return axisY_.Offset(); }

  std::int32_t ScreenToBitmapX(std::int32_t x) const { return axisX_.ScreenToBitmap(x); }
  std::int32_t ScreenToBitmapY(std::int32_t y) const { return axisY_.ScreenToBitmap(y); }
  std::int32_t BitmapToScreenX(std::int32_t x) const { return axisX_.BitmapToScreen(x); }
  std::int32_t BitmapToScreenY(std::int32_t y) const { return axisY_.BitmapToScreen(y); }

  // --- Rendering.
  TColor BackgroundOuter() const { return backgroundOuter_; }
  void SetBackgroundOuter(TColor color);
  TResampleFilter ZoomFilter() const { return zoomFilter_; }
  void SetZoomFilter(TResampleFilter filter);
  TResampleFilter EffectiveFilter() const { return effectiveFilter_; }
  bool DelayZoomFilter() const { return delayZoomFilter_; }
  void SetDelayZoomFilter(bool value) { delayZoomFilter_ = value; }
  bool EnableAlphaChannel() const { return enableAlphaChannel_; }
  void SetEnableAlphaChannel(bool value);
  std::int32_t FilterCountdown() const { return filterCountdown_; }
  // Composes background and image into target (kx24RGB); `rect` is the
  // area the background is painted in (client coordinates).
  virtual void DrawBackBuffer(TKXBitmap& target, const QRect& rect, bool drawLayerBoxes, bool drawBackground);
  bool BackBufferDirty() const { return backBufferDirty_; }
  // The image's rectangle as last drawn (right and bottom exclusive), client coordinates.
  QRect DrawnRect() const { return drawnRect_; }

  // --- Interaction.
  TKXMouseInteractItems MouseInteractGeneral() const { return mouseInteract_; }
  void SetMouseInteractGeneral(TKXMouseInteractItems items) { mouseInteract_ = items; }
  TKXKeyInteractItems KeyInteract() const { return keyInteract_; }
  void SetKeyInteract(TKXKeyInteractItems items) { keyInteract_ = items; }
  std::int32_t Cursor() const { return cursor_; }
  void SetCursor(std::int32_t id);
  bool AutoCursors() const { return autoCursors_; }
  void SetAutoCursors(bool value) { autoCursors_ = value; }

  // --- Selection.
  TKXSelectionBase SelectionBase() const { return selectionBase_; }
  void SetSelectionBase(TKXSelectionBase base) { selectionBase_ = base; }
  TKXShape SelectionShape() const { return selectionShape_; }
  TKXSelectionOptions SelectionOptions() const { return selectionOptions_; }
  void SetSelectionOptions(TKXSelectionOptions options);
  // Bitmap coordinates, inclusive; empty: 2147483647, 2147483647, 0, 0.
  std::int32_t SelectionLeft() const;
  std::int32_t SelectionTop() const;
  std::int32_t SelectionRight() const;
  std::int32_t SelectionBottom() const;
  bool Selected() const { return selected_; }
  bool RectangleSelecting() const { return rectSelecting_; }
  // Mode 0 replaces, 1 adds, 2 removes; corners in SelectionBase coordinates.
  void Select(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t mode = 0);
  void EndSelect();
  void Deselect();
  TKXMask& Mask() { return mask_; }
  TKXVectorizedSelection& VectorizedSelection() { return polygon_; }
  std::int32_t AnimationInterval() const;
  bool AnimationRunning() const;
  // One animation timer step (what the timer runs every period).
  void AnimationStep();

  // --- Events.
  TNotifyEvent OnDShowNewFrame;
  TNotifyEvent OnDShowEvent;
  // Handed to the TRastovaIO when it is made.
  TNotifyEvent OnProgress;
  TNotifyEvent OnFinishWork;
  TNotifyEvent OnPassword;
  TNotifyEvent OnAcquireBitmap;
  TNotifyEvent OnPrintPage;
  TNotifyEvent OnImageChange;
  TKXImageChangeEvent OnImageChangeEx;
  TNotifyEvent OnPaint;
  TKXOnDrawBackground OnDrawBackground;
  TNotifyEvent OnDrawBackBuffer;
  TKXOnDrawCanvas OnDrawCanvas;
  TNotifyEvent OnBeforeSelectionChange;
  TNotifyEvent OnSelectionChanging;
  TNotifyEvent OnSelectionChange;
  TKXImageChangeEvent OnFinishSmoothTask;  // (Sender, Task): 0 for zooming

protected:
  void AfterWindowCreated() override;
  void WindowMessage(const win::TWindowMessageEvent& message) override;
  std::int32_t ClientWidth() const override;
  std::int32_t ClientHeight() const override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  // Update's steps.
  void RunUpdate();
  void AutomaticFit();
  void FollowImageSize();
  void ClampScrollAndShowBars();
  bool ShowScrollBars();
  // Geometry.
  void RefreshContentExtent();
  void SetZoomInternally(std::uint8_t kind, double zoom);
  void ComputeLargestScroll();
  void BuildVisibleRange();
  std::int32_t FrameMarginX(bool measured) const;
  std::int32_t FrameMarginY(bool measured) const;
  void StartFilterCountdowns();
  // Painting.
  QRect VisibleClient() const;  // the client area less the scroll bars, in client coordinates
  void ClipToClient(QPainter& painter) const;
  void PaintClient(QPainter& painter, const QRect& clip);
  void PaintRectangle(QPainter& painter, const QRect& rect);
  void CopyBackBufferToWindow(QPainter& painter, const QRect& copy, bool dither);
  // Fills `area` within `clip` with the colour, except where `covered` lies
  // (what an opaque image is about to draw over).
  void PaintBackground(TKXBitmap& target, const QRect& area, const QRect& clip, TColor color,
                       const QRect& covered = QRect());
  void DrawImageLayer(TKXBitmap& target, TResampleFilter filter);
  bool LayerCoversTarget(const TKXBitmap& target) const;
  bool LayerOpaque() const;
  // Selection.
  QPoint ClientPoint(const QPoint& widgetPoint) const;
  QPoint ClampToDrawn(const QPoint& client) const;
  void BuildRectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t mode,
                      bool convert);
  void AutoScrollTowards(const QPoint& client);
  void DrawSelectionOutline(QPainter& painter);
  void DrawRectangleOutline(QPainter& painter);
  void DrawMaskOutline(QPainter& painter);
  void DrawGrips(QPainter& painter);
  void RunCountdowns();
  void UpdateAnimationTimer();
  void ReleaseExternalImage();
  void MakeCaptureReceiver();

  // Image.
  std::unique_ptr<TKXBitmap> ownImage_;
  TKXBitmap* image_ = nullptr;  // ownImage_ or the caller's bitmap
  bool externalImage_ = false;
  // The 1 x 1 image made at construction holds no picture: until the image
  // changes, the view shows only its background.
  bool startImage_ = true;
  std::int32_t lastImageWidth_ = 0;
  std::int32_t lastImageHeight_ = 0;
  bool updating_ = false;
  bool nestedUpdate_ = false;
  bool afterUpdatePending_ = false;
  std::unique_ptr<TRastovaIO> io_;
  // Turns the messages of io_'s engine into OnDShowNewFrame and OnDShowEvent.
  std::unique_ptr<TKXCaptureReceiver> captureReceiver_;

  // Geometry.
  TKXViewAxis axisX_;
  TKXViewAxis axisY_;
  std::uint8_t alignX_ = 1;
  std::uint8_t alignY_ = 1;
  bool autoStretch_ = false;
  bool autoShrink_ = false;
  bool fitSuspended_ = false;
  std::int32_t maxScrollX_ = 0;
  std::int32_t maxScrollY_ = 0;
  TKXDisplayOptions displayOptions_{kxdoMaintainAROnZoomSelect};
  QScrollBar* hScrollBar_ = nullptr;  // children of the view
  QScrollBar* vScrollBar_ = nullptr;
  bool hBarShown_ = false;
  bool vBarShown_ = false;

  // Rendering.
  TColor backgroundOuter_ = clNone;
  TResampleFilter zoomFilter_ = rfNone;
  TResampleFilter effectiveFilter_ = rfNone;
  bool delayZoomFilter_ = false;
  bool enableAlphaChannel_ = true;
  std::int32_t filterCountdown_ = 0;
  std::int32_t fastDrawCountdown_ = 0;
  bool backBufferDirty_ = true;
  bool fullRepaint_ = true;
  QRect drawnRect_;
  QRect sourceRect_;
  std::vector<std::int32_t> columnScratch_;  // reused per paint
  std::unique_ptr<view_render::TRowShuffles> rowShuffles_;  // likewise

  // Interaction.
  TKXMouseInteractItems mouseInteract_;
  TKXKeyInteractItems keyInteract_{kiArrows, kiPageUpDown, kiHomeEnd, kiZoom, kiSelectAll, kiDeselect};
  std::int32_t cursor_ = 0;
  bool autoCursors_ = false;
  bool cursorApplied_ = false;

  // Selection.
  TKXMask mask_;
  TKXVectorizedSelection polygon_;
  TKXSelectionBase selectionBase_ = kxsbClientArea;
  TKXSelectionBase savedSelectionBase_ = kxsbClientArea;
  TKXShape selectionShape_ = kxsRectangle;
  TKXSelectionOptions selectionOptions_ = kxDefaultSelectionOptions;
  bool selected_ = false;
  bool rectSelecting_ = false;
  bool leftButtonDown_ = false;
  QPoint pressPoint_;
  std::int32_t selectionIntensity_ = 1;
  TColor gripFillColor_ = 0x9DF5FF;
  std::int32_t animationSteps_ = 0;
  std::int32_t timerAdaptation_ = -20;
  bool canDrawOutline_ = false;  // views made with an owner only
  std::unique_ptr<QTimer> animationTimer_;
  std::unique_ptr<QImage> paintBand_;  // 32-bit rows on their way to the window
  std::unique_ptr<QPainter> painter_;  // begun for each paint of the view
};

}  // namespace rastova
