#pragma once
// Internals of kxxBitmaps shared by its .cpp files; not part of the API.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "lib/bitmap/kxxBitmaps.h"
#include "platform/gdi/Bitmap.h"
#include "platform/win/WorkerPool.h"

namespace rastova::win {
class TTempFile;
}

namespace rastova {

// The plug-in images laid over a bitmap's pixels. The bitmap holds a
// reference to each, so that it can tell whether anyone else still does:
// while one is held elsewhere the pixels are pinned. The plug-in is called
// only while the library that made the images is the one loaded; after an
// unload the images are forgotten, not released into a module that is gone.
class TKXLentPixels {
public:
  TKXLentPixels() = default;
  ~TKXLentPixels() { LetGo(); }
  TKXLentPixels(const TKXLentPixels&) = delete;
  TKXLentPixels& operator=(const TKXLentPixels&) = delete;

  void Lend(TKXVisionImage& image);
  // True while an image is held by anyone but the bitmap; the others are let go.
  bool Pinned();
  void LetGo();

private:
  bool MakerLoaded() const;

  std::vector<TKXVisionImage*> images_;  // one reference each
  const void* maker_ = nullptr;          // the plug-in root that made them
};

// A zero-filled block of pixel memory. Every allocator kind is served by
// calloc, which takes fresh pages from the system for large blocks (already
// zero, nothing to clear) and reuses freed memory for smaller ones.
struct TKXMemoryBlock {
  static constexpr std::int64_t kGlobalLimit = 2147483643;  // what kinds 1 and 2 serve at most

  // A block of `size` bytes, zero-filled unless `zeroed` is false, or null.
  static std::unique_ptr<TKXMemoryBlock> Make(std::int64_t size, bool zeroed = true);
  ~TKXMemoryBlock();
  explicit TKXMemoryBlock(std::uint8_t* start) : Start(start) {}
  TKXMemoryBlock(const TKXMemoryBlock&) = delete;
  TKXMemoryBlock& operator=(const TKXMemoryBlock&) = delete;

  std::uint8_t* Start;
};

// The temporary file of file storage and the row buffers handed out over it.
// Physical row p (see TKXBitmap::ScanLine) lives at offset p * RowLength.
class TKXFileBuffer {
public:
  TKXFileBuffer();
  ~TKXFileBuffer();
  TKXFileBuffer(const TKXFileBuffer&) = delete;
  TKXFileBuffer& operator=(const TKXFileBuffer&) = delete;

  // Creates the file of rowLength * height bytes in `folder`; false with
  // "Unable to create <name>" in `error` when it cannot.
  bool Open(const std::string& folder, std::int64_t rowLength, std::int32_t height, std::string& error);
  // Drops every row buffer unwritten and deletes the file.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  std::int64_t RowLength() const { return rowLength_; }
  std::int32_t Height() const { return height_; }

  // A row buffer is read from the file when handed out with kxaRead, and
  // written back when released if it was handed out with kxaWrite, so that
  // narrowing Access later never drops a pending write.
  //
  // Releases the current row buffer and hands out one for physical row `row`.
  std::uint8_t* CurrentRow(std::int32_t row, TKXAccess access);
  // Releases the current row buffer; the new buffer stays until UnlockRow.
  std::uint8_t* LockRow(std::int32_t row, TKXAccess access);
  // Releases the first buffer locked for `row`.
  void UnlockRow(std::int32_t row);
  // Releases the current row buffer.
  void ReleaseCurrent();

  // Copies the whole file content of `source` (same size) in 1 MiB pieces.
  void CopyContentFrom(TKXFileBuffer& source);

private:
  struct TRowBuffer {
    std::int32_t Row = -1;
    bool WriteBack = false;
    std::vector<std::uint8_t> Bytes;
  };

  void Fill(TRowBuffer& buffer, std::int32_t row, TKXAccess access);
  void Release(TRowBuffer& buffer);

  std::unique_ptr<win::TTempFile> file_;
  std::int64_t rowLength_ = 0;
  std::int32_t height_ = 0;
  TRowBuffer current_;
  std::list<TRowBuffer> locked_;  // a list keeps every buffer's address
};

// A bitmap's pixels and the geometry they have. The storage answers its
// geometry itself, and platform storage asks its platform bitmap, which
// others may resize or convert through TKXBitmap::PlatformBitmap(): nothing
// is mirrored, so reading the geometry writes nothing and may happen on
// several threads at once. Without pixels the storage keeps the geometry
// asked for, which the next build uses.
//
// Memory and file storage lay physical row p (see TKXBitmap::ScanLine) at
// p * RowLength(): memory in one block from memoryBase_, or in segments of
// rowsPerSegment_ rows each.
class TKXPixelStorage {
public:
  TKXPixelStorage();
  ~TKXPixelStorage();
  TKXPixelStorage(const TKXPixelStorage&) = delete;
  TKXPixelStorage& operator=(const TKXPixelStorage&) = delete;

  // An empty storage that builds where this one does, in its format.
  std::unique_ptr<TKXPixelStorage> EmptyLike() const;

  TKXLocation Location() const { return location_; }
  TKXRowOrder RowOrder() const { return rowOrder_; }
  std::int32_t Width() const { return OnPlatform() ? platform_->Width() : width_; }
  std::int32_t Height() const { return OnPlatform() ? platform_->Height() : height_; }
  // A platform bitmap's 8 bits are gray for the gray ramp (or an alpha
  // channel), indexed otherwise; its device form reads as the 24 bits it
  // becomes before its pixels are next reached.
  TKXPixelFormat PixelFormat() const { return OnPlatform() ? PlatformFormat() : format_; }
  std::int64_t RowLength() const;
  // Zero until pixels have been built or attached.
  std::int32_t BitsPerPixel() const { return HasPixels() ? PixelFormatBits(PixelFormat()) : 0; }
  std::int32_t ChannelCount() const { return HasPixels() ? PixelFormatChannels(PixelFormat()) : 0; }
  bool HasPixels() const { return platform_ || memoryBase_ || !segments_.empty() || file_->IsOpen(); }
  bool InOneBlock() const { return location_ == kxMemory && memoryBase_ && segments_.empty(); }
  std::int32_t SegmentCount() const { return static_cast<std::int32_t>(segments_.size()); }
  gdi::TBitmap* Platform() const { return platform_.get(); }
  TKXFileBuffer& File() const { return *file_; }

  // The physical row of logical row `row`.
  std::int64_t PhysicalRow(std::int32_t row) const {
    return rowOrder_ == kxTopDown ? row : std::int64_t{Height()} - 1 - row;
  }
  // The address of logical row `row`; file storage hands out its current
  // row buffer. Null without pixels.
  std::uint8_t* Row(std::int32_t row, TKXAccess access);

  // Whether the platform bitmap's size or format differs from what its
  // owner last noted, i.e. someone else changed it.
  bool PlatformChangedSinceNoted() const;
  void NotePlatformShape();

  // Drops the pixels; where it builds, the row order and the format stay.
  void Free();

private:
  friend class TKXBitmap;

  struct TShape {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    TKXPixelFormat Format = kxNull;
    friend bool operator==(const TShape&, const TShape&) = default;
  };

  // Whether the platform bitmap holds the pixels and answers for them.
  bool OnPlatform() const { return location_ == kxTBitmap && platform_; }
  TKXPixelFormat PlatformFormat() const;
  TShape PlatformShape() const { return TShape{Width(), Height(), PixelFormat()}; }

  TKXLocation location_ = kxFile;
  TKXRowOrder rowOrder_ = kxBottomUp;
  // The geometry of memory and file storage, or asked for without pixels.
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  TKXPixelFormat format_ = kxNull;
  std::int64_t rowLength_ = 0;
  bool grayEightBit_ = false;  // an alpha channel's 8 bits are gray whatever the table
  bool external_ = false;      // memoryBase_ is the caller's
  std::uint8_t* memoryBase_ = nullptr;
  std::unique_ptr<TKXMemoryBlock> block_;
  std::vector<std::unique_ptr<TKXMemoryBlock>> segments_;
  std::int32_t rowsPerSegment_ = 0;
  std::unique_ptr<TKXFileBuffer> file_;
  std::unique_ptr<gdi::TBitmap> platform_;
  TShape noted_;  // the platform shape the owner last saw
};

// Settings the bitmap reads; the defaults apply before the library starts.
struct TKXBitmapSettings {
  std::int32_t Red = 21;
  std::int32_t Green = 71;
  std::int32_t Blue = 8;
  bool AllowFileFallback = true;
  bool AllowSegmentedMemory = true;
  std::uint8_t AllocatorKind = 2;
  std::int64_t FileThreshold = -1;
  std::string TempPath;

  static TKXBitmapSettings Current();
  // Only the gray weights, for per-pixel callers.
  static TKXBitmapSettings CurrentWeights();
  // Gray from a colour by the weights.
  std::uint8_t Gray(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    return static_cast<std::uint8_t>((Red * r + Green * g + Blue * b) / 100);
  }
};

// The file threshold a new bitmap gets.
std::int64_t DefaultFileThreshold();

// The logical row to visit `i`-th of the first `rows` rows so that the
// visits walk `bitmap`'s memory upwards: the hardware prefetches ascending
// addresses far better, and bottom-up storage (the default) keeps logical
// row 0 at the highest address.
inline std::int32_t RowInMemoryOrder(const TKXBitmap& bitmap, std::int32_t i, std::int32_t rows) {
  return bitmap.RowOrder() == kxTopDown ? i : rows - 1 - i;
}

// The addresses of a bitmap's logical rows: stepped from row 0 where the
// pixels lie in one block, looked up row by row otherwise.
class TKXRowAddresses {
public:
  explicit TKXRowAddresses(TKXBitmap& bitmap) : bitmap_(bitmap) {
    if (!bitmap.InOneBlock() || bitmap.IsEmpty()) return;
    row0_ = bitmap.ScanLine(0);
    step_ = bitmap.RowOrder() == kxTopDown ? bitmap.RowLength() : -bitmap.RowLength();
  }
  std::uint8_t* operator()(std::int32_t row) const { return row0_ ? row0_ + row * step_ : bitmap_.ScanLine(row); }
  bool InOneBlock() const { return row0_ != nullptr; }
  // The row at the lowest address, where the block starts (one block only).
  std::uint8_t* Lowest() const { return step_ > 0 ? row0_ : row0_ + (bitmap_.Height() - 1) * step_; }

private:
  TKXBitmap& bitmap_;
  std::uint8_t* row0_ = nullptr;
  std::int64_t step_ = 0;
};

// What the rows of a split do to each byte, which sets the picture size
// from which the split pays (measured with bench/bitmap):
// - Moves: copies and flips, which one core does about as fast as the
//   caches take the bytes; below a megapixel, more cores only trade cache
//   lines (a 640 x 480 flip on four cores took 1.5x its time on one).
// - Computes: conversions, which keep a core busy on each byte, so that a
//   few cores beat one from small pictures on, as OpenCV splits its own.
enum class TRowWork { Moves, Computes };

// Runs body over rows [0, rows) of a picture `width` pixels wide, split by
// rows over the worker pool when `inMemory` (every bitmap involved keeps
// its rows in memory). File storage hands out one row buffer at a time, so
// its rows stay on the calling thread, in order.
void ForRowRanges(std::int32_t rows, std::int64_t width, bool inMemory, TRowWork work, win::TRangeFunction body);

// Row conversion between pixel formats; see kxxBitmapsConvert.cpp. Every
// byte of every target row is written, padding included.
// Converts every pixel of `source` into `target` (same size, storage built);
// `window` is the source's gray window, `bilevel` the target's mode.
void ConvertImage(TKXBitmap& source, TKXBitmap& target, const TKXGrayWindow& window, TKXBilevelMode bilevel);

// The colour-to-CMYK and colour-to-Lab rules, and back.
void RGBToCMYK(const TRGB& c, std::uint8_t* out);
TRGB CMYKToRGB(const std::uint8_t* in);
void RGBToLab(const TRGB& c, std::uint8_t* out);
TRGB LabToRGB(const std::uint8_t* in);

// The colour of a 24-bit colour value (red * 65536 + green * 256 + blue).
constexpr TRGB RGBOf(std::int64_t color) {
  return TRGB{static_cast<std::uint8_t>(color & 0xFF), static_cast<std::uint8_t>((color >> 8) & 0xFF),
              static_cast<std::uint8_t>((color >> 16) & 0xFF)};
}
// The colour of a platform colour value (red in the low byte).
constexpr TRGB RGBOfPlatform(TColor color) {
  return TRGB{static_cast<std::uint8_t>((color >> 16) & 0xFF), static_cast<std::uint8_t>((color >> 8) & 0xFF),
              static_cast<std::uint8_t>(color & 0xFF)};
}

// Narrows a bitmap's Access for a scope and restores it.
class TKXAccessGuard {
public:
  TKXAccessGuard(TKXBaseBitmap& bitmap, TKXAccess access) : bitmap_(bitmap), saved_(bitmap.Access) {
    bitmap.Access = access;
  }
  ~TKXAccessGuard() { bitmap_.Access = saved_; }
  TKXAccessGuard(const TKXAccessGuard&) = delete;
  TKXAccessGuard& operator=(const TKXAccessGuard&) = delete;

private:
  TKXBaseBitmap& bitmap_;
  TKXAccess saved_;
};

inline constexpr TKXAccess kxaReadOnly{kxaRead};
inline constexpr TKXAccess kxaWriteOnly{kxaWrite};
inline constexpr TKXAccess kxaReadWrite{kxaRead, kxaWrite};

}  // namespace rastova
