// TKXPen and TKXBrush: the canvas's drawing tools, mirrored on the platform
// canvas and, when the canvas uses the engine, kept as engine objects.

#include <cmath>
#include <limits>

#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

constexpr std::uint8_t kClearPen = gdi::psClear;
constexpr std::uint8_t kLastPenStyle = gdi::psInsideFrame;
constexpr std::uint8_t kClearBrush = gdi::bsClear;
constexpr std::uint8_t kLastBrushStyle = gdi::bsDiagCross;
// A platform dash as the engine draws it: dash and gap of five pen widths.
constexpr gdi::REAL kDash[] = {5, 5};

// The platform pen's whole-pixel width.
std::int32_t PlatformWidth(float width) {
  // Written as a negated test so that NaN gives 0 too, along with zero and negative widths.
  if (!(width > 0)) return 0;
  // As a float the largest int32 rounds up to 2^31, so >= catches each width the cast could not
  // hold; smaller ones lose their fraction, 2.7 giving 2.
  return width >= static_cast<float>(std::numeric_limits<std::int32_t>::max())
             ? std::numeric_limits<std::int32_t>::max()
             : static_cast<std::int32_t>(width);
}

bool Visible(std::uint32_t argb) { return (argb >> 24) != 0; }

}  // namespace

std::uint32_t ArgbOf(TColor color, std::uint8_t opacity) {
  if (color == clNone) return 0x00FFFFFF;
  // The platform colour keeps red in its lowest byte and ARGB has blue there, so the two swap:
  // 0x112233 with opacity 0x80 gives 0x80332211.
  const std::uint32_t red = color & 0xFF;
  const std::uint32_t green = (color >> 8) & 0xFF;
  const std::uint32_t blue = (color >> 16) & 0xFF;
  return (std::uint32_t{opacity} << 24) | (red << 16) | (green << 8) | blue;
}

// ---------------------------------------------------------------- pen

void TKXPen::TDeleter::operator()(gdi::GpPen* pen) const {
  if (const auto remove = GdiPlusFunctions().GdipDeletePen) remove(pen);
}

// The mirror is read first, so the engine pen starts with the platform pen's colour, width and
// style; without a mirror the fields keep their defaults. Without the engine, handle_ stays null
// and the setters reach only the fields and the mirror.
TKXPen::TKXPen(gdi::TPen* mirror, bool useEngine) : mirror_(mirror) {
  if (mirror) {
    color_ = mirror->Color();
    width_ = static_cast<float>(mirror->Width());
    style_ = mirror->Style();
  }
  if (!useEngine) return;
  gdi::GpPen* made = nullptr;
  EngineCall(GdiPlusFunctions().GdipCreatePen1, kPenError, Argb(), width_, gdi::UnitPixel, &made);
  if (!made) throw EKXException(11, kPenError);
  // Owned before the calls below, so the pen is freed if one of them throws.
  handle_.reset(made);
  ApplyStyle();
  // The setters skip a value equal to the field, so the new engine pen has to agree with the
  // fields from the start.
  EngineCall(GdiPlusFunctions().GdipSetPenLineJoin, kPenError, made, gdi::INT{lineJoin_});
  EngineCall(GdiPlusFunctions().GdipSetPenStartCap, kPenError, made, gdi::INT{startCap_});
  EngineCall(GdiPlusFunctions().GdipSetPenEndCap, kPenError, made, gdi::INT{endCap_});
}

TKXPen::~TKXPen() = default;

// A clear pen is given opacity 0, while opacity_ keeps its value for the next style.
std::uint32_t TKXPen::Argb() const { return ArgbOf(color_, style_ == kClearPen ? 0 : opacity_); }

bool TKXPen::Draws() const { return width_ > 0 && style_ != kClearPen && Visible(Argb()); }

void TKXPen::ApplyColor() {
  if (handle_) EngineCall(GdiPlusFunctions().GdipSetPenColor, kPenError, handle_.get(), Argb());
}

// Needs a live handle_, as only ApplyColor tests it. The colour is sent again because entering or
// leaving the clear style changes the alpha in Argb.
void TKXPen::ApplyStyle() {
  ApplyColor();
  const auto& f = GdiPlusFunctions();
  if (style_ == gdi::psDash) {
    EngineCall(f.GdipSetPenDashStyle, kPenError, handle_.get(), gdi::INT{gdi::DashStyleCustom});
    EngineCall(f.GdipSetPenDashArray, kPenError, handle_.get(), kDash, gdi::INT{2});
  } else {
    // Clear and inside-frame pens have no dash style in the engine and go as solid; the remaining
    // style numbers pass unchanged, which relies on both sides numbering them alike.
    const bool solid = style_ == kClearPen || style_ == gdi::psInsideFrame;
    EngineCall(f.GdipSetPenDashStyle, kPenError, handle_.get(), solid ? gdi::DashStyleSolid : gdi::INT{style_});
  }
}

void TKXPen::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  ApplyColor();
  if (mirror_) mirror_->SetColor(color);
}

void TKXPen::SetOpacity(std::uint8_t opacity) {
  if (opacity == opacity_) return;
  opacity_ = opacity;
  ApplyColor();
}

void TKXPen::SetWidth(float width) {
  if (std::isnan(width) || width == width_) return;
  width_ = width;
  if (handle_) EngineCall(GdiPlusFunctions().GdipSetPenWidth, kPenError, handle_.get(), width);
  if (mirror_) mirror_->SetWidth(PlatformWidth(width));
}

void TKXPen::SetStyle(std::uint8_t style) {
  if (style > kLastPenStyle || (style == gdi::psSolid && style_ == gdi::psSolid)) return;
  style_ = style;
  if (handle_) ApplyStyle();
  if (mirror_) mirror_->SetStyle(static_cast<gdi::TPenStyle>(style));
}

void TKXPen::SetLineJoin(std::uint8_t join) {
  if (join == lineJoin_) return;
  lineJoin_ = join;
  if (handle_) EngineCall(GdiPlusFunctions().GdipSetPenLineJoin, kPenError, handle_.get(), gdi::INT{join});
}

void TKXPen::SetStartCap(std::uint8_t cap) {
  if (cap == startCap_) return;
  startCap_ = cap;
  if (handle_) EngineCall(GdiPlusFunctions().GdipSetPenStartCap, kPenError, handle_.get(), gdi::INT{cap});
}

void TKXPen::SetEndCap(std::uint8_t cap) {
  if (cap == endCap_) return;
  endCap_ = cap;
  if (handle_) EngineCall(GdiPlusFunctions().GdipSetPenEndCap, kPenError, handle_.get(), gdi::INT{cap});
}

// ---------------------------------------------------------------- brush

void TKXBrush::TDeleter::operator()(gdi::GpBrush* brush) const {
  if (const auto remove = GdiPlusFunctions().GdipDeleteBrush) remove(brush);
}

TKXBrush::TKXBrush(gdi::TBrush* mirror, bool useEngine) : mirror_(mirror), useEngine_(useEngine) {
  if (mirror) {
    color_ = mirror->Color();
    style_ = mirror->Style();
  }
  Rebuild();
}

TKXBrush::~TKXBrush() = default;

std::uint32_t TKXBrush::Argb() const { return ArgbOf(color_, style_ == kClearBrush ? 0 : opacity_); }

bool TKXBrush::Fills() const {
  if (style_ == kClearBrush) return false;
  // Uses the same gradient test as Rebuild, and the two have to change together. A hatch or
  // gradient also shows its back colour, so it fills even when the main colour is transparent.
  const bool twoColours = style_ > kClearBrush || gradientEnd_.X > 0 || gradientEnd_.Y > 0;
  return Visible(Argb()) || (twoColours && Visible(ArgbOf(backColor_, backOpacity_)));
}

void TKXBrush::Rebuild() {
  if (!useEngine_) return;
  // The old brush goes first, so a failure below leaves no engine brush rather than one that no
  // longer matches the fields.
  handle_.reset();
  const auto& f = GdiPlusFunctions();
  const std::uint32_t back = ArgbOf(backColor_, backOpacity_);
  gdi::GpBrush* made = nullptr;
  std::int32_t error = 0;
  // A gradient wins over the style, and is on when either end coordinate is above zero: an end of
  // (0, 40) counts, (0, 0) means none.
  if (gradientEnd_.X > 0 || gradientEnd_.Y > 0) {
    error = kGradientBrushError;
    const gdi::GpPointF from{static_cast<gdi::REAL>(gradientStart_.X), static_cast<gdi::REAL>(gradientStart_.Y)};
    const gdi::GpPointF to{static_cast<gdi::REAL>(gradientEnd_.X), static_cast<gdi::REAL>(gradientEnd_.Y)};
    EngineCall(f.GdipCreateLineBrush, error, &from, &to, Argb(), back, gdi::INT{gdi::WrapModeTileFlipXY}, &made);
  } else if (style_ <= kClearBrush) {
    error = kSolidBrushError;
    EngineCall(f.GdipCreateSolidFill, error, Argb(), &made);
  } else if (style_ <= kLastBrushStyle) {
    error = kHatchBrushError;
    // Hatch numbers start at 0 and the platform's hatch styles at 2, so style 3 becomes hatch 1.
    EngineCall(f.GdipCreateHatchBrush, error, gdi::INT{style_ - 2}, Argb(), back, &made);
  } else {
    return;  // no engine brush for other styles: nothing is filled
  }
  if (!made) throw EKXException(11, error);
  handle_.reset(made);
}

void TKXBrush::Mirror() {
  if (!mirror_) return;
  mirror_->SetColor(color_);
  // A style past the last platform one is not cast, and the mirror keeps its former style.
  if (style_ <= kLastBrushStyle) mirror_->SetStyle(static_cast<gdi::TBrushStyle>(style_));
}

void TKXBrush::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Rebuild();
  Mirror();
}

void TKXBrush::SetOpacity(std::uint8_t opacity) {
  if (opacity == opacity_) return;
  opacity_ = opacity;
  Rebuild();
}

void TKXBrush::SetBackColor(TColor color) {
  if (color == backColor_) return;
  backColor_ = color;
  Rebuild();
}

void TKXBrush::SetBackOpacity(std::uint8_t opacity) {
  if (opacity == backOpacity_) return;
  backOpacity_ = opacity;
  Rebuild();
}

void TKXBrush::SetStyle(std::uint8_t style) {
  if (style == style_) return;
  style_ = style;
  Rebuild();
  Mirror();
}

void TKXBrush::SetGradient(TKXPointF start, TKXPointF end) {
  if (start.X == gradientStart_.X && start.Y == gradientStart_.Y && end.X == gradientEnd_.X &&
      end.Y == gradientEnd_.Y)
    return;
  // Both points are stored before the single Rebuild, so no brush is made from one new and one old
  // point.
  gradientStart_ = start;
  gradientEnd_ = end;
  Rebuild();
}

}  // namespace rastova
