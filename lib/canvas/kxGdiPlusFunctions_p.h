/*
 * Gives the canvas code its way into GDI+: a table of typed entry points, a checked call through
 * them, a colour conversion and the numbers carried by failures. A caller fetches the table with
 * GdiPlusFunctions and either tests an entry itself, as the deleters do, or passes it to
 * EngineCall, which turns a missing entry into an exception. A bad status raises nothing there, so
 * pens and brushes look at the pointer they got back and raise their own error number when it is
 * null.
 */
#pragma once
// The engine's function table: one entry per function of the flat interface,
// null while the engine is not loaded or when the module lacks the name. Not
// part of the library's interface; the canvas and the tests read it.

#include "lib/canvas/kxGdiPlus.h"
#include "lib/core/kxException.h"
#include "platform/gdi/GdiPlusFlat.h"

namespace rastova {

// Each entry takes its type from the declaration in the flat header through decltype, so a changed
// signature there shows up as a compile error at the calls instead of a mismatched call at run
// time. The operand of decltype is not evaluated, so naming a function here neither calls it nor
// makes the program link to it. Entries have to keep the null default, since callers take null as
// the sign to fall back or raise.
struct TGdiPlusFunctions {
  // GDI+ expects this call to succeed before the other entries are used.
  decltype(&gdi::GdiplusStartup) GdiplusStartup = nullptr;
  // Engine objects have to be deleted before this call, because GDI+ does not allow them to be
  // used or freed after shutdown.
  decltype(&gdi::GdiplusShutdown) GdiplusShutdown = nullptr;
  decltype(&gdi::GdipCreateFromHDC) GdipCreateFromHDC = nullptr;
  decltype(&gdi::GdipCreateFromHDC2) GdipCreateFromHDC2 = nullptr;
  decltype(&gdi::GdipDeleteGraphics) GdipDeleteGraphics = nullptr;
  // Until the context obtained here goes back through GdipReleaseDC, the graphics object is busy
  // and refuses other calls, so the two have to be paired.
  decltype(&gdi::GdipGetDC) GdipGetDC = nullptr;
  decltype(&gdi::GdipReleaseDC) GdipReleaseDC = nullptr;
  decltype(&gdi::GdipFlush) GdipFlush = nullptr;
  decltype(&gdi::GdipSetSmoothingMode) GdipSetSmoothingMode = nullptr;
  decltype(&gdi::GdipSetCompositingMode) GdipSetCompositingMode = nullptr;
  decltype(&gdi::GdipSetCompositingQuality) GdipSetCompositingQuality = nullptr;
  decltype(&gdi::GdipSetInterpolationMode) GdipSetInterpolationMode = nullptr;
  decltype(&gdi::GdipSetTextRenderingHint) GdipSetTextRenderingHint = nullptr;
  decltype(&gdi::GdipCreatePen1) GdipCreatePen1 = nullptr;
  decltype(&gdi::GdipDeletePen) GdipDeletePen = nullptr;
  decltype(&gdi::GdipSetPenWidth) GdipSetPenWidth = nullptr;
  decltype(&gdi::GdipSetPenColor) GdipSetPenColor = nullptr;
  decltype(&gdi::GdipSetPenDashStyle) GdipSetPenDashStyle = nullptr;
  // Dash and gap lengths count in pen widths, not pixels: the array {5, 5} on a pen 2 wide gives
  // dashes of 10 and gaps of 10.
  decltype(&gdi::GdipSetPenDashArray) GdipSetPenDashArray = nullptr;
  decltype(&gdi::GdipSetPenLineJoin) GdipSetPenLineJoin = nullptr;
  decltype(&gdi::GdipSetPenStartCap) GdipSetPenStartCap = nullptr;
  decltype(&gdi::GdipSetPenEndCap) GdipSetPenEndCap = nullptr;
  decltype(&gdi::GdipCreateSolidFill) GdipCreateSolidFill = nullptr;
  decltype(&gdi::GdipCreateHatchBrush) GdipCreateHatchBrush = nullptr;
  decltype(&gdi::GdipCreateLineBrush) GdipCreateLineBrush = nullptr;
  decltype(&gdi::GdipDeleteBrush) GdipDeleteBrush = nullptr;
  decltype(&gdi::GdipDrawLine) GdipDrawLine = nullptr;
  decltype(&gdi::GdipDrawLines) GdipDrawLines = nullptr;
  decltype(&gdi::GdipDrawLinesI) GdipDrawLinesI = nullptr;
  decltype(&gdi::GdipDrawRectangle) GdipDrawRectangle = nullptr;
  decltype(&gdi::GdipFillRectangle) GdipFillRectangle = nullptr;
  decltype(&gdi::GdipDrawEllipse) GdipDrawEllipse = nullptr;
  decltype(&gdi::GdipFillEllipse) GdipFillEllipse = nullptr;
  decltype(&gdi::GdipDrawArc) GdipDrawArc = nullptr;
  decltype(&gdi::GdipDrawPie) GdipDrawPie = nullptr;
  decltype(&gdi::GdipFillPie) GdipFillPie = nullptr;
  decltype(&gdi::GdipDrawPolygon) GdipDrawPolygon = nullptr;
  decltype(&gdi::GdipDrawPolygonI) GdipDrawPolygonI = nullptr;
  decltype(&gdi::GdipFillPolygon) GdipFillPolygon = nullptr;
  decltype(&gdi::GdipFillPolygonI) GdipFillPolygonI = nullptr;
  decltype(&gdi::GdipDrawCurveI) GdipDrawCurveI = nullptr;
  decltype(&gdi::GdipCreatePath) GdipCreatePath = nullptr;
  decltype(&gdi::GdipDeletePath) GdipDeletePath = nullptr;
  decltype(&gdi::GdipResetPath) GdipResetPath = nullptr;
  decltype(&gdi::GdipStartPathFigure) GdipStartPathFigure = nullptr;
  decltype(&gdi::GdipClosePathFigure) GdipClosePathFigure = nullptr;
  decltype(&gdi::GdipAddPathLine) GdipAddPathLine = nullptr;
  decltype(&gdi::GdipAddPathArc) GdipAddPathArc = nullptr;
  decltype(&gdi::GdipAddPathBezier) GdipAddPathBezier = nullptr;
  decltype(&gdi::GdipAddPathString) GdipAddPathString = nullptr;
  decltype(&gdi::GdipDrawPath) GdipDrawPath = nullptr;
  decltype(&gdi::GdipFillPath) GdipFillPath = nullptr;
  decltype(&gdi::GdipGetPathWorldBounds) GdipGetPathWorldBounds = nullptr;
  decltype(&gdi::GdipCreateMatrix) GdipCreateMatrix = nullptr;
  decltype(&gdi::GdipCreateMatrix2) GdipCreateMatrix2 = nullptr;
  decltype(&gdi::GdipDeleteMatrix) GdipDeleteMatrix = nullptr;
  decltype(&gdi::GdipSetWorldTransform) GdipSetWorldTransform = nullptr;
  decltype(&gdi::GdipGetWorldTransform) GdipGetWorldTransform = nullptr;
  decltype(&gdi::GdipResetWorldTransform) GdipResetWorldTransform = nullptr;
  decltype(&gdi::GdipRotateWorldTransform) GdipRotateWorldTransform = nullptr;
  decltype(&gdi::GdipTranslateWorldTransform) GdipTranslateWorldTransform = nullptr;
  decltype(&gdi::GdipScaleWorldTransform) GdipScaleWorldTransform = nullptr;
  decltype(&gdi::GdipSetClipRect) GdipSetClipRect = nullptr;
  decltype(&gdi::GdipResetClip) GdipResetClip = nullptr;
  decltype(&gdi::GdipCreateFontFromDC) GdipCreateFontFromDC = nullptr;
  decltype(&gdi::GdipCreateFontFamilyFromName) GdipCreateFontFamilyFromName = nullptr;
  decltype(&gdi::GdipDeleteFontFamily) GdipDeleteFontFamily = nullptr;
  decltype(&gdi::GdipGetGenericFontFamilySansSerif) GdipGetGenericFontFamilySansSerif = nullptr;
  decltype(&gdi::GdipCreateFont) GdipCreateFont = nullptr;
  decltype(&gdi::GdipDeleteFont) GdipDeleteFont = nullptr;
  decltype(&gdi::GdipCreateStringFormat) GdipCreateStringFormat = nullptr;
  decltype(&gdi::GdipStringFormatGetGenericTypographic) GdipStringFormatGetGenericTypographic = nullptr;
  decltype(&gdi::GdipSetStringFormatAlign) GdipSetStringFormatAlign = nullptr;
  decltype(&gdi::GdipDeleteStringFormat) GdipDeleteStringFormat = nullptr;
  decltype(&gdi::GdipDrawString) GdipDrawString = nullptr;
  decltype(&gdi::GdipMeasureString) GdipMeasureString = nullptr;
  decltype(&gdi::GdipCreateBitmapFromHBITMAP) GdipCreateBitmapFromHBITMAP = nullptr;
  decltype(&gdi::GdipCreateBitmapFromFile) GdipCreateBitmapFromFile = nullptr;
  decltype(&gdi::GdipCreateBitmapFromStream) GdipCreateBitmapFromStream = nullptr;
  decltype(&gdi::GdipCreateHalftonePalette) GdipCreateHalftonePalette = nullptr;
  // Bitmaps and metafiles are both images to the engine, so this one entry frees either kind.
  decltype(&gdi::GdipDisposeImage) GdipDisposeImage = nullptr;
  decltype(&gdi::GdipGetImageWidth) GdipGetImageWidth = nullptr;
  decltype(&gdi::GdipGetImageHeight) GdipGetImageHeight = nullptr;
  decltype(&gdi::GdipGetImagePixelFormat) GdipGetImagePixelFormat = nullptr;
  decltype(&gdi::GdipDrawImage) GdipDrawImage = nullptr;
  decltype(&gdi::GdipDrawImageRect) GdipDrawImageRect = nullptr;
  decltype(&gdi::GdipDrawImageRectRect) GdipDrawImageRectRect = nullptr;
  decltype(&gdi::GdipCreateMetafileFromFile) GdipCreateMetafileFromFile = nullptr;
  decltype(&gdi::GdipCreateMetafileFromStream) GdipCreateMetafileFromStream = nullptr;
  decltype(&gdi::GdipGetMetafileHeaderFromMetafile) GdipGetMetafileHeaderFromMetafile = nullptr;
};

// The table of the loaded engine. Users read it without the lock while they
// hold a use (TGdiPlusUse).
const TGdiPlusFunctions& GdiPlusFunctions();

// Calls an engine function for an object of the engine; when the module
// lacks the function, raises "Error creating GDI+ object (#errorNumber)".
// The engine's status is the result; callers check it only where it matters.
template <class TFunction, class... TArgs>
gdi::GpStatus EngineCall(TFunction function, std::int32_t errorNumber, TArgs... args) {
  // Tested first because a null entry cannot be called. 11 selects the message and errorNumber
  // fills it, so a missing pen function reads "Error creating GDI+ object (#21002)".
  if (!function) throw EKXException(11, errorNumber);
  // Arguments are taken by value, so results come back only through pointers, such as the &made of
  // the creating calls, and an array such as kDash arrives as a pointer to its first element.
  return function(args...);
}

// The engine's ARGB for a platform colour: clNone becomes transparent white.
std::uint32_t ArgbOf(TColor color, std::uint8_t opacity);

// Error numbers of "Error creating GDI+ object (#%d)".
inline constexpr std::int32_t kGraphicsError = 21001;
// Raised for setter calls as well as creation, so the number tells which kind of object failed,
// not which call.
inline constexpr std::int32_t kPenError = 21002;
// The three brush numbers follow the branch TKXBrush::Rebuild took: gradient first, then solid,
// then hatch.
inline constexpr std::int32_t kGradientBrushError = 21003;
inline constexpr std::int32_t kSolidBrushError = 21004;
inline constexpr std::int32_t kHatchBrushError = 21005;

}  // namespace rastova
