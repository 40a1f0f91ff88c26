// Fonts, string formats and text of the vector engine.

#include <QFontMetricsF>
#include <QPainter>

#include "platform/gdi/Canvas.h"
#include "plugins/vector/VectorObjects_p.h"

namespace rastova::gdi {
namespace {

// A negative length means the string ends at its zero byte. Otherwise the length counts UTF-8
// bytes, not characters: a two-byte letter needs 2.
QString TextOf(const char* string, INT length) {
  return length < 0 ? QString::fromUtf8(string) : QString::fromUtf8(string, length);
}

// Point size of an em size given in `unit`; images paint at 96 dots per inch.
qreal PointSize(REAL emSize, INT unit) {
  // 16 pixels become 12 points; 1 inch, 300 document units and 25.4 millimetres each become 72.
  switch (unit) {
    case UnitPoint: return emSize;
    case 4: return emSize * 72.0;           // inch
    case 5: return emSize * 72.0 / 300.0;   // document, 1/300 inch
    case 6: return emSize * 72.0 / 25.4;    // millimetre
    default: return emSize * 72.0 / 96.0;   // world and pixel
  }
}

// The style is a set of bits, so bold and italic combine. Qt accepts only sizes above zero.
QFont FontOf(const QString& family, REAL emSize, INT style, INT unit) {
  QFont font(family);
  font.setPointSizeF(PointSize(emSize, unit));
  font.setBold((style & FontStyleBold) != 0);
  font.setItalic((style & FontStyleItalic) != 0);
  font.setUnderline((style & FontStyleUnderline) != 0);
  font.setStrikeOut((style & FontStyleStrikeout) != 0);
  return font;
}

// A missing format aligns as near. The result must stay a single flag, because GdipAddPathString
// compares it directly.
int AlignmentFlags(const GpStringFormat* format) {
  const INT align = format ? format->Align : StringAlignmentNear;
  if (align == StringAlignmentCenter) return Qt::AlignHCenter;
  return align == StringAlignmentFar ? Qt::AlignRight : Qt::AlignLeft;
}

// A layout rectangle without extent only places the text at its corner.
bool PlacesOnly(const GpRectF& rect) { return rect.Width <= 0 && rect.Height <= 0; }

// A rectangle that only places gets the size of the text on one line. One with an extent in just
// one direction, such as 100 by 0, is kept as given.
QRectF LayoutBox(const GpRectF& rect, const QFontMetricsF& metrics, const QString& text) {
  if (PlacesOnly(rect)) return QRectF(rect.X, rect.Y, metrics.horizontalAdvance(text), metrics.height());
  return QRectF(rect.X, rect.Y, rect.Width, rect.Height);
}

bool ValidRect(const GpRectF* rect) {
  return rect && AllFinite({rect->X, rect->Y, rect->Width, rect->Height});
}

}  // namespace

extern "C" {

// The name is stored without a lookup, so an unknown family is no error here; Qt picks a
// substitute when the font is used.
GpStatus GdipCreateFontFamilyFromName(const char* name, GpFontCollection* /*collection*/, GpFontFamily** family) {
  if (!family) return InvalidParameter;
  *family = nullptr;
  if (!name || !*name) return InvalidParameter;
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    *family = new GpFontFamily{QString::fromUtf8(name)};
    return Ok;
  });
}

GpStatus GdipDeleteFontFamily(GpFontFamily* family) {
  if (!family) return InvalidParameter;
  delete family;
  return Ok;
}

GpStatus GdipGetGenericFontFamilySansSerif(GpFontFamily** family) {
  return GdipCreateFontFamilyFromName("Sans Serif", nullptr, family);
}

// The font takes over the family's name, so the family may be deleted afterwards.
GpStatus GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, INT unit, GpFont** font) {
  if (!font) return InvalidParameter;
  *font = nullptr;
  // NaN would slip past `emSize <= 0`, hence the finiteness check before it.
  if (!family || !AllFinite({emSize}) || emSize <= 0 || unit == UnitDisplay || unit < UnitWorld || unit > 6)
    return InvalidParameter;
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    *font = new GpFont{FontOf(family->Name, emSize, style, unit)};
    return Ok;
  });
}

GpStatus GdipCreateFontFromDC(HDC hdc, GpFont** font) {
  if (!font) return InvalidParameter;
  *font = nullptr;
  if (!hdc) return InvalidParameter;
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    // A context without a canvas draws in the platform's default font.
    const TFont standard;
    // `standard` is declared outside this choice so that the reference stays valid. The size is
    // taken as points, which PointSize leaves unchanged.
    const TFont& selected = hdc->Font() ? *hdc->Font() : standard;
    *font = new GpFont{FontOf(QString::fromStdString(selected.Name()), static_cast<REAL>(selected.Size()),
                              FontStyleRegular, UnitPoint)};
    return Ok;
  });
}

GpStatus GdipDeleteFont(GpFont* font) {
  if (!font) return InvalidParameter;
  delete font;
  return Ok;
}

GpStatus GdipCreateStringFormat(INT /*formatAttributes*/, std::uint16_t /*language*/, GpStringFormat** format) {
  if (!format) return InvalidParameter;
  *format = nullptr;
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    *format = new GpStringFormat;
    return Ok;
  });
}

GpStatus GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
  const GpStatus status = GdipCreateStringFormat(0, 0, format);
  // After a failure there may be no object to mark, so the flag waits for Ok. Each success makes a
  // new object, which the caller deletes.
  if (status == Ok) (*format)->Typographic = true;
  return status;
}

GpStatus GdipSetStringFormatAlign(GpStringFormat* format, INT align) {
  if (!format || align < StringAlignmentNear || align > StringAlignmentFar) return InvalidParameter;
  format->Align = align;
  return Ok;
}

GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
  if (!format) return InvalidParameter;
  delete format;
  return Ok;
}

GpStatus GdipDrawString(GpGraphics* graphics, const char* string, INT length, const GpFont* font,
                        const GpRectF* layoutRect, const GpStringFormat* format, const GpBrush* brush) {
  if (!graphics || !string || !font || !brush || !ValidRect(layoutRect)) return InvalidParameter;
  return Guarded([&] {
    const QString text = TextOf(string, length);
    const QRectF box = LayoutBox(*layoutRect, QFontMetricsF(font->Font), text);
    PaintOn(*graphics, [&](QPainter& painter) {
      painter.setFont(font->Font);
      // Qt draws text with the pen, not the brush; wrapping the brush in a pen lets a gradient run
      // through the letters.
      painter.setPen(QPen(QtBrush(*brush), 0));
      painter.drawText(box, AlignmentFlags(format) | Qt::AlignTop | Qt::TextWordWrap, text);
    });
    return Ok;
  });
}

GpStatus GdipMeasureString(GpGraphics* graphics, const char* string, INT length, const GpFont* font,
                           const GpRectF* layoutRect, const GpStringFormat* format, GpRectF* boundingBox,
                           INT* codepointsFitted, INT* linesFilled) {
  if (!graphics || !string || !font || !ValidRect(layoutRect) || !boundingBox) return InvalidParameter;
  return Guarded([&] {
    const QString text = TextOf(string, length);
    const QFontMetricsF metrics(font->Font);
    QRectF box = LayoutBox(*layoutRect, metrics, text);
    // Uses the same flags as GdipDrawString, so that the measure matches the drawing; the two must
    // change together. A placing rectangle already holds the single-line size.
    if (!PlacesOnly(*layoutRect))
      box = metrics.boundingRect(box, AlignmentFlags(format) | Qt::AlignTop | Qt::TextWordWrap, text);
    *boundingBox = GpRectF{static_cast<REAL>(box.x()), static_cast<REAL>(box.y()), static_cast<REAL>(box.width()),
                           static_cast<REAL>(box.height())};
    if (codepointsFitted) *codepointsFitted = static_cast<INT>(text.toUcs4().size());
    // Rounding absorbs the leading missing after the last line: a height of 44 at a spacing of 15
    // gives 2.93, hence 3 lines. The floor of 1 covers text without height.
    if (linesFilled) *linesFilled = static_cast<INT>(std::max<qreal>(1, std::round(box.height() / metrics.lineSpacing())));
    return Ok;
  });
}

GpStatus GdipAddPathString(GpPath* path, const char* string, INT length, const GpFontFamily* family, INT style,
                           REAL emSize, const GpRectF* layoutRect, const GpStringFormat* format) {
  if (!path || !string || !family || !AllFinite({emSize}) || emSize <= 0 || !ValidRect(layoutRect))
    return InvalidParameter;
  return Guarded([&] {
    const QString text = TextOf(string, length);
    const QFont font = FontOf(family->Name, emSize, style, UnitPixel);
    const QFontMetricsF metrics(font);
    const QRectF box = LayoutBox(*layoutRect, metrics, text);
    qreal x = box.x();
    const qreal width = metrics.horizontalAdvance(text);
    // addText neither aligns nor wraps, so the shift is made by hand: a text 40 wide in a box at x
    // 10 with width 100 starts at 40 when centred and at 70 when right-aligned. A placing
    // rectangle is as wide as the text and gives no shift.
    if (AlignmentFlags(format) == Qt::AlignHCenter) x += (box.width() - width) / 2;
    if (AlignmentFlags(format) == Qt::AlignRight) x += box.width() - width;
    // addText wants the baseline, while the box gives the top: with y 10 and an ascent of 12 the
    // text sits on 22.
    path->Path.addText(QPointF(x, box.y() + metrics.ascent()), font, text);
    // The letters are figures of their own; the next element must not be tied to the last one by a
    // line.
    path->FigureOpen = false;
    return Ok;
  });
}

}  // extern "C"

}  // namespace rastova::gdi
