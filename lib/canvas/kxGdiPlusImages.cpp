// Images on TKXCanvas: platform bitmaps and metafiles, and TKXMetafile.

#include "lib/canvas/kxGdiPlusFunctions_p.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Canvas.h"

namespace rastova {
namespace {

// Numbers of the message table.
constexpr std::int32_t kReadError = 1;
constexpr std::int32_t kCorruptStream = 10;

// The entry is null once the engine is unloaded, so it is tested here instead of going through
// EngineCall, which would throw from inside a deleter.
void DisposeImage(gdi::GpImage* image) {
  if (const auto dispose = GdiPlusFunctions().GdipDisposeImage) dispose(image);
}

}  // namespace

// ---------------------------------------------------------------- metafile

void TKXMetafile::TDeleter::operator()(gdi::GpImage* image) const { DisposeImage(image); }

TKXMetafile::TKXMetafile() = default;

TKXMetafile::~TKXMetafile() = default;

// Ownership moves to image_ before the checks, so an image that came with a bad status is still
// freed later. The size is cleared first too and stays 0 by 0 if the status is bad or the header
// cannot be read.
void TKXMetafile::Take(std::int32_t status, gdi::GpImage* made) {
  image_.reset(made);
  width_ = height_ = 0;
  // These statuses count as a source that could not be read and raise message 1; another failure,
  // or Ok without an image, counts as corrupt and raises message 10.
  if (status == gdi::FileNotFound || status == gdi::AccessDenied || status == gdi::InvalidParameter ||
      status == gdi::Win32Error)
    throw EKXException(kReadError);
  if (status != gdi::Ok || !made) throw EKXException(kCorruptStream);
  gdi::MetafileHeader header{};
  if (EngineCall(GdiPlusFunctions().GdipGetMetafileHeaderFromMetafile, kGraphicsError, made, &header) == gdi::Ok) {
    width_ = header.Width;
    height_ = header.Height;
  }
}

void TKXMetafile::LoadFromFile(const std::string& fileName) {
  if (!GdiPlusRunning()) throw EKXException("Method requires GDI+");
  // The earlier picture is dropped before loading, so a failed load does not bring it back.
  image_.reset();
  gdi::GpImage* made = nullptr;
  const gdi::GpStatus status =
      EngineCall(GdiPlusFunctions().GdipCreateMetafileFromFile, kGraphicsError, fileName.c_str(), &made);
  Take(status, made);
}

void TKXMetafile::LoadFromStream(com::IStream& stream) {
  if (!GdiPlusRunning()) throw EKXException("Method requires GDI+");
  image_.reset();
  gdi::GpImage* made = nullptr;
  const gdi::GpStatus status =
      EngineCall(GdiPlusFunctions().GdipCreateMetafileFromStream, kGraphicsError, &stream, &made);
  // A stream that cannot be read is as bad as a corrupt one.
  Take(status == gdi::Win32Error ? gdi::UnknownImageFormat : status, made);
}

// ---------------------------------------------------------------- canvas

void TKXCanvas::Draw(std::int32_t x, std::int32_t y, gdi::TBitmap& bitmap) {
  // The target has the bitmap's own size, so nothing is scaled: 32 by 16 at (10, 20) gives the
  // rectangle (10, 20, 42, 36).
  StretchDraw(gdi::TRect{x, y, x + bitmap.Width(), y + bitmap.Height()}, bitmap);
}

void TKXCanvas::StretchDraw(const gdi::TRect& rect, gdi::TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  const auto& f = GdiPlusFunctions();
  // GdipDisposeImage is asked for along with the two drawing functions because the image made
  // below has to be freed again.
  if (!Engine(f.GdipCreateBitmapFromHBITMAP, f.GdipDrawImageRect, f.GdipDisposeImage))
    return OnPlatform([&](gdi::TCanvas& platform) { platform.StretchDraw(rect, bitmap); });
  gdi::GpImage* made = nullptr;
  f.GdipCreateBitmapFromHBITMAP(&bitmap, nullptr, &made);
  if (!made) return;
  const std::unique_ptr<gdi::GpImage, void (*)(gdi::GpImage*)> image(made, DisposeImage);
  f.GdipDrawImageRect(graphics_.get(), image.get(), static_cast<gdi::REAL>(rect.Left),
                      static_cast<gdi::REAL>(rect.Top), static_cast<gdi::REAL>(rect.Width()),
                      static_cast<gdi::REAL>(rect.Height()));
}

void TKXCanvas::DrawMetafile(const gdi::TRect& rect, const TKXMetafile& metafile) {
  // Comes before the empty test, so the demand holds for an empty metafile too; unlike
  // StretchDraw, there is no platform route here.
  RequireGdiPlus();
  if (metafile.Empty()) return;
  EngineCall(GdiPlusFunctions().GdipDrawImageRect, kGraphicsError, graphics_.get(), metafile.Handle(),
             static_cast<gdi::REAL>(rect.Left), static_cast<gdi::REAL>(rect.Top),
             static_cast<gdi::REAL>(rect.Width()), static_cast<gdi::REAL>(rect.Height()));
}

}  // namespace rastova
