// Text of TKXCanvas: through the engine in the platform canvas's font, or
// through the platform canvas itself.

#include <cmath>

#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

// The engine objects one piece of text needs, freed together: the font of
// the canvas's context, a format and a brush in the font's colour. Empty (not
// Ready) when the module lacks a function or refuses the font.
class TEngineText {
public:
  // All functions, those for freeing included, are tested before anything is made, so a non-null
  // member means its delete function exists and the destructor needs no further test.
  TEngineText(gdi::TDeviceContext* dc, const gdi::TFont& font, TKXTextAlignment alignment) : f_(GdiPlusFunctions()) {
    if (!f_.GdipCreateFontFromDC || !f_.GdipDeleteFont || !f_.GdipCreateStringFormat ||
        !f_.GdipSetStringFormatAlign || !f_.GdipDeleteStringFormat || !f_.GdipCreateSolidFill ||
        !f_.GdipDeleteBrush || !f_.GdipDrawString || !f_.GdipMeasureString)
      return;
    // The font comes from what dc has selected, not from the font argument, which supplies only
    // the colour. GDI+ accepts only TrueType fonts here; for another, font_ stays null and the
    // caller turns to the platform canvas.
    f_.GdipCreateFontFromDC(dc, &font_);
    f_.GdipCreateStringFormat(0, 0, &format_);
    // The alignment goes through as a number, so TKXTextAlignment has to keep the engine's order:
    // 0 near, 1 centre, 2 far.
    if (format_) f_.GdipSetStringFormatAlign(format_, gdi::INT{alignment});
    // Opacity 255 makes the text opaque, except in clNone, which ArgbOf turns transparent.
    f_.GdipCreateSolidFill(ArgbOf(font.Color(), 255), &brush_);
  }
  ~TEngineText() {
    if (brush_) f_.GdipDeleteBrush(brush_);
    if (format_) f_.GdipDeleteStringFormat(format_);
    if (font_) f_.GdipDeleteFont(font_);
  }
  TEngineText(const TEngineText&) = delete;
  TEngineText& operator=(const TEngineText&) = delete;

  bool Ready() const { return font_ && format_ && brush_; }

  void Draw(gdi::GpGraphics* graphics, const std::string& text, const gdi::GpRectF& layout) const {
    f_.GdipDrawString(graphics, text.c_str(), static_cast<gdi::INT>(text.size()), font_, &layout, format_, brush_);
  }

  gdi::GpRectF Measure(gdi::GpGraphics* graphics, const std::string& text) const {
    // A layout of zero size sets no limit, so the text is measured without wrapping, as TextOut
    // draws it.
    const gdi::GpRectF layout{0, 0, 0, 0};
    gdi::GpRectF box{0, 0, 0, 0};
    f_.GdipMeasureString(graphics, text.c_str(), static_cast<gdi::INT>(text.size()), font_, &layout, format_, &box,
                         nullptr, nullptr);
    return box;
  }

private:
  // A reference, so the caller has to hold its use of the engine as long as this object lives.
  const TGdiPlusFunctions& f_;
  gdi::GpFont* font_ = nullptr;
  gdi::GpStringFormat* format_ = nullptr;
  gdi::GpBrush* brush_ = nullptr;
};

}  // namespace

void TKXCanvas::TextOut(std::int32_t x, std::int32_t y, const std::string& text) {
  if (usesEngine_) {
    const TEngineText engine(Handle(), Font(), kxtaLeft);
    if (engine.Ready())
      return engine.Draw(graphics_.get(), text, gdi::GpRectF{static_cast<gdi::REAL>(x), static_cast<gdi::REAL>(y), 0, 0});
  }
  OnPlatform([&](gdi::TCanvas& platform) { platform.TextOut(x, y, text); });
}

std::int32_t TKXCanvas::TextWidth(const std::string& text) {
  if (usesEngine_) {
    const TEngineText engine(Handle(), Font(), kxtaLeft);
    // Rounded up so that the whole-pixel result does not fall short of the measured width: 20.2
    // gives 21.
    if (engine.Ready()) return static_cast<std::int32_t>(std::ceil(engine.Measure(graphics_.get(), text).Width));
  }
  return platformCanvas_->TextWidth(text);
}

std::int32_t TKXCanvas::TextHeight(const std::string& text) {
  if (usesEngine_) {
    const TEngineText engine(Handle(), Font(), kxtaLeft);
    if (engine.Ready()) return static_cast<std::int32_t>(std::ceil(engine.Measure(graphics_.get(), text).Height));
  }
  return platformCanvas_->TextHeight(text);
}

void TKXCanvas::TextRect(const gdi::TRect& rect, const std::string& text, TKXTextAlignment alignment) {
  if (usesEngine_) {
    const TEngineText engine(Handle(), Font(), alignment);
    if (engine.Ready())
      return engine.Draw(graphics_.get(), text,
                         gdi::GpRectF{static_cast<gdi::REAL>(rect.Left), static_cast<gdi::REAL>(rect.Top),
                                      static_cast<gdi::REAL>(rect.Width()), static_cast<gdi::REAL>(rect.Height())});
  }
  // Measured on the platform canvas because that is the one drawing the text on this route.
  const std::int32_t width = platformCanvas_->TextWidth(text);
  std::int32_t x = rect.Left;
  // In a rectangle from 10 to 110, text 40 wide starts at 40 when centred and at 70 when
  // right-aligned; centred text 140 wide starts at -10 and overhangs both sides equally.
  if (alignment == kxtaCenter) x += (rect.Width() - width) / 2;
  if (alignment == kxtaRight) x = rect.Right - width;
  OnPlatform([&](gdi::TCanvas& platform) { platform.TextOut(x, rect.Top, text); });
}

}  // namespace rastova
