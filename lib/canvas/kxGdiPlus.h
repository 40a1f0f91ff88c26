#pragma once
// kxGdiPlus: the binding of the anti-aliased vector engine and the vector
// canvas drawn through it.
//
// The engine is the run-time module kxvector.so (plugins/vector). The first
// user loads it from the folder of the module this library is linked into
// (the executable, or the shared library when the library is one), else from
// the installed layout's module folder (win::InstalledModuleFolder), binds
// every function of its flat interface by name and starts it. A program keeps
// it loaded until GdiPlusRelease(true) (StaticFinal); a shared library
// unloads it when its last user lets go. A function the module lacks stays
// null in the table; users check an entry before calling it.
//
// TKXCanvas draws over a platform canvas: through the engine when it was
// asked to and the engine runs (UseGdiPlus on, module loaded and started),
// else through the platform canvas's own calls. Coordinates are logical
// bitmap coordinates; the platform canvas's device context maps them to
// pixels, so a point (x, y) lands on bitmap row y in either row order.
//
// Colours are platform colours (red in the low byte); the engine gets ARGB,
// with clNone as fully transparent white and a clear pen or brush style as
// opacity 0.
//
// Errors are EKXException: "Canvas is invalid", "Method requires GDI+",
// "Error creating GDI+ object (#%d)" (21001 graphics and its settings, 21002
// pen, 21003 gradient, 21004 solid and 21005 hatch brush), "Invalid polyline
// array", "Invalid polygon array", "Invalid Path". When the module lacks a
// drawing function the drawing goes through the platform canvas instead,
// under the engine's world transform.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/kxTypes.h"
#include "platform/gdi/GdiTypes.h"
#include "platform/win/CriticalSection.h"

class QPainterPath;
class QTransform;

namespace rastova::com {
struct IStream;
}

namespace rastova::gdi {
class TBitmap;
class TCanvas;
class TDeviceContext;
class TFont;
class TPen;
class TBrush;
struct GpGraphics;
struct GpPen;
struct GpBrush;
struct GpImage;
}  // namespace rastova::gdi

namespace rastova {

class TKXBitmap;

// ---------------------------------------------------------------- binding

// File name of the engine module.
inline constexpr char kVectorEngineFileName[] = "kxvector.so";

// Guards the binding's state (module, use count, table).
win::TCriticalSection& GdiPlusLock();

// Counts one more user and, when nothing is loaded and UseGdiPlus is on,
// loads and starts the engine. Returns whether the user stays counted: false
// only when starting failed, which gives the count back.
bool GdiPlusAcquire();
// Counts one user out (never below 0). Unloads the engine when the library
// is a shared library and the count reaches 0, or when `force` is set.
void GdiPlusRelease(bool force);

// Whether the engine is loaded and started.
bool GdiPlusRunning();
// Whether a canvas made now would draw through the engine: the settings
// allow it and it loads and starts (on first use).
bool GdiPlusUsable();
std::int32_t GdiPlusUseCount();
// How often the engine module has been loaded in this process.
std::int32_t GdiPlusLoadCount();

// The module file loaded next; empty (the default) means kVectorEngineFileName
// in the folder of the module running this library.
std::string GdiPlusModuleFileName();
void SetGdiPlusModuleFileName(const std::string& fileName);

// One user of the engine: acquires when made and releases when destroyed,
// exactly when its acquire counted.
class TGdiPlusUse {
public:
  TGdiPlusUse() : counted_(GdiPlusAcquire()) {}
  ~TGdiPlusUse() {
    if (counted_) GdiPlusRelease(false);
  }
  TGdiPlusUse(const TGdiPlusUse&) = delete;
  TGdiPlusUse& operator=(const TGdiPlusUse&) = delete;

private:
  bool counted_;
};

// ---------------------------------------------------------------- canvas

struct TKXPointF {
  double X = 0;
  double Y = 0;
};

// A pen: the platform pen it mirrors (borrowed, may be null) and, on a
// canvas that uses the engine, an engine pen kept in step. Styles are the
// platform's (0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 clear,
// 6 inside-frame); joins and caps the engine's values.
class TKXPen {
public:
  TKXPen(gdi::TPen* mirror, bool useEngine);
  ~TKXPen();
  TKXPen(const TKXPen&) = delete;
  TKXPen& operator=(const TKXPen&) = delete;

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  std::uint8_t Opacity() const { return opacity_; }
  void SetOpacity(std::uint8_t opacity);
  float Width() const { return width_; }
  // A width that is not a number is ignored.
  void SetWidth(float width);
  std::uint8_t Style() const { return style_; }
  // A style beyond 6 is ignored.
  void SetStyle(std::uint8_t style);
  std::uint8_t Mode() const { return mode_; }
  void SetMode(std::uint8_t mode) { mode_ = mode; }
  std::uint8_t LineJoin() const { return lineJoin_; }
  void SetLineJoin(std::uint8_t join);
  std::uint8_t StartCap() const { return startCap_; }
  void SetStartCap(std::uint8_t cap);
  std::uint8_t EndCap() const { return endCap_; }
  void SetEndCap(std::uint8_t cap);

  // The colour the engine draws with.
  std::uint32_t Argb() const;
  // Whether an outline drawn with this pen can show: a width above 0, not
  // the clear style, not fully transparent.
  bool Draws() const;
  gdi::GpPen* Handle() const { return handle_.get(); }

private:
  struct TDeleter {
    void operator()(gdi::GpPen* pen) const;
  };
  void ApplyColor();
  void ApplyStyle();

  std::unique_ptr<gdi::GpPen, TDeleter> handle_;
  gdi::TPen* mirror_;
  TColor color_ = 0xFFFFFF;
  std::uint8_t opacity_ = 255;
  float width_ = 1;
  std::uint8_t style_ = 0;
  std::uint8_t mode_ = 4;
  std::uint8_t lineJoin_ = 0;
  std::uint8_t startCap_ = 0;
  std::uint8_t endCap_ = 0;
};

// A brush: the platform brush it mirrors (borrowed, may be null) and, on a
// canvas that uses the engine, an engine brush rebuilt after every change.
// Styles are the platform's (0 solid, 1 clear, 2 horizontal, 3 vertical,
// 4 forward diagonal, 5 backward diagonal, 6 cross, 7 diagonal cross). A
// gradient end point with a positive x or y makes a two-colour gradient
// from Color to BackColor, mirrored beyond its ends.
class TKXBrush {
public:
  TKXBrush(gdi::TBrush* mirror, bool useEngine);
  ~TKXBrush();
  TKXBrush(const TKXBrush&) = delete;
  TKXBrush& operator=(const TKXBrush&) = delete;

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  std::uint8_t Opacity() const { return opacity_; }
  void SetOpacity(std::uint8_t opacity);
  TColor BackColor() const { return backColor_; }
  void SetBackColor(TColor color);
  std::uint8_t BackOpacity() const { return backOpacity_; }
  void SetBackOpacity(std::uint8_t opacity);
  std::uint8_t Style() const { return style_; }
  void SetStyle(std::uint8_t style);
  TKXPointF GradientStart() const { return gradientStart_; }
  TKXPointF GradientEnd() const { return gradientEnd_; }
  void SetGradient(TKXPointF start, TKXPointF end);
  // 0 alternate, 1 winding.
  std::uint8_t PathFillMode() const { return pathFillMode_; }
  void SetPathFillMode(std::uint8_t mode) { pathFillMode_ = mode; }

  std::uint32_t Argb() const;
  // Whether a fill with this brush can show.
  bool Fills() const;
  gdi::GpBrush* Handle() const { return handle_.get(); }

private:
  struct TDeleter {
    void operator()(gdi::GpBrush* brush) const;
  };
  void Rebuild();
  void Mirror();

  std::unique_ptr<gdi::GpBrush, TDeleter> handle_;
  gdi::TBrush* mirror_;
  bool useEngine_;
  TColor color_ = 0xFFFFFF;
  std::uint8_t opacity_ = 255;
  TColor backColor_ = 0;
  std::uint8_t backOpacity_ = 0;
  std::uint8_t style_ = 0;
  TKXPointF gradientStart_;
  TKXPointF gradientEnd_;
  std::uint8_t pathFillMode_ = 0;
};

// Segments of DrawSegments. A path starts with kxsMove; kxsClose closes the
// figure that is open. Arcs use the end-point form.
enum TKXSegmentKind : std::uint8_t { kxsMove, kxsLine, kxsCubic, kxsQuadratic, kxsArc, kxsClose };

struct TKXPathSegment {
  TKXSegmentKind Kind = kxsMove;
  TKXPointF To{};        // end point (unused by kxsClose)
  TKXPointF Control1{};  // kxsCubic, kxsQuadratic
  TKXPointF Control2{};  // kxsCubic
  double RadiusX = 0;  // kxsArc
  double RadiusY = 0;
  double Rotation = 0;  // degrees
  bool LargeArc = false;
  bool Sweep = false;
};

enum TKXTextAlignment : std::uint8_t { kxtaLeft, kxtaCenter, kxtaRight };

// A metafile: a recorded drawing (Qt's picture format) that a canvas draws
// into a rectangle. It holds a use of the engine while it lives and reads
// its contents through the engine. Loading raises "Method requires GDI+"
// when the engine does not run, "Read Error" for a file that is missing or
// cannot be read and "File stream is corrupt" for contents that are not a
// metafile; the metafile is then empty.
class TKXMetafile {
public:
  TKXMetafile();
  ~TKXMetafile();
  TKXMetafile(const TKXMetafile&) = delete;
  TKXMetafile& operator=(const TKXMetafile&) = delete;

  // The file is opened for reading and nothing else.
  void LoadFromFile(const std::string& fileName);
  // From the stream's position to its end.
  void LoadFromStream(com::IStream& stream);

  bool Empty() const { return !image_; }
  // The bounds of the recording in pixels; 0 x 0 when empty.
  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  gdi::GpImage* Handle() const { return image_.get(); }

private:
  struct TDeleter {
    void operator()(gdi::GpImage* image) const;
  };
  void Take(std::int32_t status, gdi::GpImage* made);

  TGdiPlusUse use_;
  std::unique_ptr<gdi::GpImage, TDeleter> image_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

class TKXCanvas : public TObject {
public:
  // Over `platformCanvas` (borrowed, must outlive the canvas); raises
  // "Canvas is invalid" for null. `reference` (optional, borrowed) vouches
  // for the device the engine draws for.
  TKXCanvas(gdi::TCanvas* platformCanvas, bool antiAlias = true, bool useGdiPlus = true,
            gdi::TCanvas* reference = nullptr);
  ~TKXCanvas() override;
  TKXCanvas(const TKXCanvas&) = delete;
  TKXCanvas& operator=(const TKXCanvas&) = delete;

  gdi::TDeviceContext* Handle() const;
  gdi::TCanvas* PlatformCanvas() const { return platformCanvas_; }
  bool UsesGdiPlus() const { return usesEngine_; }
  // Raises "Method requires GDI+" when the canvas does not use the engine.
  void RequireGdiPlus() const;

  // The bitmap whose VectorCanvas this is; null for a free canvas.
  TKXBitmap* Bitmap() const { return bitmap_; }
  void SetBitmap(TKXBitmap* bitmap) { bitmap_ = bitmap; }
  // Called first when the canvas is destroyed.
  std::function<void(TKXCanvas* Sender)> OnDestroy;

  TKXPen& Pen() { return *pen_; }
  TKXBrush& Brush() { return *brush_; }
  gdi::TFont& Font();
  void SetFont(const gdi::TFont& font);

  // 0 not set, else the engine's smoothing mode plus 1 (2 fast, 3 high
  // quality, 4 none, 5 anti-alias). Interpolation likewise.
  std::uint8_t SmoothingMode() const { return smoothingMode_; }
  void SetSmoothingMode(std::uint8_t mode);
  std::uint8_t InterpolationMode() const { return interpolationMode_; }
  void SetInterpolationMode(std::uint8_t mode);
  // The engine's text rendering hint (0 system default, 4 anti-alias).
  std::uint8_t TextRendering() const { return textRendering_; }
  void SetTextRendering(std::uint8_t hint);
  // Compositing mode (0 blend, 1 copy) and quality.
  void SetCompositing(std::uint8_t mode, std::uint8_t quality);

  // Moves the origin by (dx, dy); values that are not numbers are ignored.
  void Translate(double dx, double dy);
  // Rotates about the origin, clockwise on the screen; needs the engine.
  void Rotate(double angle);
  // Stretches about the origin; factors that are 0 or not numbers are
  // ignored. Needs the engine.
  void Scale(double sx, double sy);
  // Undoes Translate, Rotate and Scale of the engine; needs the engine.
  void ResetTransform();

  gdi::TPoint PenPos() const { return penPos_; }
  void MoveTo(std::int32_t x, std::int32_t y);
  void MoveTo(gdi::TPoint point) { MoveTo(point.X, point.Y); }
  void LineTo(std::int32_t x, std::int32_t y);
  void Line(double x1, double y1, double x2, double y2);
  // At least two points, else "Invalid polyline array".
  void Polyline(const std::vector<gdi::TPoint>& points);
  // At least two points, else "Invalid polygon array"; filled and outlined.
  void Polygon(const std::vector<gdi::TPoint>& points);
  // Filled and outlined when closed, open lines otherwise.
  void Polygon(const std::vector<TKXPointF>& points, bool closed);
  // A smooth curve through the points (at least two); needs the engine.
  void Curve(const std::vector<gdi::TPoint>& points);
  // A curve through 36 points of the circle from startAngle to endAngle.
  void ArcCurve(double centreX, double centreY, double radius, double startAngle, double endAngle);

  // Rectangles cover x1 <= x < x2, y1 <= y < y2; corners in any order.
  void FillRect(const gdi::TRect& rect);
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
  void Rectangle(const gdi::TRect& rect) { Rectangle(rect.Left, rect.Top, rect.Right, rect.Bottom); }
  // A gradient from `from` at the left (top when vertical) to `to`; one
  // colour when they are equal. The brush is as before afterwards.
  void GradientRect(const gdi::TRect& rect, TColor from, TColor to, bool vertical);
  void RoundRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t cornerWidth,
                 std::int32_t cornerHeight);
  void Ellipse(double x1, double y1, double x2, double y2);
  void Ellipse(const gdi::TRect& rect) { Ellipse(rect.Left, rect.Top, rect.Right, rect.Bottom); }
  // Sets pen and brush from the arguments (clNone: none) and draws Rectangle,
  // unless there is neither an outline nor a fill.
  void Shape(const gdi::TRect& box, TColor fillColor, std::uint8_t fillOpacity, TColor penColor, float penWidth,
             std::uint8_t penOpacity);
  // The arc of the ellipse in the box from startAngle over sweepAngle degrees.
  void Arc(double x1, double y1, double x2, double y2, double startAngle, double sweepAngle);

  // A path of lines through the points (at least two, else "Invalid Path"),
  // filled unless the brush shows nothing and outlined unless the pen does.
  void DrawPath(const std::vector<TKXPointF>& points, bool closed);
  // A path of segments; "Invalid Path" when it is malformed or empty.
  void DrawSegments(const std::vector<TKXPathSegment>& segments);

  // Text in the platform font, its top left corner at (x, y).
  void TextOut(std::int32_t x, std::int32_t y, const std::string& text);
  std::int32_t TextWidth(const std::string& text);
  std::int32_t TextHeight(const std::string& text);
  void TextRect(const gdi::TRect& rect, const std::string& text, TKXTextAlignment alignment);

  // A platform bitmap, as the platform shows it (row 0 on top), at its own
  // size with its top left corner at (x, y), or stretched over the rectangle
  // (mirrored when its corners are swapped). Drawn through the engine when it
  // has the image functions, else copied by the platform canvas.
  void Draw(std::int32_t x, std::int32_t y, gdi::TBitmap& bitmap);
  void StretchDraw(const gdi::TRect& rect, gdi::TBitmap& bitmap);
  // The metafile stretched over the rectangle; an empty metafile draws
  // nothing. Needs the engine.
  void DrawMetafile(const gdi::TRect& rect, const TKXMetafile& metafile);

  // Drawing is limited to the rectangle until ResetClip; needs the engine.
  void SetClipRect(const gdi::TRect& rect);
  void ResetClip();

private:
  struct TGraphicsDeleter {
    void operator()(gdi::GpGraphics* graphics) const;
  };
  // A context state saved by SaveDC, restored when this ends (the canvas's
  // own, and one per platform drawing of an engine canvas).
  struct TSavedState {
    gdi::TDeviceContext* Dc = nullptr;
    int Index = 0;
    ~TSavedState();
  };

  // Whether the engine draws this call: it is in use and has every function.
  template <class... TFunctions>
  bool Engine(TFunctions... functions) const {
    return usesEngine_ && ((functions != nullptr) && ...);
  }
  void EngineSmoothing(std::uint8_t mode) const;
  // Switch the engine's anti-aliasing off for one drawing and back on.
  bool SharpBegin() const;
  void SharpEnd(bool switched) const;
  void FillBox(float x1, float y1, float x2, float y2);
  // Fills (with a brush that has an engine brush) and outlines (with a pen
  // that draws) a path; the platform canvas gets it flattened.
  void DrawShape(const QPainterPath& path, bool fill, bool outline);
  // Runs a drawing of the platform canvas: as it is on a canvas without the
  // engine, under the engine's world transform on one with it.
  void OnPlatform(const std::function<void(gdi::TCanvas&)>& draw);
  void PrependToWorld(const QTransform& step);

  TKXBitmap* bitmap_ = nullptr;
  gdi::TCanvas* platformCanvas_;
  bool usesEngine_;
  std::unique_ptr<TGdiPlusUse> use_;
  std::unique_ptr<TKXPen> pen_;
  std::unique_ptr<TKXBrush> brush_;
  TSavedState saved_;
  std::unique_ptr<gdi::GpGraphics, TGraphicsDeleter> graphics_;
  std::uint8_t smoothingMode_ = 0;
  std::uint8_t interpolationMode_ = 0;
  std::uint8_t textRendering_ = 0;
  gdi::TPoint penPos_;
  // The engine's world transform, kept for drawings that fall back.
  gdi::TXForm world_;
  gdi::TPoint startOrigin_;
};

// The bitmap's own vector canvas over its PlatformCanvas(), made on first
// request (anti-aliased, through the engine when it runs) and kept by the
// bitmap until its storage is rebuilt, its row order changes or it is freed.
TKXCanvas* VectorCanvas(TKXBitmap& bitmap);

}  // namespace rastova
