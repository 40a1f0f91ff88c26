/*
 * Owns the bitmap's pixel memory and moves pixels between it and Qt images. Every change of size
 * or format goes through Rebuild, which swaps in a new zeroed block. Format changes and
 * assignments first rebuild to 0 x 0, then set the format and its colour table, allocate again and
 * copy rows. Image and WritableImage lend out views of that same block, so they must not outlive
 * the next Rebuild.
 */
#include "platform/gdi/Bitmap.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include <QImage>

#include "platform/gdi/Canvas.h"

namespace rastova::gdi {
namespace {

std::int32_t BitsOf(TPixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf8bit: return 8;
    case pf24bit: return 24;
    case pfDevice:
    case pf32bit: return 32;
  }
  return 32;
}

QImage::Format QtFormatOf(TPixelFormat format) {
  switch (format) {
    case pf1bit: return QImage::Format_Mono;
    case pf8bit: return QImage::Format_Indexed8;
    case pf24bit: return QImage::Format_BGR888;
    case pfDevice:
    case pf32bit: return QImage::Format_RGB32;
  }
  return QImage::Format_RGB32;
}

std::size_t TableSizeOf(TPixelFormat format) {
  // Size 0 marks a format without a table, so SetColorTable leaves 24- and 32-bit bitmaps with an
  // empty one.
  return format == pf1bit ? 2 : format == pf8bit ? 256 : 0;
}

// Row length of a platform bitmap: 32-bit aligned, in 64-bit arithmetic.
std::int64_t AlignedRowLength(std::int32_t width, std::int32_t bits) {
  // For example, 3 pixels of 24 bits are 72 bits: (72 + 31) / 32 gives 3 words, so a row takes 12
  // bytes, 3 of them padding.
  return ((std::int64_t{width} * bits + 31) / 32) * 4;
}

QList<QRgb> QtColorTable(const std::vector<TRGB>& table) {
  QList<QRgb> colors;
  colors.reserve(static_cast<qsizetype>(table.size()));
  for (const TRGB& c : table) colors.push_back(qRgb(c.r, c.g, c.b));
  return colors;
}

std::vector<TRGB> ColorTableOf(const QImage& image) {
  std::vector<TRGB> table;
  for (QRgb c : image.colorTable()) {
    // TRGB is initialised in memory order, so blue comes first.
    table.push_back(TRGB{static_cast<std::uint8_t>(qBlue(c)), static_cast<std::uint8_t>(qGreen(c)),
                         static_cast<std::uint8_t>(qRed(c))});
  }
  return table;
}

// Copies the pixel rows of an image of the bitmap's size and pixel layout.
void CopyRows(const QImage& image, TBitmap& bitmap) {
  // The two sides may pad their rows differently; the shorter length keeps both the read and the
  // write inside their rows.
  const auto length =
      static_cast<std::size_t>(std::min<qsizetype>(image.bytesPerLine(), bitmap.BytesPerLine()));
  for (std::int32_t r = 0; r < bitmap.Height(); ++r) {
    std::memcpy(bitmap.ScanLine(r), image.constScanLine(r), length);
  }
}

}  // namespace

// The block comes from calloc in Rebuild, so it has to go back through free, not delete.
void TBitmap::TFree::operator()(std::uint8_t* p) const { std::free(p); }

TBitmap::TBitmap() { DefaultColorTable(); }

TBitmap::~TBitmap() = default;

std::int32_t TBitmap::BitsPerPixel() const { return BitsOf(format_); }

void TBitmap::DefaultColorTable() {
  colorTable_.clear();
  if (format_ == pf1bit) colorTable_ = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  if (format_ == pf8bit) colorTable_ = GrayRampPalette();
}

void TBitmap::SetColorTable(const std::vector<TRGB>& table) {
  const std::size_t size = TableSizeOf(format_);
  colorTable_.assign(size, TRGB{});
  std::copy_n(table.begin(), std::min(size, table.size()), colorTable_.begin());
}

bool TBitmap::ColorTableIsGrayRamp() const {
  for (std::size_t i = 0; i < colorTable_.size(); ++i) {
    // The ramp is spread over the table's size: 256 entries need entry i to be gray i, and 2
    // entries need 0 and 255, so the default 1-bit table counts as a ramp too. An empty table
    // never gets here, which keeps the divisor above 0.
    const auto v = static_cast<std::uint8_t>(i * 255 / (colorTable_.size() - 1));
    if (!(colorTable_[i] == TRGB{v, v, v})) return false;
  }
  return !colorTable_.empty();
}

// Makes new zeroed pixel memory and copies the overlapping rows of the old.
bool TBitmap::Rebuild(std::int32_t width, std::int32_t height, TPixelFormat format) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const std::int64_t rowLength = AlignedRowLength(width, BitsOf(format));
  TBits bits;
  if (width > 0 && height > 0) {
    // Qt addresses rows with its own size type; refuse what it cannot reach.
    const std::int64_t limit = std::numeric_limits<qsizetype>::max() / 2;
    // Dividing the limit avoids the product rowLength * height, which could overflow.
    if (rowLength > limit / height) return false;
    bits.reset(static_cast<std::uint8_t*>(
        std::calloc(static_cast<std::size_t>(rowLength), static_cast<std::size_t>(height))));
    // Both failure exits come before any member changes, so the old pixels are still intact when
    // this returns false.
    if (!bits) return false;
  }
  // Rows are only carried over within one format, because bytes of another layout would mean other
  // colours. ScanLine(r) still addresses the old block here, so the members must not be updated
  // before this loop is done.
  if (format == format_) {
    const std::int64_t copyLength = std::min(rowLength, bytesPerLine_);
    const std::int32_t rows = std::min(height, height_);
    for (std::int32_t r = 0; r < rows && bits; ++r)
      std::memcpy(bits.get() + r * rowLength, ScanLine(r), static_cast<std::size_t>(copyLength));
  }
  // If either dimension is 0, both are stored as 0 and no memory is held; bits_ is null exactly
  // when the bitmap is empty.
  width_ = bits ? width : 0;
  height_ = bits ? height : 0;
  bytesPerLine_ = bits ? rowLength : 0;
  bits_ = std::move(bits);
  return true;
}

bool TBitmap::SetSize(std::int32_t width, std::int32_t height) {
  if (width == width_ && height == height_) return true;
  if (Rebuild(width, height, format_)) return true;
  // Rebuild left the old pixels in place; this drops them so that failure gives an empty bitmap. A
  // 0 x 0 rebuild allocates nothing and cannot fail.
  Rebuild(0, 0, format_);
  return false;
}

bool TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == format_) return true;
  QImage converted;
  if (!Empty()) {
    // The conversion has to come before the old block is released, because Image() only borrows
    // it.
    converted = Image().convertToFormat(QtFormatOf(format), Qt::ThresholdDither);
    // The same Qt format comes back sharing our memory, which is freed below.
    if (converted.constBits() == bits_.get()) converted = converted.copy();
  }
  const std::int32_t width = width_;
  const std::int32_t height = height_;
  // Emptying the bitmap under the old format matters: the later Rebuild sees equal formats and
  // would otherwise copy old rows in the wrong layout. If that Rebuild fails, the bitmap stays
  // empty in the new format.
  Rebuild(0, 0, format_);
  format_ = format;
  DefaultColorTable();
  if (!Rebuild(width, height, format)) return false;
  if (Empty()) return true;
  if (format == pf8bit || format == pf1bit) {
    // The converted indices refer to the table of the converted image, not to the default one set
    // above.
    SetColorTable(ColorTableOf(converted));
  }
  CopyRows(converted, *this);
  return true;
}

TCanvas& TBitmap::Canvas() {
  // Made on first use. The canvas refers back to this bitmap and asks for the pixels at each
  // drawing, so it stays usable after a resize.
  if (!canvas_) canvas_ = std::make_unique<TCanvas>(*this);
  return *canvas_;
}

QImage TBitmap::Image() const {
  if (Empty()) return QImage();
  // The const pointer makes Qt treat the buffer as read-only: writing to this image makes Qt copy
  // it first and leaves the bitmap alone.
  QImage image(static_cast<const uchar*>(bits_.get()), width_, height_,
               static_cast<qsizetype>(bytesPerLine_), QtFormatOf(format_));
  if (!colorTable_.empty()) image.setColorTable(QtColorTable(colorTable_));
  return image;
}

QImage TBitmap::WritableImage() {
  if (Empty()) return QImage();
  // With a non-const pointer a painter writes straight into the bitmap's memory.
  QImage image(static_cast<uchar*>(bits_.get()), width_, height_,
               static_cast<qsizetype>(bytesPerLine_), QtFormatOf(format_));
  if (!colorTable_.empty()) image.setColorTable(QtColorTable(colorTable_));
  return image;
}

bool TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return true;
  Rebuild(0, 0, format_);
  format_ = source.format_;
  colorTable_ = source.colorTable_;
  if (!Rebuild(source.width_, source.height_, format_)) return false;
  // Equal width and format give equal row lengths, so one copy covers all rows and their padding.
  if (!Empty())
    std::memcpy(bits_.get(), source.bits_.get(), static_cast<std::size_t>(bytesPerLine_ * height_));
  return true;
}

bool TBitmap::Assign(const QImage& source) {
  TPixelFormat format = pf24bit;
  QImage::Format qtFormat = QImage::Format_BGR888;
  if (source.format() == QImage::Format_Mono || source.format() == QImage::Format_MonoLSB) {
    format = pf1bit;
    // A MonoLSB source gets its bit order reversed here, so that the top bit is the leftmost
    // pixel.
    qtFormat = QImage::Format_Mono;
  } else if (source.format() == QImage::Format_Indexed8 || source.format() == QImage::Format_Grayscale8) {
    format = pf8bit;
    qtFormat = QImage::Format_Indexed8;
  } else if (source.hasAlphaChannel()) {
    format = pf32bit;
    // The alpha value lands in the fourth byte, though Image() shows the pixels as RGB32, which
    // ignores it.
    qtFormat = QImage::Format_ARGB32;
  }
  // Gray images keep their values as indices into the gray ramp.
  const QImage converted = source.format() == QImage::Format_Grayscale8
                               ? source.convertToFormat(QImage::Format_Grayscale8)
                               : source.convertToFormat(qtFormat);
  Rebuild(0, 0, format_);
  format_ = format;
  DefaultColorTable();
  if (!Rebuild(converted.width(), converted.height(), format)) return false;
  // A gray source skips this and keeps the default ramp, in which index and gray value are the
  // same.
  if (format == pf1bit || (format == pf8bit && converted.format() == QImage::Format_Indexed8)) {
    SetColorTable(ColorTableOf(converted));
  }
  CopyRows(converted, *this);
  return true;
}

}  // namespace rastova::gdi
