#pragma once
// The flat interface of the anti-aliased vector engine, the run-time loaded
// module plugins/vector. Functions carry the platform's published names and
// argument orders; a caller binds them by name (dlsym) and never links them.
//
// Conventions:
//   - Every function returns a status (GpStatus); results come back through
//     trailing out-parameters. A bad argument (null object, count too small,
//     NaN, negative width) gives InvalidParameter and changes nothing.
//   - Objects (graphics, pens, brushes, paths, matrices, fonts, string
//     formats) are made by a Create call and freed by the matching Delete.
//   - A graphics object draws over a device context (HDC) of this layer. It
//     takes the context's own transform and viewport origin when it is made,
//     and puts its world transform in front of them: a later change of the
//     context's viewport does not move its drawing. Integer coordinates name
//     pixel centres.
//   - Colours are ARGB: alpha << 24 | red << 16 | green << 8 | blue.
//   - Angles are degrees, clockwise on the screen (y grows downwards).
//   - Texts are UTF-8; a length of -1 means "up to the terminating zero".
//   - Images: a bitmap (pixels) or a metafile (a recorded drawing, Qt's
//     picture format) made from a platform bitmap, a file or a stream, freed
//     by GdipDisposeImage. File names are paths of regular files, opened for
//     reading and nothing else: FileNotFound when there is none,
//     AccessDenied when it cannot be read, InvalidParameter for a path that
//     is not a regular file, UnknownImageFormat for contents that are not an
//     image (or not a metafile) the engine reads.

#include <cstdint>

namespace rastova::com {
struct IStream;
}

namespace rastova::gdi {

class TBitmap;
class TDeviceContext;
using IStream = com::IStream;

using GpStatus = std::int32_t;
inline constexpr GpStatus Ok = 0;
inline constexpr GpStatus GenericError = 1;
inline constexpr GpStatus InvalidParameter = 2;
inline constexpr GpStatus OutOfMemory = 3;
inline constexpr GpStatus NotImplemented = 6;
inline constexpr GpStatus Win32Error = 7;
inline constexpr GpStatus WrongState = 8;
inline constexpr GpStatus FileNotFound = 10;
inline constexpr GpStatus AccessDenied = 12;
inline constexpr GpStatus UnknownImageFormat = 13;
inline constexpr GpStatus FontFamilyNotFound = 14;
inline constexpr GpStatus UnsupportedGdiplusVersion = 17;
inline constexpr GpStatus GdiplusNotInitialized = 18;

using HDC = TDeviceContext*;
using HBITMAP = TBitmap*;
using ARGB = std::uint32_t;
using REAL = float;
using INT = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using ULONG_PTR = std::uintptr_t;

struct GpPointF { REAL X; REAL Y; };
struct GpPoint { INT X; INT Y; };
struct GpRectF { REAL X; REAL Y; REAL Width; REAL Height; };

// Opaque objects of the engine.
struct GpGraphics;
struct GpPen;
struct GpBrush;
struct GpPath;
struct GpMatrix;
struct GpFont;
struct GpFontFamily;
struct GpFontCollection;
struct GpStringFormat;
// An image; bitmaps and metafiles are images of either kind.
struct GpImage;
using GpBitmap = GpImage;
using GpMetafile = GpImage;

// A palette handle: colours for the indices of a device-dependent bitmap.
struct GpPaletteEntries {
  UINT Count;
  ARGB Entries[256];
};
using HPALETTE = const GpPaletteEntries*;

// Pixel formats of images, by their published values.
using PixelFormat = INT;
inline constexpr PixelFormat PixelFormat1bppIndexed = 0x00030101;
inline constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;

// What the engine knows of a metafile: its kind (a recording of drawing
// calls, as an enhanced metafile is), size in bytes, resolution and bounds
// in pixels; Version and EmfPlusFlags are 0. The leading fields of the
// platform's header, in its order.
enum GpMetafileType : INT { MetafileTypeInvalid = 0, MetafileTypeEmf = 3 };
struct MetafileHeader {
  INT Type;
  UINT Size;
  UINT Version;
  UINT EmfPlusFlags;
  REAL DpiX;
  REAL DpiY;
  INT X;
  INT Y;
  INT Width;
  INT Height;
};

struct GdiplusStartupInput {
  UINT GdiplusVersion;  // must be 1
  void* DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};
struct GdiplusStartupOutput;

enum GpUnit : INT { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };
enum GpSmoothingMode : INT {
  SmoothingModeDefault = 0, SmoothingModeHighSpeed = 1, SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3, SmoothingModeAntiAlias = 4, SmoothingModeAntiAlias8x8 = 5
};
enum GpCompositingMode : INT { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };
enum GpTextRenderingHint : INT {
  TextRenderingHintSystemDefault = 0, TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2, TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4, TextRenderingHintClearTypeGridFit = 5
};
enum GpDashStyle : INT {
  DashStyleSolid = 0, DashStyleDash = 1, DashStyleDot = 2, DashStyleDashDot = 3,
  DashStyleDashDotDot = 4, DashStyleCustom = 5
};
enum GpLineJoin : INT { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };
enum GpLineCap : INT { LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2, LineCapTriangle = 3 };
enum GpHatchStyle : INT {
  HatchStyleHorizontal = 0, HatchStyleVertical = 1, HatchStyleForwardDiagonal = 2,
  HatchStyleBackwardDiagonal = 3, HatchStyleCross = 4, HatchStyleDiagonalCross = 5
};
enum GpWrapMode : INT { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3, WrapModeClamp = 4 };
enum GpFillMode : INT { FillModeAlternate = 0, FillModeWinding = 1 };
enum GpMatrixOrder : INT { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum GpCombineMode : INT {
  CombineModeReplace = 0, CombineModeIntersect = 1, CombineModeUnion = 2, CombineModeXor = 3,
  CombineModeExclude = 4, CombineModeComplement = 5
};
enum GpFontStyle : INT { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleUnderline = 4, FontStyleStrikeout = 8 };
enum GpInterpolationMode : INT { InterpolationModeNearestNeighbor = 5 };
enum GpStringAlignment : INT { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };

extern "C" {

// Start and stop.
GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Graphics objects. GdipCreateFromHDC2 takes a second, reference context that
// only vouches for the device; drawing goes to hdc.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
GpStatus GdipCreateFromHDC2(HDC hdc, void* hDevice, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipGetDC(GpGraphics* graphics, HDC* hdc);
GpStatus GdipReleaseDC(GpGraphics* graphics, HDC hdc);
GpStatus GdipFlush(GpGraphics* graphics, INT intention);

// Quality.
GpStatus GdipSetSmoothingMode(GpGraphics* graphics, INT mode);
GpStatus GdipSetCompositingMode(GpGraphics* graphics, INT mode);
GpStatus GdipSetCompositingQuality(GpGraphics* graphics, INT quality);
GpStatus GdipSetInterpolationMode(GpGraphics* graphics, INT mode);
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, INT hint);

// Pens. Widths are in world units; dash arrays in pen widths.
GpStatus GdipCreatePen1(ARGB color, REAL width, INT unit, GpPen** pen);
GpStatus GdipDeletePen(GpPen* pen);
GpStatus GdipSetPenWidth(GpPen* pen, REAL width);
GpStatus GdipSetPenColor(GpPen* pen, ARGB argb);
GpStatus GdipSetPenDashStyle(GpPen* pen, INT dashStyle);
GpStatus GdipSetPenDashArray(GpPen* pen, const REAL* dashes, INT count);
GpStatus GdipSetPenLineJoin(GpPen* pen, INT lineJoin);
GpStatus GdipSetPenStartCap(GpPen* pen, INT startCap);
GpStatus GdipSetPenEndCap(GpPen* pen, INT endCap);

// Brushes.
GpStatus GdipCreateSolidFill(ARGB color, GpBrush** brush);
GpStatus GdipCreateHatchBrush(INT hatchStyle, ARGB foreColor, ARGB backColor, GpBrush** brush);
GpStatus GdipCreateLineBrush(const GpPointF* point1, const GpPointF* point2, ARGB color1, ARGB color2,
                             INT wrapMode, GpBrush** brush);
GpStatus GdipDeleteBrush(GpBrush* brush);

// Shapes. Rectangles and ellipses are given as x, y, width, height.
GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipDrawLines(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count);
GpStatus GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count);
GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                     REAL sweepAngle);
GpStatus GdipDrawPie(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                     REAL sweepAngle);
GpStatus GdipFillPie(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle);
GpStatus GdipDrawPolygon(GpGraphics* graphics, GpPen* pen, const GpPointF* points, INT count);
GpStatus GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count);
GpStatus GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, INT count, INT fillMode);
GpStatus GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, INT count, INT fillMode);
// A cardinal spline (tension 0.5) through the points.
GpStatus GdipDrawCurveI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, INT count);

// Paths. A figure stays open until closed or a new one is started; an added
// line, arc or curve joins the open figure's last point.
GpStatus GdipCreatePath(INT fillMode, GpPath** path);
GpStatus GdipDeletePath(GpPath* path);
GpStatus GdipResetPath(GpPath* path);
GpStatus GdipStartPathFigure(GpPath* path);
GpStatus GdipClosePathFigure(GpPath* path);
GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
GpStatus GdipAddPathBezier(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4);
GpStatus GdipAddPathString(GpPath* path, const char* string, INT length, const GpFontFamily* family, INT style,
                           REAL emSize, const GpRectF* layoutRect, const GpStringFormat* format);
GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
// Bounds of the path after `matrix` (may be null), widened by `pen` (may be null).
GpStatus GdipGetPathWorldBounds(GpPath* path, GpRectF* bounds, const GpMatrix* matrix, const GpPen* pen);

// World transforms.
GpStatus GdipCreateMatrix(GpMatrix** matrix);
GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy, GpMatrix** matrix);
GpStatus GdipDeleteMatrix(GpMatrix* matrix);
GpStatus GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
GpStatus GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
GpStatus GdipResetWorldTransform(GpGraphics* graphics);
GpStatus GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, INT order);
GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, INT order);
GpStatus GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, INT order);

// Clipping: the rectangle is in world coordinates at the time of the call.
GpStatus GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, INT combineMode);
GpStatus GdipResetClip(GpGraphics* graphics);

// Text. Font sizes are in `unit` (pixels for world and pixel units).
GpStatus GdipCreateFontFamilyFromName(const char* name, GpFontCollection* collection, GpFontFamily** family);
GpStatus GdipDeleteFontFamily(GpFontFamily* family);
GpStatus GdipGetGenericFontFamilySansSerif(GpFontFamily** family);
GpStatus GdipCreateFont(const GpFontFamily* family, REAL emSize, INT style, INT unit, GpFont** font);
// The font of the context's canvas (the default font for a context without one).
GpStatus GdipCreateFontFromDC(HDC hdc, GpFont** font);
GpStatus GdipDeleteFont(GpFont* font);
GpStatus GdipCreateStringFormat(INT formatAttributes, std::uint16_t language, GpStringFormat** format);
GpStatus GdipStringFormatGetGenericTypographic(GpStringFormat** format);
GpStatus GdipSetStringFormatAlign(GpStringFormat* format, INT align);
GpStatus GdipDeleteStringFormat(GpStringFormat* format);
// A layout rectangle of zero width and height places the text at its corner.
GpStatus GdipDrawString(GpGraphics* graphics, const char* string, INT length, const GpFont* font,
                        const GpRectF* layoutRect, const GpStringFormat* format, const GpBrush* brush);
GpStatus GdipMeasureString(GpGraphics* graphics, const char* string, INT length, const GpFont* font,
                           const GpRectF* layoutRect, const GpStringFormat* format, GpRectF* boundingBox,
                           INT* codepointsFitted, INT* linesFilled);

// Images. A bitmap made from a platform bitmap is a copy of its pixels, top
// row first; the palette is for device-dependent bitmaps with indices, which
// this platform does not have, and may be null. The halftone palette is the
// engine's own and is never freed.
GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE hpal, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromFile(const char* fileName, GpBitmap** bitmap);
// Reads the stream from its position to its end.
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
HPALETTE GdipCreateHalftonePalette();
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
// Metafiles report PixelFormat32bppARGB, as they draw in any colour.
GpStatus GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
// At its own size in pixels, its top left corner at (x, y).
GpStatus GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y);
// Stretched over the rectangle; a negative width or height mirrors it.
// Image pixels cover whole device pixels as a fill does.
GpStatus GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height);
// The part (srcX, srcY, srcWidth, srcHeight) of the image, in pixels
// (srcUnit UnitPixel), stretched over the destination. Image attributes and
// an abort callback are not offered: they must be null.
GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstX, REAL dstY, REAL dstWidth,
                               REAL dstHeight, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight, INT srcUnit,
                               const void* imageAttributes, void* callback, void* callbackData);
GpStatus GdipCreateMetafileFromFile(const char* fileName, GpMetafile** metafile);
GpStatus GdipCreateMetafileFromStream(IStream* stream, GpMetafile** metafile);
GpStatus GdipGetMetafileHeaderFromMetafile(GpMetafile* metafile, MetafileHeader* header);

}  // extern "C"

}  // namespace rastova::gdi
