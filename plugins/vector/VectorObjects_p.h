#pragma once
// The engine's objects behind the opaque handles of the flat interface, and
// the helpers every part of the module shares. Not part of any interface.

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include "platform/gdi/GdiPlusFlat.h"

class QPainter;

namespace rastova::gdi {

struct GpGraphics {
  HDC Dc = nullptr;
  // The context's own mapping, taken when the object was made: logical
  // coordinates to device pixels, integers at pixel centres.
  QTransform Device;
  QTransform World;
  INT Smoothing = SmoothingModeDefault;
  INT Compositing = CompositingModeSourceOver;
  INT CompositingQuality = 0;
  INT Interpolation = 0;
  INT TextHint = TextRenderingHintSystemDefault;
  // In device pixels; none means "everything".
  std::optional<QPainterPath> Clip;
};

struct GpPen {
  ARGB Color = 0xFF000000;
  REAL Width = 1;
  INT DashStyle = DashStyleSolid;
  std::vector<REAL> DashArray;
  INT LineJoin = LineJoinMiter;
  INT StartCap = LineCapFlat;
  INT EndCap = LineCapFlat;
};

enum class TBrushKind { Solid, Hatch, Linear };

struct GpBrush {
  TBrushKind Kind = TBrushKind::Solid;
  ARGB Color = 0;      // solid colour, hatch foreground, gradient start
  ARGB BackColor = 0;  // hatch background, gradient end
  INT Hatch = HatchStyleHorizontal;
  GpPointF From{};
  GpPointF To{};
  INT Wrap = WrapModeTile;
};

struct GpPath {
  QPainterPath Path;
  bool FigureOpen = false;
};

struct GpMatrix {
  QTransform Transform;
};

struct GpFontFamily {
  QString Name;
};

struct GpFont {
  QFont Font;
};

struct GpStringFormat {
  INT Align = StringAlignmentNear;
  bool Typographic = false;
};

// Whether the engine has been started (GdiplusStartup without a matching
// GdiplusShutdown); object makers refuse to work before.
bool EngineStarted();

bool AllFinite(std::initializer_list<REAL> values);

// Runs the body of an exported function: no exception may cross the C
// boundary, so running out of memory becomes a status.
GpStatus Guarded(const std::function<GpStatus()>& body) noexcept;

QColor QtColor(ARGB argb);
QBrush QtBrush(const GpBrush& brush);
// The pen as Qt strokes it: dashes as the engine defines them, and flat
// ends where Qt cannot draw the pen's caps (StrokeWith lays those on).
QPen QtPen(const GpPen& pen);
// Strokes `shape`, each end of an open figure with its own cap.
void StrokeWith(QPainter& painter, const QPainterPath& shape, const GpPen& pen);
// The area StrokeWith covers.
QPainterPath StrokeArea(const GpPen& pen, const QPainterPath& shape);
// Fills a shape with a brush: hatch brushes lay their back colour first.
void FillWith(QPainter& painter, const QPainterPath& shape, const GpBrush& brush);

// Logical coordinates to device pixels for areas: [x, x + w) covers the
// pixels x to x + w - 1 exactly, in either row order.
QTransform AreaTransform(const GpGraphics& graphics);

// What is painted: areas (fills, images, text) or strokes, which aliased
// drawing places differently.
enum class TPaintKind { Area, Stroke };

// Paints on the graphics object's surface with its transform, clip,
// smoothing and compositing.
void PaintOn(const GpGraphics& graphics, const std::function<void(QPainter&)>& draw,
             TPaintKind kind = TPaintKind::Area);

}  // namespace rastova::gdi
