#pragma once
// TKXBitmap: the image container of the library.
//
// A bitmap holds Width x Height pixels of one TKXPixelFormat, a palette for
// kx8p, an optional alpha channel, and keeps its pixels in one of three
// storage kinds that it chooses itself:
//   - kxMemory: process memory, one block whose first pixel byte is 64-byte
//     aligned, or several segments when one block cannot be had;
//   - kxFile: a temporary file, for images above FileThreshold(); rows are
//     handed out as row buffers;
//   - kxTBitmap: a platform bitmap (gdi::TBitmap), asked for through
//     PlatformBitmap() and PlatformCanvas().
//
// Rows are reached only through ScanLine(row). RowLength() bytes lie between
// the starts of two rows. In memory storage the physical row p lies at
// base + p * RowLength(), with p = row for kxTopDown and p = Height-1-row for
// kxBottomUp, so ScanLine(1) - ScanLine(0) is +RowLength() top-down and
// -RowLength() bottom-up. Platform storage has the same physical layout: the
// platform bitmap's row r (r = 0 at its lowest address) is logical row r for
// kxTopDown and logical row Height-1-r for kxBottomUp. PlatformCanvas() sets
// the canvas's world transform so that drawing at logical y lands on
// ScanLine(y): identity for kxTopDown, (1, 0, 0, -1, 0, Height-1) for
// kxBottomUp.
//
// File storage: a ScanLine() address stays valid only until the next
// ScanLine() on the same bitmap; LockRow() addresses stay valid until
// UnlockRow(). Access() says whether row buffers are read from the file when
// handed out and written back when released.
//
// Ownership: a bitmap owns its storage, alpha channel, file buffer and cached
// vector canvas. Memory given to AttachMemory() stays the caller's. OwnerView
// is a borrowed reference that the displaying view sets and clears.
//
// Fresh storage is zero-filled. Sizes are computed in 64 bits; a geometry
// whose bytes cannot be addressed, or whose row is longer than 2 GiB - 1,
// fails to build (false, empty bitmap).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/bitmap/kxxIOParams.h"
#include "lib/core/kxTypes.h"

class QImage;

namespace rastova::gdi {
class TBitmap;
class TCanvas;
}  // namespace rastova::gdi

namespace rastova {

enum TKXPixelFormat : std::uint8_t {
  kxNull = 0,
  kx1g = 1,
  kx8p = 2,
  kx8g = 3,
  kx16g = 4,
  kx24RGB = 5,
  kx32f = 6,
  kxCMYK = 7,
  kx48RGB = 8,
  kxCIELab = 9,
  kx32RGB = 10,
};

enum TKXLocation : std::uint8_t { kxMemory = 0, kxFile = 1, kxTBitmap = 2 };
enum TKXRowOrder : std::uint8_t { kxBottomUp = 0, kxTopDown = 1 };
enum TKXAlphaMode : std::uint8_t { kxamSeparate = 0, kxamEmbedded = 1, kxamDisabled = 2 };

// kxaRead is bit 1 and kxaWrite bit 2 of the set.
enum TKXAccessKind : std::uint8_t { kxaRead = 0, kxaWrite = 1 };
using TKXAccess = TKXSet<TKXAccessKind>;

enum TKXFlipDirection : std::uint8_t { kxfHorizontal = 0, kxfVertical = 1 };
// How an image becomes kx1g: an 8 x 8 ordered dither or an automatic threshold.
enum TKXBilevelMode : std::uint8_t { kxblDither = 0, kxblThreshold = 1 };
// Channels SetSelectedChannel takes: none, the three colour channels, alpha.
enum TKXChannel : std::uint8_t { kxchNone = 0, kxchFirst = 1, kxchSecond = 2, kxchThird = 3, kxchAlpha = 4 };

// The pixel format's name ("kxNull" for an unknown value), bits per pixel and
// channel count.
const char* PixelFormatName(TKXPixelFormat format);
std::int32_t PixelFormatBits(TKXPixelFormat format);
std::int32_t PixelFormatChannels(TKXPixelFormat format);

// Bytes per row of `width` pixels of `bitsPerPixel`, each row padded to
// `alignment` bits; an alignment that is not a positive multiple of 8
// counts as 32.
std::int64_t KXRowLength(std::int32_t width, std::int32_t bitsPerPixel, std::int32_t alignment);

// A 24-bit colour value red * 65536 + green * 256 + blue.
constexpr std::int32_t KXColor24(const TRGB& c) { return (c.r << 16) | (c.g << 8) | c.b; }

struct TKXRGB48 {
  std::uint16_t Red = 0;
  std::uint16_t Green = 0;
  std::uint16_t Blue = 0;
  friend bool operator==(const TKXRGB48&, const TKXRGB48&) = default;
};

// Inclusive corners.
struct TKXPixelRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
};

struct TKXGrayWindow {
  double Low = 0;
  double High = 0;
};

class TKXBitmap;
// An OwnerView that hears about the bitmap it shows: when it is destroyed, so
// that it never keeps the address of a bitmap that is gone, and when its
// pixels are replaced as a whole, so that it shows them.
class TKXBitmapViewer {
public:
  virtual void BitmapDestroyed(TKXBitmap& bitmap) noexcept = 0;
  virtual void BitmapReplaced(TKXBitmap& bitmap) = 0;
  // The I/O parameters that speak for the shown bitmap when it has none of
  // its own; null for none.
  virtual const TKXIOParams* IOParamsFor(const TKXBitmap& bitmap) = 0;

protected:
  ~TKXBitmapViewer() = default;
};

class TKXCanvas;      // the vector canvas (its own unit)
class TKXVisionImage;  // lib/vision/KXVisionInterfaces.h
class TKXLentPixels;   // kxxBitmaps_p.h
template <typename T>
class TKXVisionRef;
class TKXPixelStorage;  // kxxBitmaps_p.h

// The interface shared by the bitmap and the DIB wrapper.
class TKXBaseBitmap : public TObject {
public:
  TKXAccess Access = TKXAccess{kxaRead, kxaWrite};

  virtual std::uint8_t* ScanLine(std::int32_t row) = 0;
  virtual std::int32_t BitsPerPixel() const = 0;
  virtual std::int32_t Height() const = 0;
  virtual std::int32_t Width() const = 0;
  virtual void SetWidth(std::int32_t width) = 0;
  virtual void SetHeight(std::int32_t height) = 0;
  virtual TKXPixelFormat PixelFormat() const = 0;
  virtual std::int64_t RowLength() const = 0;
  // First palette entry, or null when the palette is empty.
  virtual TRGB* Palette() = 0;
  // Black outside the palette.
  virtual TRGB PaletteEntry(std::int32_t index) const = 0;
  // Outside the palette nothing changes.
  virtual void SetPaletteEntry(std::int32_t index, const TRGB& color) = 0;
  virtual std::int32_t PaletteLength() const = 0;
  virtual std::int32_t PaletteUsed() const = 0;
  virtual void SetPaletteUsed(std::int32_t used) = 0;
  // fillValue -1.0 leaves the pixels as storage provides them (zero); alpha
  // 255 leaves the alpha alone. True when storage exists.
  virtual bool Allocate(std::int32_t width, std::int32_t height, TKXPixelFormat format,
                        double fillValue = -1.0, std::int32_t alpha = 255) = 0;
  virtual bool Allocate(std::int32_t width, std::int32_t height, std::int32_t fillColor,
                        std::int32_t alpha) = 0;
  virtual void Assign(TObject* source) = 0;
  virtual void AssignImage(TKXBaseBitmap& source) = 0;
  virtual void CopyPaletteTo(TObject* target) = 0;
};

using TKXBitmapEvent = std::function<void(TObject* Sender)>;

// The cached vector canvas, owned by the bitmap and destroyed by the
// function its maker supplies. The canvas unit, above the bitmap, makes it
// (VectorCanvas in kxGdiPlus.h) and says how it follows the storage to
// another bitmap.
using TKXCanvasHolder = std::unique_ptr<TKXCanvas, void (*)(TKXCanvas*)>;
using TKXCanvasFollower = void (*)(TKXCanvas& canvas, TKXBitmap& owner);

class TKXBitmap : public TKXBaseBitmap {
public:
  TKXBitmap();
  TKXBitmap(std::int32_t width, std::int32_t height, TKXPixelFormat format, double fillValue = -1.0,
            std::int32_t alpha = 255);
  TKXBitmap(std::int32_t width, std::int32_t height, std::int32_t fillColor, std::int32_t alpha);
  // A copy of any object Assign takes.
  explicit TKXBitmap(TObject* source);
  // A copy of the rectangle; nothing is allocated when it is inverted.
  TKXBitmap(TKXBitmap& source, const TKXPixelRect& rect);
  TKXBitmap(gdi::TBitmap& source, const TKXPixelRect& rect);
  ~TKXBitmap() override;
  TKXBitmap(const TKXBitmap&) = delete;
  TKXBitmap& operator=(const TKXBitmap&) = delete;

  // --- Geometry and format. With platform storage they are the platform
  // bitmap's, which others may have changed; reading them writes nothing.
  std::uint8_t* ScanLine(std::int32_t row) override;
  std::int32_t BitsPerPixel() const override;
  std::int32_t Height() const override;
  std::int32_t Width() const override;
  void SetWidth(std::int32_t width) override;
  void SetHeight(std::int32_t height) override;
  TKXPixelFormat PixelFormat() const override;
  std::int64_t RowLength() const override;
  std::int32_t ChannelCount() const;
  bool IsEmpty() const;
  // Converts every pixel; see the conversion rules in kxxBitmapsConvert.cpp.
  void SetPixelFormat(TKXPixelFormat format);
  // Keeps the image at the top left; pixels outside it are zero.
  void Resize(std::int32_t width, std::int32_t height, bool alphaToo = false);
  std::int32_t RowAlignment() const { return rowAlignment_; }
  void SetRowAlignment(std::int32_t bits);
  // Describes longer rows of attached memory; ignored for other storage and
  // for lengths shorter than the pixels need.
  void SetRowLength(std::int64_t rowLength);

  // --- Palette.
  TRGB* Palette() override;
  TRGB PaletteEntry(std::int32_t index) const override;
  void SetPaletteEntry(std::int32_t index, const TRGB& color) override;
  std::int32_t PaletteLength() const override;
  std::int32_t PaletteUsed() const override { return paletteUsed_; }
  void SetPaletteUsed(std::int32_t used) override { paletteUsed_ = used; }
  void SetPalette(const TKXArrayOfTRGB& palette);
  void CopyPaletteTo(TObject* target) override;

  // --- Storage.
  bool Allocate(std::int32_t width, std::int32_t height, TKXPixelFormat format, double fillValue = -1.0,
                std::int32_t alpha = 255) override;
  bool Allocate(std::int32_t width, std::int32_t height, std::int32_t fillColor, std::int32_t alpha) override;
  void FreeImage(bool freeAlpha = true);
  TKXLocation Location() const;
  // Only kxTBitmap can be forced; memory and file follow the size rule.
  void SetLocation(TKXLocation location);
  TKXRowOrder RowOrder() const;
  void SetRowOrder(TKXRowOrder order);
  std::uint8_t AllocatorKind() const { return allocatorKind_; }
  void SetAllocatorKind(std::uint8_t kind) { allocatorKind_ = kind; }
  std::int64_t FileThreshold() const { return fileThreshold_; }
  void SetFileThreshold(std::int64_t bytes) { fileThreshold_ = bytes; }
  // Segments of segmented memory storage; 0 otherwise.
  std::int32_t SegmentCount() const;
  // Refers to the caller's memory without copying; the caller keeps it alive.
  void AttachMemory(void* data, std::int32_t width, std::int32_t height, TKXPixelFormat format, bool freeFirst,
                    TKXRowOrder rowOrder);
  // Hands storage, alpha and settings to `target`; this bitmap is left empty.
  void MoveTo(TKXBitmap& target);

  // --- Rows and pixels.
  std::uint8_t* LockRow(std::int32_t row);
  void UnlockRow(std::int32_t row);
  std::uint8_t* PixelAddress(std::int32_t x, std::int32_t y, std::int32_t count = 1);

  // --- Copies and the platform.
  void Assign(TObject* source) override;
  void Assign(gdi::TBitmap& source);
  void Assign(const QImage& source);
  void AssignImage(TKXBaseBitmap& source) override;
  // Loads a packed DIB (a BITMAPINFOHEADER directly followed by the pixels,
  // 24 or 32 bits a pixel, BI_RGB, either row order) as kx24RGB. False, the
  // bitmap unchanged, for any other layout.
  bool LoadPackedDib(const std::uint8_t* dib);
  // Scales the picture to the size with bilinear filtering. Only kx24RGB
  // and kx8g pictures scale; false, the bitmap unchanged, otherwise or for
  // an empty size.
  bool Stretch(std::int32_t width, std::int32_t height);
  gdi::TBitmap* PlatformBitmap();
  gdi::TCanvas* PlatformCanvas();
  // The bitmap's own vector canvas (see VectorCanvas in kxGdiPlus.h), kept
  // until the storage is rebuilt, the row order changes or the bitmap is
  // freed; MoveTo hands it on with the storage.
  TKXCanvas* CachedVectorCanvas() const { return vectorCanvas_.get(); }
  void SetVectorCanvas(TKXCanvasHolder canvas, TKXCanvasFollower follow = nullptr);

  // --- Pixel access (arguments are not checked).
  TRGB GetPixelRGB(std::int32_t x, std::int32_t y);
  void SetPixelRGB(std::int32_t x, std::int32_t y, std::int32_t color);
  std::uint8_t Pixel8(std::int32_t x, std::int32_t y);
  void SetPixel8(std::int32_t x, std::int32_t y, std::uint8_t value);
  std::uint16_t Pixel16(std::int32_t x, std::int32_t y);
  void SetPixel16(std::int32_t x, std::int32_t y, std::uint16_t value);
  float PixelFloat(std::int32_t x, std::int32_t y);
  void SetPixelFloat(std::int32_t x, std::int32_t y, float value);
  TRGB Pixel24(std::int32_t x, std::int32_t y);
  void SetPixel24(std::int32_t x, std::int32_t y, const TRGB& value);
  // The four bytes blue, green, red, fourth as a little-endian value.
  std::uint32_t Pixel32(std::int32_t x, std::int32_t y);
  void SetPixel32(std::int32_t x, std::int32_t y, std::uint32_t value);
  TKXRGB48 Pixel48(std::int32_t x, std::int32_t y);
  void SetPixel48(std::int32_t x, std::int32_t y, const TKXRGB48& value);
  bool PixelBit(std::int32_t x, std::int32_t y);
  void SetPixelBit(std::int32_t x, std::int32_t y, bool value);
  std::uint8_t Alpha(std::int32_t x, std::int32_t y);
  void SetAlpha(std::int32_t x, std::int32_t y, std::uint8_t value);
  // Every pixel becomes `value` (a colour for the colour formats); then, for
  // alpha >= 0, the alpha. A negative alpha leaves it.
  void Fill(double value, std::int32_t alpha = -1);
  void Flip(TKXFlipDirection direction);
  bool Full() const { return full_; }
  // Whether every sample holds its maximum; remembered in Full().
  bool IsFull();
  TKXGrayWindow GrayWindow() const { return grayWindow_; }
  void SetGrayWindow(double low, double high) { grayWindow_ = {low, high}; }
  TKXBilevelMode BilevelMode() const { return bilevelMode_; }
  void SetBilevelMode(TKXBilevelMode mode) { bilevelMode_ = mode; }

  // --- Alpha channel and channel selection.
  // The separate alpha channel, created (opaque) when missing.
  TKXBitmap* AlphaChannel();
  // The separate alpha channel or null, never creating it.
  TKXBitmap* AlphaChannelIfAny() const { return alphaChannel_.get(); }
  bool HasAlphaChannel(bool discardIfFull = false);
  void RemoveAlphaChannel(bool merge = false, TColor backgroundColor = 0xFFFFFF);
  TKXAlphaMode AlphaMode() const;
  void SetAlphaMode(TKXAlphaMode mode);
  bool IsAlphaChannel() const { return isAlphaChannel_; }
  TKXChannel SelectedChannel() const { return selectedChannel_; }
  void SetSelectedChannel(TKXChannel channel);
  TKXBitmap* EffectiveBitmap();

  // --- Vision image exchange (kxxBitmapsVision.cpp). The vision plug-in must
  // have been accepted (kxpiKXVision in LoadedPlugIns); plug-in failures raise.
  // Samples travel in the bitmap's own byte order; kx8p, kxCMYK and kxCIELab
  // come back as kx8g, kx32RGB and kx24RGB.
  // copy true: `image` becomes a new plug-in image holding a copy of the
  // pixels; an empty bitmap gives no image. copy false: `image` becomes an
  // image laid over this bitmap's own pixels, valid only until the storage
  // is rebuilt, moved or freed; the bitmap is first turned into top-down
  // single-block memory (kx8p into kx24RGB). That image gets the horizontal
  // resolution of IOParams(), or without them of the I/O parameters of the
  // viewer showing the bitmap. Rows shorter than the pixels raise "Invalid
  // Source".
  // Without copying, the pixels stay pinned while anyone holds the image:
  // Allocate, SetLocation and PlatformCanvas raise instead of moving them.
  void ToVisionImage(bool copy, TKXVisionRef<TKXVisionImage>& image);
  // Copies the image (and its alpha image) in, then asks the viewer showing
  // the bitmap to show it. A depth and channel count with no pixel format
  // raises "Unsupported pixel format" and leaves the bitmap empty.
  void AssignVisionImage(TKXVisionImage& image);

  // --- I/O parameters, made on first request.
  TKXIOParams& IOParams();
  bool HasIOParams() const { return ioParams_ != nullptr; }

  // --- Notification.
  void Changed();
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  TKXBitmapEvent OnChange;
  TObject* OwnerView() const { return ownerView_; }
  void SetOwnerView(TObject* view) { ownerView_ = view; }

private:
  void InitEmpty();
  // `zeroed` false is for callers that overwrite every byte of every row.
  bool BuildStorage(bool zeroed = true);
  bool BuildFileStorage(std::int64_t size);
  bool BuildSingleBlock(std::int64_t size, bool zeroed);
  bool BuildSegments(std::int64_t size);
  bool BuildPlatformStorage(std::int64_t size);
  void ReleasePlatformBitmap();
  void ReleaseVectorCanvas();
  // Raises when a plug-in image lies over the pixels that are about to move.
  void RefuseToMovePinnedPixels();
  // OwnerView when it listens as a TKXBitmapViewer, else null.
  TKXBitmapViewer* OwnerViewer() const { return dynamic_cast<TKXBitmapViewer*>(ownerView_); }
  void TakeStorageFrom(TKXBitmap& source);
  // Moves the pixels into `old` and builds storage of `format` with the same
  // geometry and row order; false when the storage cannot be had.
  bool RebuildStorageAs(TKXPixelFormat format, TKXBitmap& old, bool zeroed);
  // Catches up with changes made to the platform bitmap from outside before
  // its pixels are reached: see kxxBitmapsStorage.cpp.
  void FollowPlatformBitmap();
  // The alpha mode once a platform bitmap changed from outside is followed.
  TKXAlphaMode AlphaModeAfterPlatformChange() const;
  void ApplyCanvasTransform();
  void ConvertPlatformFormat(TKXPixelFormat format);
  void CopyRowsFrom(TKXBitmap& source);
  // Zeroes every row from pixel `column` to the end of the row, padding included.
  void ClearColumnsFrom(std::int32_t column);
  bool InOneBlock() const;
  friend class TKXRowAddresses;
  void ReverseRows();
  void ReverseColumns();
  void BlendOnto(TColor background);
  void CopyRectFrom(TKXBitmap& source, const TKXPixelRect& rect);
  void CopyRectFrom(gdi::TBitmap& source, const TKXPixelRect& rect);
  void CopyAlphaToFourthBytes();
  void CopyFourthBytesToAlpha();
  TKXBitmap& CreateAlphaChannel();
  void ExtractChannel(std::uint8_t channel);
  void WriteBackChannel();
  // Moves file or segmented storage into one block of memory, so that row 0
  // lies at the lowest or highest address and rows RowLength() apart;
  // false when no block can be had (the bitmap is then unchanged).
  bool MoveToSingleBlock();
  // Copies min(row lengths) bytes of each of the image's rows into ScanLine.
  void CopyRowsFromVision(TKXVisionImage& image);
  friend void CopyFromBuffer(TKXBitmap& bitmap, const void* data, std::int32_t width, std::int32_t height,
                             TKXPixelFormat pixelFormat, TKXRowOrder rowOrder, std::int32_t rowLength);
  void FillRowPattern(std::vector<std::uint8_t>& row, double value, std::int32_t alpha);

  std::unique_ptr<TKXPixelStorage> storage_;  // never null
  TKXArrayOfTRGB palette_;
  std::int32_t paletteUsed_ = 256;
  std::unique_ptr<TKXBitmap> alphaChannel_;
  bool isAlphaChannel_ = false;
  bool full_ = false;
  std::int64_t fileThreshold_ = 0;
  std::int32_t rowAlignment_ = 32;
  std::uint8_t allocatorKind_ = 2;
  bool needsAllocation_ = true;
  TKXCanvasHolder vectorCanvas_{nullptr, nullptr};
  TKXCanvasFollower vectorCanvasFollows_ = nullptr;
  bool modified_ = false;
  std::uint8_t channelKind_ = 0;
  TKXChannel selectedChannel_ = kxchNone;
  std::unique_ptr<TKXBitmap> channelBitmap_;
  TObject* ownerView_ = nullptr;
  std::unique_ptr<TKXIOParams> ioParams_;
  std::unique_ptr<TKXLentPixels> lentPixels_;  // made on the first image laid over the pixels
  TKXAlphaMode alphaMode_ = kxamSeparate;
  TKXGrayWindow grayWindow_;
  TKXBilevelMode bilevelMode_ = kxblThreshold;
};

// Copies a pixel buffer into `bitmap` (reusing its storage when the size
// and format stay). Row r of the buffer lies at data + r * rowLength for
// kxTopDown, at data + (height - 1 - r) * rowLength for kxBottomUp. A null
// address, a size below 1 or rows shorter than the pixels raise "Invalid
// Source" and leave the bitmap untouched; the buffer is only read.
void CopyFromBuffer(TKXBitmap& bitmap, const void* data, std::int32_t width, std::int32_t height,
                    TKXPixelFormat pixelFormat, TKXRowOrder rowOrder, std::int32_t rowLength);

// A device-independent bitmap of 1 or 24 bits per pixel over the platform
// layer, without palette. ScanLine is null outside 0..Height-1.
class TKXDibbitmap : public TKXBaseBitmap {
public:
  TKXDibbitmap();
  ~TKXDibbitmap() override;
  TKXDibbitmap(const TKXDibbitmap&) = delete;
  TKXDibbitmap& operator=(const TKXDibbitmap&) = delete;

  std::uint8_t* ScanLine(std::int32_t row) override;
  std::int32_t BitsPerPixel() const override { return bitsPerPixel_; }
  std::int32_t Height() const override { return height_; }
  std::int32_t Width() const override { return width_; }
  // Raise "Cannot resize TKXDibBitmap" for any other value.
  void SetWidth(std::int32_t width) override;
  void SetHeight(std::int32_t height) override;
  TKXPixelFormat PixelFormat() const override;
  std::int64_t RowLength() const override { return rowLength_; }
  TRGB* Palette() override { return nullptr; }
  TRGB PaletteEntry(std::int32_t) const override { return TRGB{}; }
  void SetPaletteEntry(std::int32_t, const TRGB&) override {}
  std::int32_t PaletteLength() const override { return 0; }
  std::int32_t PaletteUsed() const override { return 0; }
  void SetPaletteUsed(std::int32_t) override {}
  // Only kx1g and kx24RGB; the fill arguments are ignored.
  bool Allocate(std::int32_t width, std::int32_t height, TKXPixelFormat format, double fillValue = -1.0,
                std::int32_t alpha = 255) override;
  bool Allocate(std::int32_t width, std::int32_t height, std::int32_t fillColor, std::int32_t alpha) override;
  // From another TKXDibbitmap; "Invalid Source" otherwise.
  void Assign(TObject* source) override;
  void AssignImage(TKXBaseBitmap& source) override;
  void CopyPaletteTo(TObject*) override {}
  gdi::TBitmap* Bitmap() { return bitmap_.get(); }

private:
  void Release();

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t bitsPerPixel_ = 0;
  std::int64_t rowLength_ = 0;
  std::unique_ptr<gdi::TBitmap> bitmap_;
};

}  // namespace rastova
