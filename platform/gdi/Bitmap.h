#pragma once
// The platform bitmap: a device-independent bitmap of 1, 8, 24 or 32 bits per
// pixel with a colour table, addressable rows and a canvas to draw on.
//
// Row numbering: row 0 is the top row of the picture and lies at the lowest
// address; row r starts at ScanLine(0) + r * BytesPerLine(). Rows are padded
// to 32 bits. Drawing through Canvas() at device y lands on row y.
//
// Pixel layouts: 1 bit, the most significant bit is the leftmost pixel and
// the bit is an index into the two-entry colour table (black, white by
// default); 8 bits, an index into a 256-entry colour table (the gray ramp by
// default); 24 bits, bytes blue, green, red; 32 bits, bytes blue, green, red
// and a fourth byte that drawing sets to 255.
//
// The pixel memory belongs to the bitmap and stays where it is until the
// size or the format changes. New pixels are zero.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/Colors.h"

class QImage;

namespace rastova::gdi {

class TCanvas;

// pfDevice is the device-dependent form (the display's 32 bits); the others
// are device-independent.
enum TPixelFormat : std::uint8_t { pfDevice, pf1bit, pf8bit, pf24bit, pf32bit };

class TBitmap {
public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Resizing keeps the pixels at the top left; new pixels are zero. A negative
  // size counts as 0. False, with an empty bitmap, when the memory for the
  // size cannot be had.
  bool SetWidth(std::int32_t width) { return SetSize(width, height_); }
  bool SetHeight(std::int32_t height) { return SetSize(width_, height); }
  bool SetSize(std::int32_t width, std::int32_t height);

  TPixelFormat PixelFormat() const { return format_; }
  // Converts the pixels into the new format; false when memory runs out.
  bool SetPixelFormat(TPixelFormat format);
  std::int32_t BitsPerPixel() const;
  std::int64_t BytesPerLine() const { return bytesPerLine_; }

  std::uint8_t* ScanLine(std::int32_t row) { return bits_.get() + row * bytesPerLine_; }
  const std::uint8_t* ScanLine(std::int32_t row) const { return bits_.get() + row * bytesPerLine_; }

  // Colour table of 1- and 8-bit bitmaps; empty for the others.
  const std::vector<TRGB>& ColorTable() const { return colorTable_; }
  // Entries beyond the format's table size are ignored; missing ones are black.
  void SetColorTable(const std::vector<TRGB>& table);
  bool ColorTableIsGrayRamp() const;

  TCanvas& Canvas();

  // A read-only image over the pixels (invalid after the next size or format
  // change). For showing and copying; drawing goes through Canvas().
  QImage Image() const;
  // A writeable image over the pixels, for painters of this layer.
  QImage WritableImage();

  // Copies size, format, colour table and pixels.
  bool Assign(const TBitmap& source);
  // Copies a Qt image: mono gives 1 bit, indexed and gray 8 bits, images
  // without alpha 24 bits, images with alpha 32 bits.
  bool Assign(const QImage& source);

private:
  struct TFree {
    void operator()(std::uint8_t* p) const;
  };
  using TBits = std::unique_ptr<std::uint8_t, TFree>;

  bool Rebuild(std::int32_t width, std::int32_t height, TPixelFormat format);
  void DefaultColorTable();

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  TPixelFormat format_ = pf24bit;
  std::int64_t bytesPerLine_ = 0;
  TBits bits_;
  std::vector<TRGB> colorTable_;
  std::unique_ptr<TCanvas> canvas_;
};

}  // namespace rastova::gdi
