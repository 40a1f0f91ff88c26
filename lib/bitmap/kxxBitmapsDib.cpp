// TKXDibbitmap: the small 1- and 24-bit wrapper over the platform bitmap.

#include <cstring>
#include <limits>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/core/kxException.h"
#include "platform/gdi/Bitmap.h"

namespace rastova {

// Keeps a 1- or 24-bit picture in a platform bitmap, with its size, depth and row length cached
// beside it. Allocate sets these together and Release clears them together, so the figures
// describe the bitmap held. Assign checks the source's type and hands over to AssignImage, which
// allocates the source's shape before copying the pixels. The size is fixed between allocations:
// the setters accept the current value and throw on another.
TKXDibbitmap::TKXDibbitmap() = default;
TKXDibbitmap::~TKXDibbitmap() = default;

void TKXDibbitmap::Release() {
  bitmap_.reset();
  width_ = 0;
  height_ = 0;
  bitsPerPixel_ = 0;
  rowLength_ = 0;
}

std::uint8_t* TKXDibbitmap::ScanLine(std::int32_t row) {
  if (!bitmap_ || row < 0 || row >= height_) return nullptr;
  return bitmap_->ScanLine(row);
}

void TKXDibbitmap::SetWidth(std::int32_t width) {
  if (width != width_) throw EKXException("Cannot resize TKXDibBitmap");
}

void TKXDibbitmap::SetHeight(std::int32_t height) {
  if (height != height_) throw EKXException("Cannot resize TKXDibBitmap");
}

TKXPixelFormat TKXDibbitmap::PixelFormat() const {
  return bitsPerPixel_ == 1 ? kx1g : bitsPerPixel_ == 24 ? kx24RGB : kxNull;
}

bool TKXDibbitmap::Allocate(std::int32_t width, std::int32_t height, TKXPixelFormat format, double, std::int32_t) {
  Release();
  if (format != kx1g && format != kx24RGB) return false;
  if (width <= 0 || height <= 0) return false;
  const std::int32_t bits = format == kx1g ? 1 : 24;
  const std::int64_t rowLength = KXRowLength(width, bits, 32);
  // Dividing the limit, rather than multiplying the size, keeps the test from overflowing; with
  // height 1000, rows of up to 2147483 bytes pass.
  if (rowLength > std::numeric_limits<std::int32_t>::max() / height) return false;
  auto bitmap = std::make_unique<gdi::TBitmap>();
  if (!bitmap->SetPixelFormat(format == kx1g ? gdi::pf1bit : gdi::pf24bit) || !bitmap->SetSize(width, height))
    return false;
  // Nothing is stored until both platform calls have succeeded, so a failure leaves the empty
  // state set by Release.
  bitmap_ = std::move(bitmap);
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bits;
  rowLength_ = rowLength;
  return true;
}

bool TKXDibbitmap::Allocate(std::int32_t width, std::int32_t height, std::int32_t, std::int32_t) {
  return Allocate(width, height, kx24RGB);
}

void TKXDibbitmap::Assign(TObject* source) {
  auto* dib = dynamic_cast<TKXDibbitmap*>(source);
  if (!dib) throw EKXException(4);
  AssignImage(*dib);
}

void TKXDibbitmap::AssignImage(TKXBaseBitmap& base) {
  auto* source = dynamic_cast<TKXDibbitmap*>(&base);
  if (!source) throw EKXException(4);
  // Allocate releases first, so without this test copying a bitmap onto itself would lose its
  // pixels.
  if (source == this) return;
  if (!Allocate(source->width_, source->height_, source->PixelFormat())) return;
  std::memcpy(ScanLine(0), source->ScanLine(0), static_cast<std::size_t>(rowLength_ * height_));
}

}  // namespace rastova
