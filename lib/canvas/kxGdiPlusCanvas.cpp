// TKXCanvas: construction, quality, transforms and the drawing operations.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "lib/canvas/kxGdiPlusPath_p.h"
#include "lib/settings/kxSettings.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

using gdi::REAL;

// Smoothing values of the canvas (the engine's plus one) that draw without
// anti-aliasing anyway.
constexpr std::uint8_t kDefaultSmoothing = 1;
// EngineSmoothing passes the mode less one, so 4 arrives as 3, the engine's mode without
// anti-aliasing.
constexpr std::uint8_t kNoSmoothing = 4;
constexpr std::uint8_t kHighQuality = 3;
constexpr std::uint8_t kHighSpeed = 2;
// Text hints are passed on unshifted, so this 4 is the engine's own value, unlike the smoothing
// values above.
constexpr std::uint8_t kAntiAliasText = 4;
// Points of the curve ArcCurve lays through a circle.
constexpr int kArcCurvePoints = 36;

// Callers use this before Pixel or Truncated, since converting a NaN to an integer is undefined in
// C++.
bool Finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The nearest whole pixel, held inside the 32-bit range; only for finite values.
std::int32_t Pixel(double value) {
  // A double holds 2147483647 exactly, so the cast cannot overflow. The lower bound is
  // -2147483647, one above the smallest 32-bit value.
  constexpr double kLimit = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::round(value), -kLimit, kLimit));
}

// Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2. Like Pixel, it needs a finite
// value.
std::int32_t Truncated(double value) {
  constexpr double kLimit = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

// Asked before a use is taken, so with the setting off a canvas does not cause the module to be
// loaded.
bool UseGdiPlusSetting() {
  const TKXGlobalSettings* settings = SettingsInstance();
  return settings && settings->UseGdiPlus();
}

std::vector<gdi::GpPoint> EnginePoints(const std::vector<gdi::TPoint>& points) {
  std::vector<gdi::GpPoint> result;
  result.reserve(points.size());
  for (const gdi::TPoint& p : points) result.push_back(gdi::GpPoint{p.X, p.Y});
  return result;
}

// Narrows to single precision, so whole coordinates beyond 16777216 can lose their last digit.
std::vector<gdi::GpPointF> EnginePoints(const std::vector<TKXPointF>& points) {
  std::vector<gdi::GpPointF> result;
  result.reserve(points.size());
  for (const TKXPointF& p : points) result.push_back(gdi::GpPointF{static_cast<REAL>(p.X), static_cast<REAL>(p.Y)});
  return result;
}

// Whole-pixel points for the platform canvas; empty when one is not a number.
std::vector<gdi::TPoint> PlatformPoints(const QPolygonF& polygon) {
  std::vector<gdi::TPoint> result;
  result.reserve(static_cast<std::size_t>(polygon.size()));
  for (const QPointF& p : polygon) {
    // One bad point drops the whole figure, not just that point; callers take the empty result as
    // nothing to draw.
    if (!Finite({p.x(), p.y()})) return {};
    result.push_back(gdi::TPoint{Pixel(p.x()), Pixel(p.y())});
  }
  return result;
}

// Adds no closing point: the figure is closed only if its last point repeats the first or the
// caller closes it.
QPolygonF PolygonOf(const std::vector<TKXPointF>& points) {
  QPolygonF polygon;
  for (const TKXPointF& p : points) polygon << QPointF(p.X, p.Y);
  return polygon;
}

// Both types multiply a row vector from the left, x' = x * m11 + y * m21 + dx, so the fields carry
// over one for one without transposing.
QTransform TransformOf(const gdi::TXForm& form) {
  return QTransform(form.eM11, form.eM12, form.eM21, form.eM22, form.eDx, form.eDy);
}

// Keeps only the affine part, which is enough for the translations, rotations and scalings
// combined here.
gdi::TXForm FormOf(const QTransform& t) {
  return gdi::TXForm{static_cast<float>(t.m11()), static_cast<float>(t.m12()), static_cast<float>(t.m21()),
                     static_cast<float>(t.m22()), static_cast<float>(t.dx()),  static_cast<float>(t.dy())};
}

// Changes the caller's variables. Each axis is handled by itself: (10, 5) and (2, 8) become (2, 5)
// and (10, 8).
void OrderCorners(auto& x1, auto& y1, auto& x2, auto& y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
}

}  // namespace

// ---------------------------------------------------------------- life

void TKXCanvas::TGraphicsDeleter::operator()(gdi::GpGraphics* graphics) const {
  // The entry is looked up at the time of deletion, so after an unload, when the table is empty,
  // nothing is called.
  if (const auto remove = GdiPlusFunctions().GdipDeleteGraphics) remove(graphics);
}

bool GdiPlusUsable() {
  if (!UseGdiPlusSetting()) return false;
  // Holds a use while the question is asked, since the engine may not be running before someone
  // needs it. The answer is worked out before this local is destroyed.
  const TGdiPlusUse use;
  return GdiPlusRunning();
}

// A null Dc means that nothing was saved, as when the canvas constructor throws before it reaches
// SaveDC.
TKXCanvas::TSavedState::~TSavedState() {
  if (Dc) Dc->RestoreDC(Index);
}

TKXCanvas::TKXCanvas(gdi::TCanvas* platformCanvas, bool antiAlias, bool useGdiPlus, gdi::TCanvas* reference)
    : platformCanvas_(platformCanvas), usesEngine_(false) {
  // Checked before anything is taken or saved, so this failure leaves nothing to undo.
  if (!platformCanvas) throw EKXException("Canvas is invalid");
  if (useGdiPlus && UseGdiPlusSetting()) {
    // The use has to be taken before GdiPlusRunning is asked, and it is kept as a member so that
    // the engine stays counted as in use while the canvas lives.
    use_ = std::make_unique<TGdiPlusUse>();
    // An engine that could not be loaded or started leaves the platform path.
    usesEngine_ = GdiPlusRunning();
  }
  // Pen and brush wrap those of the platform canvas and are told which path is in use, so
  // usesEngine_ must be settled by now.
  pen_ = std::make_unique<TKXPen>(&platformCanvas->Pen(), usesEngine_);
  brush_ = std::make_unique<TKXBrush>(&platformCanvas->Brush(), usesEngine_);
  // Every canvas gives the context back as it found it: Translate moves its
  // viewport origin also without the engine.
  saved_.Index = Handle()->SaveDC();
  // Set only after SaveDC has returned, so the destructor of saved_ never restores a state that
  // was not saved.
  saved_.Dc = Handle();
  // OnPlatform goes back to this origin to leave out the viewport offsets made by Translate.
  startOrigin_ = Handle()->ViewportOrg();
  // The canvas tracks the pen position itself, because an engine line is given both of its ends
  // and LineTo needs a start.
  penPos_ = platformCanvas->PenPos();
  if (usesEngine_) {
    const auto& f = GdiPlusFunctions();
    gdi::GpGraphics* made = nullptr;
    if (reference)
      EngineCall(f.GdipCreateFromHDC2, kGraphicsError, Handle(), static_cast<void*>(&reference->Handle()), &made);
    else
      EngineCall(f.GdipCreateFromHDC, kGraphicsError, Handle(), &made);
    // An engine canvas must have a graphics object, since the drawing methods pass graphics_ on
    // without a check. If this throws, saved_ still restores the context.
    if (!made) throw EKXException(11, kGraphicsError);
    graphics_.reset(made);
  }
  // These come after graphics_ is set, because on an engine canvas the setters call the engine at
  // once.
  SetSmoothingMode(antiAlias ? kHighQuality : kHighSpeed);
  SetTextRendering(antiAlias ? kAntiAliasText : 0);
}

// The handler runs before any member is destroyed, so it can still use the canvas; the context is
// restored afterwards. An exception that leaves the handler would end the program, as destructors
// do not let one out.
TKXCanvas::~TKXCanvas() {
  if (OnDestroy) OnDestroy(this);
}

gdi::TDeviceContext* TKXCanvas::Handle() const { return &platformCanvas_->Handle(); }

// Tests the path, not a single entry, so a method that passes this may still have to fall back
// when its entry is missing, as Curve does.
void TKXCanvas::RequireGdiPlus() const {
  if (!usesEngine_) throw EKXException("Method requires GDI+");
}

gdi::TFont& TKXCanvas::Font() { return platformCanvas_->Font(); }

void TKXCanvas::SetFont(const gdi::TFont& font) { platformCanvas_->Font() = font; }

// ---------------------------------------------------------------- quality

void TKXCanvas::EngineSmoothing(std::uint8_t mode) const {
  // Canvas modes are the engine's plus one: 3 is sent as 2 and 1 as 0. smoothingMode_ is left
  // alone, which SharpBegin and SharpEnd depend on.
  EngineCall(GdiPlusFunctions().GdipSetSmoothingMode, kGraphicsError, graphics_.get(), mode - 1);
}

void TKXCanvas::SetSmoothingMode(std::uint8_t mode) {
  // The engine is not called for an unchanged value, so code that changes the engine's mode
  // directly must put it back, as SharpEnd does.
  if (mode == smoothingMode_) return;
  smoothingMode_ = mode;
  if (usesEngine_) EngineSmoothing(mode);
}

// Uses the same shift by one as the smoothing mode and also skips an unchanged value.
void TKXCanvas::SetInterpolationMode(std::uint8_t mode) {
  if (mode == interpolationMode_) return;
  interpolationMode_ = mode;
  if (usesEngine_)
    EngineCall(GdiPlusFunctions().GdipSetInterpolationMode, kGraphicsError, graphics_.get(), mode - 1);
}

// Has no test for an unchanged value, so the call in the constructor reaches the engine whatever
// the field held before.
void TKXCanvas::SetTextRendering(std::uint8_t hint) {
  textRendering_ = hint;
  if (usesEngine_)
    EngineCall(GdiPlusFunctions().GdipSetTextRenderingHint, kGraphicsError, graphics_.get(), gdi::INT{hint});
}

void TKXCanvas::SetCompositing(std::uint8_t mode, std::uint8_t quality) {
  // The values are not stored: without the engine the request is dropped.
  if (!usesEngine_) return;
  const auto& f = GdiPlusFunctions();
  EngineCall(f.GdipSetCompositingMode, kGraphicsError, graphics_.get(), gdi::INT{mode});
  EngineCall(f.GdipSetCompositingQuality, kGraphicsError, graphics_.get(), gdi::INT{quality});
}

// Switches anti-aliasing off for one drawing call and tells whether it did. The result must go to
// SharpEnd, and the call is only for the engine path, as it uses graphics_.
bool TKXCanvas::SharpBegin() const {
  if (smoothingMode_ == kDefaultSmoothing || smoothingMode_ == kNoSmoothing) return false;
  EngineSmoothing(kNoSmoothing);
  return true;
}

void TKXCanvas::SharpEnd(bool switched) const {
  // The mode to return to is still in smoothingMode_. With high quality, 3, the engine gets 3 for
  // no smoothing and then 2 again.
  if (switched) EngineSmoothing(smoothingMode_);
}

// ---------------------------------------------------------------- transforms

void TKXCanvas::Translate(double dx, double dy) {
  // A step that is not finite is ignored before either mapping changes, so the engine and the
  // viewport do not drift apart.
  if (!Finite({dx, dy})) return;
  if (usesEngine_) {
    EngineCall(GdiPlusFunctions().GdipTranslateWorldTransform, kGraphicsError, graphics_.get(),
               static_cast<REAL>(dx), static_cast<REAL>(dy), gdi::INT{gdi::MatrixOrderPrepend});
    // world_ mirrors the engine's transform for OnPlatform. It gets the same single-precision
    // values as the engine, so that both round alike.
    PrependToWorld(QTransform::fromTranslate(static_cast<REAL>(dx), static_cast<REAL>(dy)));
  }
  // The engine took the context's mapping when the canvas was made, so this
  // moves only the platform canvas's drawing: nothing moves twice. The
  // viewport lies in device pixels: the logical step goes through the
  // context's world transform (a bottom-up bitmap's flip) first.
  const gdi::TXForm world = Handle()->WorldTransform();
  // The viewport moves by whole pixels only: for dx = 2.7 the engine moves by 2.7 and the viewport
  // by 2.
  const double x = Truncated(dx), y = Truncated(dy);
  // Only the linear part of the transform is used, since a step has a direction but no position.
  // With a flip, eM11 = 1 and eM22 = -1, the step (3, 5) moves the origin by (3, -5).
  Handle()->OffsetViewportOrg(Truncated(x * world.eM11 + y * world.eM21), Truncated(x * world.eM12 + y * world.eM22));
}

// The angle is in degrees, for the engine and for Qt alike, so it needs no conversion.
void TKXCanvas::Rotate(double angle) {
  RequireGdiPlus();
  if (!Finite({angle})) return;
  EngineCall(GdiPlusFunctions().GdipRotateWorldTransform, kGraphicsError, graphics_.get(),
             static_cast<REAL>(angle), gdi::INT{gdi::MatrixOrderPrepend});
  PrependToWorld(QTransform().rotate(static_cast<REAL>(angle)));
}

void TKXCanvas::Scale(double sx, double sy) {
  RequireGdiPlus();
  // A factor of zero would flatten the drawing into a matrix that cannot be inverted, so it is
  // ignored. Negative factors mirror and are let through.
  if (!Finite({sx, sy}) || sx == 0 || sy == 0) return;
  EngineCall(GdiPlusFunctions().GdipScaleWorldTransform, kGraphicsError, graphics_.get(), static_cast<REAL>(sx),
             static_cast<REAL>(sy), gdi::INT{gdi::MatrixOrderPrepend});
  PrependToWorld(QTransform::fromScale(static_cast<REAL>(sx), static_cast<REAL>(sy)));
}

void TKXCanvas::ResetTransform() {
  RequireGdiPlus();
  EngineCall(GdiPlusFunctions().GdipResetWorldTransform, kGraphicsError, graphics_.get());
  // The mirror has to be reset together with the engine, or OnPlatform would go on drawing under
  // the old transform.
  world_ = gdi::TXForm{};
}

// With row vectors the left factor acts first, which matches MatrixOrderPrepend: the newest step
// applies to the coordinates before the older ones. Translate(10, 0) followed by Scale(2, 2) takes
// x = 3 to 6 and then to 16.
void TKXCanvas::PrependToWorld(const QTransform& step) { world_ = FormOf(step * TransformOf(world_)); }

void TKXCanvas::OnPlatform(const std::function<void(gdi::TCanvas&)>& draw) {
  // Without the engine the viewport offsets of Translate are the only transform and already apply,
  // so the context is left as it is.
  if (!usesEngine_) return draw(*platformCanvas_);
  // An engine canvas that falls back draws under the engine's world
  // transform (rotation and scale included) from the context's state as the
  // canvas found it, instead of the viewport offsets of Translate.
  gdi::TDeviceContext& dc = *Handle();
  const gdi::TXForm context = dc.WorldTransform();
  // Saved before the mode, transform and origin are changed. The destructor restores them when the
  // method ends, also if draw throws.
  const TSavedState restored{&dc, dc.SaveDC()};
  // Windows accepts a world transform only in the advanced graphics mode, so this has to come
  // before SetWorldTransform.
  dc.SetGraphicsMode(gdi::GM_ADVANCED);
  // The canvas transform acts first and the context's own second, so a flip that the context
  // already had stays in force.
  dc.SetWorldTransform(FormOf(TransformOf(world_) * TransformOf(context)));
  dc.SetViewportOrg(startOrigin_);
  draw(*platformCanvas_);
}

// ---------------------------------------------------------------- lines

void TKXCanvas::MoveTo(std::int32_t x, std::int32_t y) {
  // Both positions are set: penPos_ for LineTo here, the other for code that draws on the platform
  // canvas directly.
  penPos_ = {x, y};
  platformCanvas_->MoveTo(x, y);
}

void TKXCanvas::LineTo(std::int32_t x, std::int32_t y) {
  const auto& f = GdiPlusFunctions();
  if (!Engine(f.GdipDrawLine)) {
    // The start is given explicitly, because lines drawn by the engine do not move the platform
    // canvas's own position.
    const gdi::TPoint from = penPos_;
    OnPlatform([&](gdi::TCanvas& platform) {
      platform.MoveTo(from.X, from.Y);
      platform.LineTo(x, y);
    });
  } else if (pen_->Draws()) {
    // Lines along an axis stay sharp.
    const bool switched = (x == penPos_.X || y == penPos_.Y) && SharpBegin();
    f.GdipDrawLine(graphics_.get(), pen_->Handle(), static_cast<REAL>(penPos_.X), static_cast<REAL>(penPos_.Y),
                   static_cast<REAL>(x), static_cast<REAL>(y));
    SharpEnd(switched);
  }
  // The position moves on even when the pen draws nothing, so a chain of calls keeps its shape.
  penPos_ = {x, y};
}

// Unlike LineTo this leaves penPos_ alone, which is why the platform branch ends by moving back to
// it. It also keeps the canvas's smoothing for lines along an axis.
void TKXCanvas::Line(double x1, double y1, double x2, double y2) {
  if (!Finite({x1, y1, x2, y2})) return;
  const auto& f = GdiPlusFunctions();
  if (!Engine(f.GdipDrawLine)) {
    OnPlatform([&](gdi::TCanvas& platform) {
      platform.MoveTo(Pixel(x1), Pixel(y1));
      platform.LineTo(Pixel(x2), Pixel(y2));
      platform.MoveTo(penPos_.X, penPos_.Y);
    });
  } else if (pen_->Draws()) {
    f.GdipDrawLine(graphics_.get(), pen_->Handle(), static_cast<REAL>(x1), static_cast<REAL>(y1),
                   static_cast<REAL>(x2), static_cast<REAL>(y2));
  }
}

void TKXCanvas::Polyline(const std::vector<gdi::TPoint>& points) {
  // Checked before the path is chosen, so too few points fail in the same way with and without the
  // engine.
  if (points.size() < 2) throw EKXException("Invalid polyline array");
  const auto& f = GdiPlusFunctions();
  if (!Engine(f.GdipDrawLinesI)) return OnPlatform([&](gdi::TCanvas& platform) { platform.Polyline(points); });
  if (!pen_->Draws()) return;
  const auto engine = EnginePoints(points);
  f.GdipDrawLinesI(graphics_.get(), pen_->Handle(), engine.data(), static_cast<gdi::INT>(engine.size()));
}

void TKXCanvas::Polygon(const std::vector<gdi::TPoint>& points) {
  if (points.size() < 2) throw EKXException("Invalid polygon array");
  const auto& f = GdiPlusFunctions();
  if (!Engine(f.GdipFillPolygonI, f.GdipDrawPolygonI))
    return OnPlatform([&](gdi::TCanvas& platform) { platform.Polygon(points); });
  const auto engine = EnginePoints(points);
  const auto count = static_cast<gdi::INT>(engine.size());
  // The fill comes first, so that the outline lies on top of it. A null handle means that the
  // brush paints nothing.
  if (brush_->Handle())
    f.GdipFillPolygonI(graphics_.get(), brush_->Handle(), engine.data(), count, gdi::INT{brush_->PathFillMode()});
  if (pen_->Draws()) f.GdipDrawPolygonI(graphics_.get(), pen_->Handle(), engine.data(), count);
}

void TKXCanvas::Polygon(const std::vector<TKXPointF>& points, bool closed) {
  if (points.size() < 2) throw EKXException("Invalid polygon array");
  const auto& f = GdiPlusFunctions();
  // All three entries are required whatever closed says, so one engine canvas draws open and
  // closed figures by the same path.
  if (!Engine(f.GdipFillPolygon, f.GdipDrawPolygon, f.GdipDrawLines)) {
    const std::vector<gdi::TPoint> platform = PlatformPoints(PolygonOf(points));
    if (platform.empty()) return;
    return OnPlatform([&](gdi::TCanvas& canvas) { closed ? canvas.Polygon(platform) : canvas.Polyline(platform); });
  }
  const auto engine = EnginePoints(points);
  const auto count = static_cast<gdi::INT>(engine.size());
  // An open figure gets only its outline; the brush is not used.
  if (!closed) {
    if (pen_->Draws()) f.GdipDrawLines(graphics_.get(), pen_->Handle(), engine.data(), count);
    return;
  }
  if (brush_->Handle())
    f.GdipFillPolygon(graphics_.get(), brush_->Handle(), engine.data(), count, gdi::INT{brush_->PathFillMode()});
  if (pen_->Draws()) f.GdipDrawPolygon(graphics_.get(), pen_->Handle(), engine.data(), count);
}

void TKXCanvas::Curve(const std::vector<gdi::TPoint>& points) {
  RequireGdiPlus();
  if (points.size() < 2) throw EKXException("Invalid polyline array");
  const auto& f = GdiPlusFunctions();
  // When the entry is missing, straight lines through the same points stand in for the curve.
  if (!Engine(f.GdipDrawCurveI)) return OnPlatform([&](gdi::TCanvas& platform) { platform.Polyline(points); });
  if (!pen_->Draws()) return;
  const auto engine = EnginePoints(points);
  f.GdipDrawCurveI(graphics_.get(), pen_->Handle(), engine.data(), static_cast<gdi::INT>(engine.size()));
}

void TKXCanvas::ArcCurve(double centreX, double centreY, double radius, double startAngle, double endAngle) {
  RequireGdiPlus();
  if (!Finite({centreX, centreY, radius, startAngle, endAngle})) return;
  std::vector<gdi::TPoint> points;
  for (int i = 0; i < kArcCurvePoints; ++i) {
    // Dividing by 35, one less than the number of points, puts the first point on the start angle
    // and the last on the end angle: from 0 to 350 degrees the step is 10. The result is in
    // radians for cos and sin.
    const double angle = (startAngle + (endAngle - startAngle) * i / (kArcCurvePoints - 1)) * M_PI / 180;
    points.push_back(gdi::TPoint{Pixel(centreX + radius * std::cos(angle)), Pixel(centreY + radius * std::sin(angle))});
  }
  Curve(points);
}

// ---------------------------------------------------------------- shapes

// The brush over x1 <= x < x2, y1 <= y < y2 (ordered corners), never
// anti-aliased: neighbouring fills must not leave seams.
void TKXCanvas::FillBox(float x1, float y1, float x2, float y2) {
  // Callers must have tested GdipFillRectangle already, as it is called below without a check.
  if (!brush_->Handle()) return;
  const bool switched = SharpBegin();
  GdiPlusFunctions().GdipFillRectangle(graphics_.get(), brush_->Handle(), x1, y1, x2 - x1 - 1, y2 - y1 - 1);
  SharpEnd(switched);
}

void TKXCanvas::FillRect(const gdi::TRect& rect) {
  const auto& f = GdiPlusFunctions();
  if (!Engine(f.GdipFillRectangle)) return OnPlatform([&](gdi::TCanvas& platform) { platform.FillRect(rect); });
  float x1 = static_cast<float>(rect.Left), y1 = static_cast<float>(rect.Top);
  float x2 = static_cast<float>(rect.Right), y2 = static_cast<float>(rect.Bottom);
  // FillBox subtracts the corners as they come: left 10 and right 2 would give a width of 2 - 10 -
  // 1 = -9.
  OrderCorners(x1, y1, x2, y2);
  FillBox(x1, y1, x2, y2);
}

void TKXCanvas::Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  const auto& f = GdiPlusFunctions();
  if (!Engine(f.GdipFillRectangle, f.GdipDrawRectangle))
    return OnPlatform([&](gdi::TCanvas& platform) { platform.Rectangle(x1, y1, x2, y2); });
  OrderCorners(x1, y1, x2, y2);
  const auto left = static_cast<float>(x1), top = static_cast<float>(y1);
  const auto right = static_cast<float>(x2), bottom = static_cast<float>(y2);
  FillBox(left, top, right, bottom);
  // The outline's far edges lie one pixel inside the right and bottom values: from 0 to 10 the
  // width is 9, so the right edge runs along x = 9.
  if (pen_->Draws())
    f.GdipDrawRectangle(graphics_.get(), pen_->Handle(), left, top, right - left - 1, bottom - top - 1);
}

void TKXCanvas::GradientRect(const gdi::TRect& rect, TColor from, TColor to, bool vertical) {
  TKXBrush& brush = *brush_;
  // The canvas's own brush does the filling, so the properties changed below are read first and
  // put back after FillRect.
  const TColor color = brush.Color();
  const std::uint8_t opacity = brush.Opacity(), style = brush.Style();
  const TColor backColor = brush.BackColor();
  const std::uint8_t backOpacity = brush.BackOpacity();
  const TKXPointF start = brush.GradientStart(), end = brush.GradientEnd();

  brush.SetColor(from);
  brush.SetOpacity(255);
  brush.SetStyle(gdi::bsSolid);
  // Equal colours need no gradient, and without the engine there is none: both cases fill with the
  // plain from colour.
  if (from != to && usesEngine_) {
    brush.SetBackColor(to);
    brush.SetBackOpacity(255);
    const TKXPointF first{static_cast<double>(rect.Left), static_cast<double>(rect.Top)};
    // The gradient runs along one edge of the rectangle: down the left edge when vertical, along
    // the top edge otherwise.
    const TKXPointF last = vertical ? TKXPointF{first.X, static_cast<double>(rect.Bottom)}
                                    : TKXPointF{static_cast<double>(rect.Right), first.Y};
    brush.SetGradient(first, last);
  } else {
    // Clears a gradient that the brush may still carry, which would otherwise take part in the
    // plain fill.
    brush.SetGradient({}, {});
  }
  FillRect(rect);

  brush.SetGradient(start, end);
  brush.SetBackOpacity(backOpacity);
  brush.SetBackColor(backColor);
  brush.SetStyle(style);
  brush.SetOpacity(opacity);
  brush.SetColor(color);
}

void TKXCanvas::RoundRect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                          std::int32_t cornerWidth, std::int32_t cornerHeight) {
  OrderCorners(x1, y1, x2, y2);
  // The subtraction is done in double, so corners far apart cannot overflow 32 bits.
  const QRectF box(x1, y1, static_cast<double>(x2) - x1 - 1, static_cast<double>(y2) - y1 - 1);
  // This is the width of the whole corner ellipse, not a radius, and it cannot exceed the box: for
  // a box 9 wide, a corner width of 20 becomes 9 and the two corners meet in the middle.
  const double w = std::clamp<double>(cornerWidth, 0, box.width());
  const double h = std::clamp<double>(cornerHeight, 0, box.height());
  QPainterPath path;
  const QRectF topLeft(box.left(), box.top(), w, h);
  // Qt counts angles counter-clockwise, hence the sign. The path starts at the left end of the top
  // left corner, where the first arc begins.
  path.arcMoveTo(topLeft, -180);
  // The corners follow clockwise from the top left. No straight edges are added by themselves:
  // they come from joining the end of one arc to the start of the next.
  AddArc(path, topLeft, 180, 90);
  AddArc(path, QRectF(box.right() - w, box.top(), w, h), 270, 90);
  AddArc(path, QRectF(box.right() - w, box.bottom() - h, w, h), 0, 90);
  AddArc(path, QRectF(box.left(), box.bottom() - h, w, h), 90, 90);
  path.closeSubpath();
  DrawShape(path, true, true);
}

void TKXCanvas::Ellipse(double x1, double y1, double x2, double y2) {
  if (!Finite({x1, y1, x2, y2})) return;
  const auto& f = GdiPlusFunctions();
  if (!Engine(f.GdipFillEllipse, f.GdipDrawEllipse))
    return OnPlatform(
        [&](gdi::TCanvas& platform) { platform.Ellipse(Pixel(x1), Pixel(y1), Pixel(x2), Pixel(y2)); });
  OrderCorners(x1, y1, x2, y2);
  // The inset is half the pen width, rounded: a pen 5 wide moves each side in by 3, so a box from
  // 0 to 20 becomes 3 to 17. The fill uses the smaller box too, so it ends under the outline.
  if (pen_->Width() > 1) {
    // The outline stays inside the box.
    const double inset = std::round(pen_->Width() / 2.0);
    x1 += inset;
    y1 += inset;
    x2 -= inset;
    y2 -= inset;
  }
  const auto x = static_cast<REAL>(x1), y = static_cast<REAL>(y1);
  const auto w = static_cast<REAL>(x2 - x1 - 1), h = static_cast<REAL>(y2 - y1 - 1);
  if (brush_->Handle()) f.GdipFillEllipse(graphics_.get(), brush_->Handle(), x, y, w, h);
  if (pen_->Draws()) f.GdipDrawEllipse(graphics_.get(), pen_->Handle(), x, y, w, h);
}

// Sets up the canvas's own pen and brush and then draws a rectangle. Unlike GradientRect it does
// not put them back, so later drawing goes on with these settings.
void TKXCanvas::Shape(const gdi::TRect& box, TColor fillColor, std::uint8_t fillOpacity, TColor penColor,
                      float penWidth, std::uint8_t penOpacity) {
  const bool outline = penWidth > 0 && penColor != clNone;
  const bool fill = fillColor != clNone;
  if (!outline && !fill) return;
  if (fill) {
    brush_->SetColor(fillColor);
    brush_->SetOpacity(fillOpacity);
    brush_->SetStyle(gdi::bsSolid);
  } else {
    // The part that is not wanted has to be cleared explicitly, or Rectangle would paint it with
    // whatever the brush was last set to.
    brush_->SetStyle(gdi::bsClear);
  }
  if (outline) {
    pen_->SetColor(penColor);
    pen_->SetOpacity(penOpacity);
    pen_->SetWidth(penWidth);
    pen_->SetStyle(gdi::psSolid);
  } else {
    pen_->SetStyle(gdi::psClear);
  }
  Rectangle(box);
}

void TKXCanvas::Arc(double x1, double y1, double x2, double y2, double startAngle, double sweepAngle) {
  if (!Finite({x1, y1, x2, y2, startAngle, sweepAngle})) return;
  OrderCorners(x1, y1, x2, y2);
  const QRectF box(x1, y1, x2 - x1 - 1, y2 - y1 - 1);
  const auto& f = GdiPlusFunctions();
  if (!Engine(f.GdipDrawArc)) {
    QPainterPath path;
    // The engine measures angles clockwise and Qt counter-clockwise: 90 is the bottom of the box
    // for the engine, and Qt needs -90 for the same point.
    path.arcMoveTo(box, -startAngle);
    AddArc(path, box, startAngle, sweepAngle);
    // No fill is asked for, so the arc stays an open line on the platform path as well.
    return DrawShape(path, false, true);
  }
  if (pen_->Draws())
    f.GdipDrawArc(graphics_.get(), pen_->Handle(), static_cast<REAL>(box.x()), static_cast<REAL>(box.y()),
                  static_cast<REAL>(box.width()), static_cast<REAL>(box.height()), static_cast<REAL>(startAngle),
                  static_cast<REAL>(sweepAngle));
}

// ---------------------------------------------------------------- paths

void TKXCanvas::DrawPath(const std::vector<TKXPointF>& points, bool closed) {
  // Bad input throws here, while Line and Ellipse quietly draw nothing for values that are not
  // finite.
  if (points.size() < 2) throw EKXException("Invalid Path");
  for (const TKXPointF& p : points)
    if (!Finite({p.X, p.Y})) throw EKXException("Invalid Path");
  QPainterPath path;
  path.addPolygon(PolygonOf(points));
  if (closed) path.closeSubpath();
  DrawShape(path, brush_->Fills(), pen_->Draws());
}

void TKXCanvas::DrawSegments(const std::vector<TKXPathSegment>& segments) {
  const QPainterPath path = PathOfSegments(segments);
  const QRectF bounds = path.boundingRect();
  // Rejects a path without extent in either direction, such as a single point. A horizontal line
  // has no height but some width, so it passes.
  if (path.elementCount() < 2 || (bounds.width() <= 0 && bounds.height() <= 0)) throw EKXException("Invalid Path");
  DrawShape(path, brush_->Fills(), pen_->Draws());
}

void TKXCanvas::DrawShape(const QPainterPath& path, bool fill, bool outline) {
  const auto& f = GdiPlusFunctions();
  // The test covers more entries than are called below, since AddToEnginePath fills the path.
  // Testing them up front avoids giving up on a half-built path.
  if (!Engine(f.GdipCreatePath, f.GdipDeletePath, f.GdipStartPathFigure, f.GdipClosePathFigure, f.GdipAddPathLine,
               f.GdipAddPathBezier, f.GdipFillPath, f.GdipDrawPath)) {
    // The platform canvas draws the flattened outline.
    return OnPlatform([&](gdi::TCanvas& platform) {
      for (const QPolygonF& figure : path.toSubpathPolygons()) {
        const std::vector<gdi::TPoint> points = PlatformPoints(figure);
        // Skips figures of a single point and those emptied by PlatformPoints; the other figures
        // of the path are still drawn.
        if (points.size() < 2) continue;
        // A closed figure that is not to be filled goes out as a polyline, so the brush leaves its
        // inside alone. Its last point repeats the first, so the outline still closes.
        const bool closed = figure.isClosed() && fill;
        closed ? platform.Polygon(points) : platform.Polyline(points);
      }
    });
  }
  gdi::GpPath* made = nullptr;
  // The fill mode is fixed when the path is made, so it is taken from the brush here and not at
  // the fill.
  f.GdipCreatePath(gdi::INT{brush_->PathFillMode()}, &made);
  if (!made) return;
  AddToEnginePath(path, made);
  if (fill && brush_->Handle()) f.GdipFillPath(graphics_.get(), brush_->Handle(), made);
  if (outline && pen_->Draws()) f.GdipDrawPath(graphics_.get(), pen_->Handle(), made);
  // The path belongs to this method; a return added between its creation and this line would leak
  // it.
  f.GdipDeletePath(made);
}

// ---------------------------------------------------------------- clipping

void TKXCanvas::SetClipRect(const gdi::TRect& rect) {
  RequireGdiPlus();
  std::int32_t x1 = rect.Left, y1 = rect.Top, x2 = rect.Right, y2 = rect.Bottom;
  OrderCorners(x1, y1, x2, y2);
  // The new rectangle replaces the former clip and does not narrow it. The size is the full
  // difference, without the pixel taken off for shapes: 10 to 30 gives 20. It is computed in
  // double to avoid overflow.
  EngineCall(GdiPlusFunctions().GdipSetClipRect, kGraphicsError, graphics_.get(), static_cast<REAL>(x1),
             static_cast<REAL>(y1), static_cast<REAL>(static_cast<double>(x2) - x1),
             static_cast<REAL>(static_cast<double>(y2) - y1), gdi::INT{gdi::CombineModeReplace});
}

void TKXCanvas::ResetClip() {
  // Without the engine there is nothing to undo, because SetClipRect throws there.
  if (usesEngine_) EngineCall(GdiPlusFunctions().GdipResetClip, kGraphicsError, graphics_.get());
}

TKXCanvas* VectorCanvas(TKXBitmap& bitmap) {
  // One canvas is kept for each bitmap, so settings such as pen, brush and transform carry over
  // from one call to the next.
  if (TKXCanvas* kept = bitmap.CachedVectorCanvas()) return kept;
  auto canvas = std::make_unique<TKXCanvas>(bitmap.PlatformCanvas(), true, true);
  canvas->SetBitmap(&bitmap);
  // Ownership passes to the bitmap, so callers must not delete the returned canvas. The holder
  // brings its own deleter, and the second function points a kept canvas at the bitmap it is
  // given.
  bitmap.SetVectorCanvas(TKXCanvasHolder(canvas.release(), [](TKXCanvas* owned) { delete owned; }),
                         [](TKXCanvas& kept, TKXBitmap& owner) { kept.SetBitmap(&owner); });
  return bitmap.CachedVectorCanvas();
}

}  // namespace rastova
