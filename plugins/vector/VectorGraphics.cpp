// Start-up, graphics objects, quality settings, world transforms and
// clipping of the vector engine, and the painting helpers of the module.

#include <atomic>
#include <cmath>
#include <new>

#include <QPainter>

#include "platform/gdi/DeviceContext.h"
#include "plugins/vector/VectorObjects_p.h"

namespace rastova::gdi {
namespace {

std::atomic<int> startCount{0};
std::atomic<ULONG_PTR> lastToken{0};

// Stands for "no clip" where a clip region is combined with another.
QPainterPath Everything() {
  QPainterPath path;
  path.addRect(QRectF(-1e7, -1e7, 2e7, 2e7));
  return path;
}

bool AntiAliased(INT smoothing) {
  return smoothing == SmoothingModeHighQuality || smoothing == SmoothingModeAntiAlias ||
         smoothing == SmoothingModeAntiAlias8x8;
}

// Qt's aliased rasteriser rounds shape edges to whole device pixels, so
// edges halfway between two (a pixel centre mapped by Device) would round
// one way or the other. Aliased drawing therefore moves back half a pixel
// in bitmap coordinates: [x, x + w) then covers exactly the pixels x to
// x + w - 1, as the centres inside it say, in either row order.
QTransform AliasedShift() { return QTransform::fromTranslate(-0.5, -0.5); }

// A stroke's edges lie on whole coordinates or, for odd widths, on half
// ones, which the shift above would put on pixel centres. A quarter pixel
// keeps both off them: a line of odd width w at y covers exactly the rows
// y - (w - 1) / 2 to y + (w - 1) / 2, one of even width the w rows from
// y - w / 2, as its covered centres say.
QTransform AliasedStrokeShift() { return QTransform::fromTranslate(-0.25, -0.25); }

bool TextAntiAliased(INT hint) {
  return hint != TextRenderingHintSingleBitPerPixelGridFit && hint != TextRenderingHintSingleBitPerPixel;
}

QPainterPath Combined(const std::optional<QPainterPath>& clip, const QPainterPath& area, INT mode) {
  const QPainterPath current = clip ? *clip : Everything();
  switch (mode) {
    case CombineModeIntersect: return current.intersected(area);
    case CombineModeUnion: return current.united(area);
    case CombineModeXor: return current.united(area).subtracted(current.intersected(area));
    case CombineModeExclude: return current.subtracted(area);
    case CombineModeComplement: return area.subtracted(current);
    default: return area;
  }
}

GpStatus Transformed(GpGraphics* graphics, const QTransform& step, INT order) {
  if (!graphics) return InvalidParameter;
  if (order == MatrixOrderPrepend)
    graphics->World = step * graphics->World;
  else if (order == MatrixOrderAppend)
    graphics->World = graphics->World * step;
  else
    return InvalidParameter;
  return Ok;
}

GpStatus CreateGraphics(HDC hdc, GpGraphics** graphics) {
  if (!graphics) return InvalidParameter;
  *graphics = nullptr;
  if (!hdc) return InvalidParameter;
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    auto* made = new GpGraphics;
    made->Dc = hdc;
    made->Device = hdc->CentreTransform();
    *graphics = made;
    return Ok;
  });
}

}  // namespace

bool EngineStarted() { return startCount.load() > 0; }

bool AllFinite(std::initializer_list<REAL> values) {
  for (REAL v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

GpStatus Guarded(const std::function<GpStatus()>& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return OutOfMemory;
  } catch (...) {
    return GenericError;
  }
}

QTransform AreaTransform(const GpGraphics& graphics) {
  return graphics.World * AliasedShift() * graphics.Device;
}

void PaintOn(const GpGraphics& graphics, const std::function<void(QPainter&)>& draw, TPaintKind kind) {
  graphics.Dc->Paint(QTransform(), [&](QPainter& painter) {
    // The clip is kept in device pixels: set it before the transform.
    if (graphics.Clip) painter.setClipPath(*graphics.Clip);
    const bool antiAliased = AntiAliased(graphics.Smoothing);
    const QTransform aliased =
        kind == TPaintKind::Stroke ? graphics.World * AliasedStrokeShift() * graphics.Device : AreaTransform(graphics);
    painter.setTransform(antiAliased ? graphics.World * graphics.Device : aliased);
    painter.setRenderHint(QPainter::Antialiasing, antiAliased);
    painter.setRenderHint(QPainter::TextAntialiasing, TextAntiAliased(graphics.TextHint));
    painter.setCompositionMode(graphics.Compositing == CompositingModeSourceCopy ? QPainter::CompositionMode_Source
                                                                                  : QPainter::CompositionMode_SourceOver);
    draw(painter);
  });
}

extern "C" {

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* /*output*/) {
  if (!token || !input) return InvalidParameter;
  if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
  *token = ++lastToken;
  ++startCount;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR /*token*/) {
  int count = startCount.load();
  while (count > 0 && !startCount.compare_exchange_weak(count, count - 1)) {
  }
}

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) { return CreateGraphics(hdc, graphics); }

GpStatus GdipCreateFromHDC2(HDC hdc, void* /*hDevice*/, GpGraphics** graphics) {
  return CreateGraphics(hdc, graphics);
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  delete graphics;
  return Ok;
}

GpStatus GdipGetDC(GpGraphics* graphics, HDC* hdc) {
  if (!graphics || !hdc) return InvalidParameter;
  *hdc = graphics->Dc;
  return Ok;
}

GpStatus GdipReleaseDC(GpGraphics* graphics, HDC hdc) {
  return graphics && hdc == graphics->Dc ? Ok : InvalidParameter;
}

GpStatus GdipFlush(GpGraphics* graphics, INT /*intention*/) { return graphics ? Ok : InvalidParameter; }

GpStatus GdipSetSmoothingMode(GpGraphics* graphics, INT mode) {
  if (!graphics || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias8x8) return InvalidParameter;
  graphics->Smoothing = mode;
  return Ok;
}

GpStatus GdipSetCompositingMode(GpGraphics* graphics, INT mode) {
  if (!graphics || (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy)) return InvalidParameter;
  graphics->Compositing = mode;
  return Ok;
}

// Qt blends at one quality; the setting is kept for the caller's sake.
GpStatus GdipSetCompositingQuality(GpGraphics* graphics, INT quality) {
  if (!graphics || quality < 0 || quality > 4) return InvalidParameter;
  graphics->CompositingQuality = quality;
  return Ok;
}

// Only image drawing interpolates: nearest neighbour or smooth.
GpStatus GdipSetInterpolationMode(GpGraphics* graphics, INT mode) {
  if (!graphics || mode < 0 || mode > 7) return InvalidParameter;
  graphics->Interpolation = mode;
  return Ok;
}

GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, INT hint) {
  if (!graphics || hint < TextRenderingHintSystemDefault || hint > TextRenderingHintClearTypeGridFit)
    return InvalidParameter;
  graphics->TextHint = hint;
  return Ok;
}

GpStatus GdipCreateMatrix(GpMatrix** matrix) {
  if (!matrix) return InvalidParameter;
  return Guarded([&] {
    *matrix = new GpMatrix;
    return Ok;
  });
}

GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix) {
  if (!matrix || !AllFinite({m11, m12, m21, m22, dx, dy})) return InvalidParameter;
  return Guarded([&] {
    *matrix = new GpMatrix{QTransform(m11, m12, m21, m22, dx, dy)};
    return Ok;
  });
}

GpStatus GdipDeleteMatrix(GpMatrix* matrix) {
  if (!matrix) return InvalidParameter;
  delete matrix;
  return Ok;
}

GpStatus GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  if (!graphics || !matrix || !matrix->Transform.isInvertible()) return InvalidParameter;
  graphics->World = matrix->Transform;
  return Ok;
}

GpStatus GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
  if (!graphics || !matrix) return InvalidParameter;
  matrix->Transform = graphics->World;
  return Ok;
}

GpStatus GdipResetWorldTransform(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  graphics->World = QTransform();
  return Ok;
}

GpStatus GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, INT order) {
  if (!AllFinite({angle})) return InvalidParameter;
  return Transformed(graphics, QTransform().rotate(angle), order);
}

GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, INT order) {
  if (!AllFinite({dx, dy})) return InvalidParameter;
  return Transformed(graphics, QTransform::fromTranslate(dx, dy), order);
}

GpStatus GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, INT order) {
  if (!AllFinite({sx, sy}) || sx == 0 || sy == 0) return InvalidParameter;
  return Transformed(graphics, QTransform::fromScale(sx, sy), order);
}

GpStatus GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, INT combineMode) {
  if (!graphics || !AllFinite({x, y, width, height}) || combineMode < CombineModeReplace ||
      combineMode > CombineModeComplement)
    return InvalidParameter;
  return Guarded([&] {
    QPainterPath area;
    area.addRect(QRectF(x, y, width, height).normalized());
    graphics->Clip = Combined(graphics->Clip, AreaTransform(*graphics).map(area), combineMode);
    return Ok;
  });
}

GpStatus GdipResetClip(GpGraphics* graphics) {
  if (!graphics) return InvalidParameter;
  graphics->Clip.reset();
  return Ok;
}

}  // extern "C"

}  // namespace rastova::gdi
