// Images of the vector engine: bitmaps copied from platform bitmaps or read
// from files and streams, metafiles (Qt pictures), and drawing them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPicture>

#include "platform/com/Stream.h"
#include "platform/gdi/Bitmap.h"
#include "platform/win/FileDescriptor.h"
#include "plugins/vector/VectorObjects_p.h"

namespace rastova::gdi {

// Turns platform bitmaps, files and streams into image objects, answers questions about them and
// paints them through a graphics object. File and stream input is first read whole into a byte
// array, then decoded into pixels or a recorded picture; a platform bitmap goes straight to
// pixels. Bitmaps and metafiles share one structure, told apart by its kind, and the finished
// object belongs to the caller until it is disposed of. The drawing calls check their arguments
// and then meet in one routine that maps a source rectangle onto a destination. The engine must be
// started before an image is made.
enum class TImageKind { Bitmap, Metafile };

struct GpImage {
  TImageKind Kind = TImageKind::Bitmap;
  // The format of the source, kept for the caller's queries; Pixels itself is held as
  // premultiplied ARGB whatever this says.
  PixelFormat Format = PixelFormat32bppARGB;
  QImage Pixels;     // bitmaps
  QPicture Picture;  // metafiles
  QRect Bounds;      // what the image covers in its own pixels
  UINT Bytes = 0;    // size of the file or stream a metafile came from
};

namespace {

// More than any picture a canvas draws; protects against reading a huge
// file or an endless stream into memory.
constexpr qsizetype kMostBytes = qsizetype{512} << 20;

GpStatus OpenStatus(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return FileNotFound;
    case EACCES:
    case EPERM: return AccessDenied;
    default: return Win32Error;
  }
}

// The whole contents of a regular file. Only opened for reading; a FIFO or
// device is refused without being read (opening does not wait for a writer).
GpStatus ReadFile(const char* fileName, QByteArray& bytes) {
  if (!fileName || !*fileName) return InvalidParameter;
  const win::TFileDescriptor file(::open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // errno still belongs to the failed open here; another system call in between could overwrite
  // it.
  if (!file.Valid()) return OpenStatus(errno);
  struct stat facts {};
  if (::fstat(file.Get(), &facts) != 0) return Win32Error;
  // The check is made on the open descriptor, so it concerns the very file that is read below. A
  // directory can be opened for reading too and is turned away here.
  if (!S_ISREG(facts.st_mode)) return InvalidParameter;
  if (facts.st_size > kMostBytes) return OutOfMemory;
  bytes.resize(static_cast<qsizetype>(facts.st_size));
  // An empty file is read successfully as no bytes; the decoder then rejects it as an unknown
  // format.
  if (!bytes.isEmpty() && !file.ReadAt(0, bytes.data(), static_cast<std::size_t>(bytes.size())))
    return Win32Error;
  return Ok;
}

// The stream from its position to its end.
GpStatus ReadStream(IStream* stream, QByteArray& bytes) {
  if (!stream) return InvalidParameter;
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    com::ULONG read = 0;
    const com::HRESULT result = stream->Read(chunk.data(), static_cast<com::ULONG>(chunk.size()), &read);
    if (com::FAILED(result)) return Win32Error;
    // A count larger than the buffer would make the append below read past the end of chunk.
    if (read > chunk.size()) return Win32Error;
    // Tested before appending, so bytes never grows beyond the limit.
    if (bytes.size() + static_cast<qsizetype>(read) > kMostBytes) return OutOfMemory;
    bytes.append(chunk.data(), static_cast<qsizetype>(read));
    // The end is a read of nothing or S_FALSE, which may still deliver a last short piece; hence
    // the append comes first. A short read with another success code just continues the loop.
    if (read == 0 || result == com::S_FALSE) return Ok;
  }
}

// Alpha is asked first because an indexed image whose colour table has transparent entries counts
// as having alpha; going by depth first would report it as plain 8-bit.
PixelFormat FormatOf(const QImage& decoded) {
  if (decoded.hasAlphaChannel()) return PixelFormat32bppARGB;
  if (decoded.depth() == 1) return PixelFormat1bppIndexed;
  if (decoded.depth() == 8) return PixelFormat8bppIndexed;
  return PixelFormat24bppRGB;
}

PixelFormat FormatOf(const TBitmap& bitmap) {
  switch (bitmap.PixelFormat()) {
    case pf1bit: return PixelFormat1bppIndexed;
    case pf8bit: return PixelFormat8bppIndexed;
    case pf24bit: return PixelFormat24bppRGB;
    default: return PixelFormat32bppRGB;
  }
}

// Moves the finished image to the heap and gives it to the caller. If the allocation fails, *image
// keeps the null that the entry points stored.
GpStatus Handed(GpImage&& made, GpImage** image) {
  return Guarded([&] {
    *image = new GpImage(std::move(made));
    return Ok;
  });
}

GpStatus DecodeBitmap(QByteArray& bytes, GpBitmap** bitmap) {
  return Guarded([&] {
    const QImage decoded = QImage::fromData(bytes);
    if (decoded.isNull()) return UnknownImageFormat;
    GpImage made;
    made.Format = FormatOf(decoded);
    made.Pixels = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (made.Pixels.isNull()) return OutOfMemory;
    made.Bounds = made.Pixels.rect();
    return Handed(std::move(made), bitmap);
  });
}

GpStatus ReadMetafile(QByteArray& bytes, GpMetafile** metafile) {
  return Guarded([&] {
    GpImage made;
    made.Kind = TImageKind::Metafile;
    // The cast loses nothing: both readers stop at 512 MiB, well within 32 bits.
    made.Bytes = static_cast<UINT>(bytes.size());
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly) || !made.Picture.load(&buffer)) return UnknownImageFormat;
    made.Bounds = made.Picture.boundingRect();
    // A recording without extent cannot be placed in a rectangle.
    if (made.Bounds.isEmpty()) return UnknownImageFormat;
    return Handed(std::move(made), metafile);
  });
}

// The path shared by the file and stream entry points: clear the result, read the source, then
// decode. The reader runs under Guarded because growing the byte array can throw; the decoders
// guard themselves. A read failure is returned as it is, without decoding.
template <class TSource, class TReader>
GpStatus MakeImage(TSource source, GpImage** image, TReader reader,
                   GpStatus (*make)(QByteArray&, GpImage**)) {
  if (!image) return InvalidParameter;
  *image = nullptr;
  if (!EngineStarted()) return GdiplusNotInitialized;
  QByteArray bytes;
  const GpStatus read = Guarded([&] { return reader(source, bytes); });
  return read == Ok ? make(bytes, image) : read;
}

// A 6 x 6 x 6 colour cube followed by a gray ramp.
GpPaletteEntries HalftoneEntries() {
  GpPaletteEntries palette{256, {}};
  UINT i = 0;
  for (UINT r = 0; r < 6; ++r)
    for (UINT g = 0; g < 6; ++g)
      for (UINT b = 0; b < 6; ++b) palette.Entries[i++] = 0xFF000000u | (r * 51) << 16 | (g * 51) << 8 | (b * 51);
  // The cube has filled entries 0 to 215, so k runs from 0 to 39 and gray from 255 / 41 = 6 to 40
  // * 255 / 41 = 248. Black and white are left out, being in the cube already.
  for (UINT k = 0; i < 256; ++i, ++k) {
    const UINT gray = (k + 1) * 255 / 41;
    palette.Entries[i] = 0xFF000000u | gray << 16 | gray << 8 | gray;
  }
  return palette;
}

// Maps the part `source` of the image onto `dest` (a negative width or
// height mirrors it) and draws it, its pixels covering whole device pixels.
GpStatus DrawPart(GpGraphics* graphics, const GpImage& image, const QRectF& dest, const QRectF& source) {
  if (dest.width() == 0 || dest.height() == 0) return Ok;
  // Moves the source corner to the origin, scales, then moves to the destination. With source x
  // 10, width 20 and destination x 100, width -40 the scale is -2: x 10 lands on 100 and x 30 on
  // 60, a mirrored image left of 100. The divisions need a source with non-zero sides, which the
  // callers ensure.
  const QTransform fit = QTransform::fromTranslate(-source.x(), -source.y()) *
                         QTransform::fromScale(dest.width() / source.width(), dest.height() / source.height()) *
                         QTransform::fromTranslate(dest.x(), dest.y());
  PaintOn(*graphics, [&](QPainter& painter) {
    // Replaces the transform PaintOn chose, so images keep the half-pixel shift even when
    // smoothing is on. The clip PaintOn set earlier stays in device pixels.
    painter.setTransform(fit * AreaTransform(*graphics));
    painter.setRenderHint(QPainter::SmoothPixmapTransform,
                          graphics->Interpolation != InterpolationModeNearestNeighbor);
    // Given in image coordinates, so it must follow setTransform. It keeps a picture, which is
    // replayed whole, inside the requested part; intersecting preserves the clip of the graphics
    // object.
    painter.setClipRect(source, Qt::IntersectClip);
    if (image.Kind == TImageKind::Bitmap)
      painter.drawImage(source, image.Pixels, source);
    else
      painter.drawPicture(QPointF(0, 0), image.Picture);
  });
  return Ok;
}

bool Drawable(GpGraphics* graphics, GpImage* image, std::initializer_list<REAL> values) {
  return graphics && image && AllFinite(values);
}

QRectF WholeImage(const GpImage& image) { return QRectF(image.Bounds); }

}  // namespace

extern "C" {

GpStatus GdipCreateBitmapFromHBITMAP(HBITMAP hbm, HPALETTE /*hpal*/, GpBitmap** bitmap) {
  if (!bitmap) return InvalidParameter;
  *bitmap = nullptr;
  if (!hbm || hbm->Empty()) return InvalidParameter;
  if (!EngineStarted()) return GdiplusNotInitialized;
  return Guarded([&] {
    GpImage made;
    made.Format = FormatOf(*hbm);
    made.Pixels = hbm->Image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (made.Pixels.isNull()) return OutOfMemory;
    made.Bounds = made.Pixels.rect();
    return Handed(std::move(made), bitmap);
  });
}

GpStatus GdipCreateBitmapFromFile(const char* fileName, GpBitmap** bitmap) {
  return MakeImage(fileName, bitmap, ReadFile, DecodeBitmap);
}

GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
  return MakeImage(stream, bitmap, ReadStream, DecodeBitmap);
}

// The table is built on the first call and shared by later ones; it has static storage, so callers
// must not free it.
HPALETTE GdipCreateHalftonePalette() {
  static const GpPaletteEntries halftone = HalftoneEntries();
  return &halftone;
}

GpStatus GdipDisposeImage(GpImage* image) {
  if (!image) return InvalidParameter;
  delete image;
  return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
  if (!image || !width) return InvalidParameter;
  *width = static_cast<UINT>(image->Bounds.width());
  return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
  if (!image || !height) return InvalidParameter;
  *height = static_cast<UINT>(image->Bounds.height());
  return Ok;
}

GpStatus GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
  if (!image || !format) return InvalidParameter;
  *format = image->Format;
  return Ok;
}

GpStatus GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y) {
  if (!Drawable(graphics, image, {x, y})) return InvalidParameter;
  return Guarded([&] {
    return DrawPart(graphics, *image, QRectF(QPointF(x, y), image->Bounds.size()), WholeImage(*image));
  });
}

GpStatus GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width, REAL height) {
  if (!Drawable(graphics, image, {x, y, width, height})) return InvalidParameter;
  return Guarded([&] { return DrawPart(graphics, *image, QRectF(x, y, width, height), WholeImage(*image)); });
}

GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstX, REAL dstY, REAL dstWidth,
                               REAL dstHeight, REAL srcX, REAL srcY, REAL srcWidth, REAL srcHeight, INT srcUnit,
                               const void* imageAttributes, void* callback, void* /*callbackData*/) {
  if (!Drawable(graphics, image, {dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth, srcHeight}) ||
      srcWidth <= 0 || srcHeight <= 0 || (srcUnit != UnitPixel && srcUnit != UnitWorld))
    return InvalidParameter;
  // Refused rather than ignored, so a caller does not take an unadjusted drawing for the one
  // requested.
  if (imageAttributes || callback) return NotImplemented;
  // For a picture whose bounds start at x = -5, srcX 10 means picture coordinate 5.
  return Guarded([&] {
    // Source pixels count from the image's own corner.
    const QRectF source(image->Bounds.x() + srcX, image->Bounds.y() + srcY, srcWidth, srcHeight);
    return DrawPart(graphics, *image, QRectF(dstX, dstY, dstWidth, dstHeight), source);
  });
}

GpStatus GdipCreateMetafileFromFile(const char* fileName, GpMetafile** metafile) {
  return MakeImage(fileName, metafile, ReadFile, ReadMetafile);
}

GpStatus GdipCreateMetafileFromStream(IStream* stream, GpMetafile** metafile) {
  return MakeImage(stream, metafile, ReadStream, ReadMetafile);
}

GpStatus GdipGetMetafileHeaderFromMetafile(GpMetafile* metafile, MetafileHeader* header) {
  // Bitmaps have the same C++ type as metafiles, so the kind has to be tested at run time.
  if (!metafile || !header || metafile->Kind != TImageKind::Metafile) return InvalidParameter;
  const QRect bounds = metafile->Bounds;
  *header = MetafileHeader{MetafileTypeEmf,
                           metafile->Bytes,
                           0,
                           0,
                           static_cast<REAL>(metafile->Picture.logicalDpiX()),
                           static_cast<REAL>(metafile->Picture.logicalDpiY()),
                           bounds.x(),
                           bounds.y(),
                           bounds.width(),
                           bounds.height()};
  return Ok;
}

}  // extern "C"

}  // namespace rastova::gdi
