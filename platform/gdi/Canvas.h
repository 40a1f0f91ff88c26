#pragma once
// The canvas of a platform bitmap: pen, brush, font, a device context and the
// platform's drawing calls.
//
// Every call takes logical coordinates, which the device context maps to
// pixels (see DeviceContext.h). Shapes follow the platform's rules:
// rectangles and ellipses cover [x1, x2) x [y1, y2), filled with the brush
// and outlined with the pen inside that box; lines are drawn without
// anti-aliasing. Drawing on an 8-bit bitmap whose colour table is not the
// gray ramp maps each drawn colour to the nearest table entry.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/Colors.h"
#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/GdiTypes.h"

class QPainter;

namespace rastova::gdi {

class TBitmap;

enum TPenStyle : std::uint8_t {
  psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame
};
enum TBrushStyle : std::uint8_t {
  bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross
};

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
// What Pixel() reads outside the bitmap.
inline constexpr TColor clInvalid = 0xFFFFFFFF;

class TPen {
public:
  TColor Color() const { return color_; }
  void SetColor(TColor color) { color_ = color; }
  std::int32_t Width() const { return width_; }
  void SetWidth(std::int32_t width) { width_ = std::max(width, 1); }
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle style) { style_ = style; }

private:
  TColor color_ = clBlack;
  std::int32_t width_ = 1;
  TPenStyle style_ = psSolid;
};

class TBrush {
public:
  TColor Color() const { return color_; }
  void SetColor(TColor color) { color_ = color; }
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle style) { style_ = style; }

private:
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
};

class TFont {
public:
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::int32_t Size() const { return size_; }  // points
  void SetSize(std::int32_t size) { size_ = std::max(size, 1); }
  TColor Color() const { return color_; }
  void SetColor(TColor color) { color_ = color; }

private:
  std::string name_ = "Sans Serif";
  std::int32_t size_ = 8;
  TColor color_ = clBlack;
};

class TCanvas final : public TPaintSurface {
public:
  // The canvas of `bitmap`, which owns it.
  explicit TCanvas(TBitmap& bitmap);
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TDeviceContext& Handle() { return dc_; }
  TBitmap& Bitmap() { return bitmap_; }
  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }
  TFont& Font() { return font_; }

  TPoint PenPos() const { return penPos_; }
  void MoveTo(std::int32_t x, std::int32_t y) { penPos_ = {x, y}; }
  void LineTo(std::int32_t x, std::int32_t y);
  void Polyline(const std::vector<TPoint>& points);
  void Polygon(const std::vector<TPoint>& points);
  void Rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void FillRect(const TRect& r);  // brush only, no outline
  void Ellipse(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

  // clInvalid outside the bitmap.
  TColor Pixel(std::int32_t x, std::int32_t y);
  void SetPixel(std::int32_t x, std::int32_t y, TColor color);

  void TextOut(std::int32_t x, std::int32_t y, const std::string& text);
  std::int32_t TextWidth(const std::string& text) const;
  std::int32_t TextHeight(const std::string& text) const;

  // Copies pixels as they are (no blending).
  void Draw(std::int32_t x, std::int32_t y, const TBitmap& source);
  void StretchDraw(const TRect& dest, const TBitmap& source);
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);

  // Runs `draw` with a painter on the bitmap's pixels whose transform maps
  // logical coordinates as `transform` says; for drawing code of other layers.
  void Paint(const QTransform& transform, const std::function<void(QPainter&)>& draw) override;

private:
  void PaintPen(const std::function<void(QPainter&)>& draw);
  void PaintFill(const std::function<void(QPainter&)>& draw);

  TBitmap& bitmap_;
  TDeviceContext dc_;
  TPen pen_;
  TBrush brush_;
  TFont font_;
  TPoint penPos_;
};

}  // namespace rastova::gdi
