// TKXBitmap: construction, geometry, allocation, row access and copies.

#include "lib/bitmap/kxxBitmaps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include <QImage>

#include "lib/bitmap/kxxBitmaps_p.h"
#include "lib/core/kxException.h"
#include "platform/com/MediaType.h"
#include "platform/gdi/Bitmap.h"

namespace rastova {
namespace {

// As a fill value for Allocate this means white pixels with alpha 0, while -1.0 means that the
// pixels are not filled at all.
constexpr double kNoColor = 536870911.0;  // the colour value 0x1FFFFFFF
constexpr std::int32_t kWhite = 16777215;

// The three tables are indexed by the pixel format's value, so their order must match the
// enumeration's. Bits alone do not tell the formats apart: kx32f and kx32RGB both take 32 bits,
// but the first has one channel and the second four.
constexpr std::int32_t kBits[] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
constexpr std::int32_t kChannels[] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
constexpr const char* kNames[] = {"kxNull", "kx1g",   "kx8p",    "kx8g",     "kx16g",  "kx24RGB",
                                  "kx32f",  "kxCMYK", "kx48RGB", "kxCIELab", "kx32RGB"};

// Guards the table lookups below; kx32RGB must stay the last format. A value beyond it reads as
// kxNull, with 0 bits and 0 channels.
bool Known(TKXPixelFormat format) { return format <= kx32RGB; }

}  // namespace

const char* PixelFormatName(TKXPixelFormat format) { return Known(format) ? kNames[format] : kNames[0]; }
std::int32_t PixelFormatBits(TKXPixelFormat format) { return Known(format) ? kBits[format] : 0; }
std::int32_t PixelFormatChannels(TKXPixelFormat format) { return Known(format) ? kChannels[format] : 0; }

// Bytes in a row, rounded up to the alignment, which is given in bits. Ten pixels of 24 bits are
// 240 bits; aligned to 32 that makes 8 units of 4 bytes, so 32 bytes, and aligned to 8 it makes
// 30. An alignment that is not a positive multiple of 8 counts as 32.
std::int64_t KXRowLength(std::int32_t width, std::int32_t bitsPerPixel, std::int32_t alignment) {
  if (alignment <= 0 || alignment % 8 != 0) alignment = 32;
  // The product is taken in 64 bits, since a wide row of deep pixels can exceed 32 bits.
  const std::int64_t bits = std::int64_t{width} * bitsPerPixel;
  return ((bits + alignment - 1) / alignment) * (alignment / 8);
}

// ---------------------------------------------------------------- life

void TKXBitmap::InitEmpty() {
  // Has to run before anything else in a constructor, as the geometry getters and Allocate use
  // storage_ without a null check.
  storage_ = std::make_unique<TKXPixelStorage>();
  allocatorKind_ = TKXBitmapSettings::Current().AllocatorKind;
  fileThreshold_ = DefaultFileThreshold();
}

TKXBitmap::TKXBitmap() { InitEmpty(); }

TKXBitmap::TKXBitmap(std::int32_t width, std::int32_t height, TKXPixelFormat format, double fillValue,
                     std::int32_t alpha) {
  InitEmpty();
  Allocate(width, height, format, fillValue, alpha);
  // Allocate ends in Changed, which sets modified_; clearing it last makes a newly built bitmap
  // count as unmodified. The constructors below do the same.
  modified_ = false;
}

TKXBitmap::TKXBitmap(std::int32_t width, std::int32_t height, std::int32_t fillColor, std::int32_t alpha) {
  InitEmpty();
  Allocate(width, height, fillColor, alpha);
  modified_ = false;
}

TKXBitmap::TKXBitmap(TObject* source) {
  InitEmpty();
  Assign(source);
  modified_ = false;
}

TKXBitmap::TKXBitmap(TKXBitmap& source, const TKXPixelRect& rect) {
  InitEmpty();
  CopyRectFrom(source, rect);
  modified_ = false;
}

TKXBitmap::TKXBitmap(gdi::TBitmap& source, const TKXPixelRect& rect) {
  InitEmpty();
  CopyRectFrom(source, rect);
  modified_ = false;
}

// The viewer is fetched before the link to it is cleared, and the link is cleared before the call,
// so BitmapDestroyed runs while the pixels still exist but ownerView_ is already null.
TKXBitmap::~TKXBitmap() {
  TKXBitmapViewer* const viewer = OwnerViewer();
  ownerView_ = nullptr;
  if (viewer) viewer->BitmapDestroyed(*this);
  ReleaseVectorCanvas();
  FreeImage(true);
}

// ---------------------------------------------------------------- geometry

std::int32_t TKXBitmap::BitsPerPixel() const { return storage_->BitsPerPixel(); }
std::int32_t TKXBitmap::Height() const { return storage_->Height(); }
std::int32_t TKXBitmap::Width() const { return storage_->Width(); }
TKXPixelFormat TKXBitmap::PixelFormat() const { return storage_->PixelFormat(); }
std::int64_t TKXBitmap::RowLength() const { return storage_->RowLength(); }
std::int32_t TKXBitmap::ChannelCount() const { return storage_->ChannelCount(); }
TKXLocation TKXBitmap::Location() const { return storage_->Location(); }
TKXRowOrder TKXBitmap::RowOrder() const { return storage_->RowOrder(); }
std::int32_t TKXBitmap::SegmentCount() const { return storage_->SegmentCount(); }

// One zero is enough: a bitmap that has been given a width but no height yet is still empty.
bool TKXBitmap::IsEmpty() const {
  const TKXPixelStorage& storage = *storage_;
  return storage.Width() == 0 || storage.Height() == 0 || storage.RowLength() == 0 || storage.BitsPerPixel() == 0;
}

// Pixels outside a platform bitmap are rebuilt by Resize, and an existing platform bitmap changes
// its own width. With no format or no height there is nothing to rebuild, so the width is just
// recorded. On a 0 x 0 bitmap of format kx24RGB, SetWidth(10) notes the 10, and SetHeight(5) then
// finds a width and builds 10 x 5.
void TKXBitmap::SetWidth(std::int32_t width) {
  FollowPlatformBitmap();
  if (width == storage_->Width()) return;
  // The alpha channel follows here, which is why Resize below is told to leave it alone.
  if (alphaChannel_) alphaChannel_->SetWidth(width);
  if (storage_->Location() != kxTBitmap) {
    if (storage_->PixelFormat() != kxNull && storage_->Height() > 0)
      Resize(width, storage_->Height(), false);
    else
      storage_->width_ = width;
  } else if (storage_->platform_) {
    storage_->platform_->SetWidth(width);
    storage_->NotePlatformShape();
    ReleaseVectorCanvas();
  } else if (storage_->PixelFormat() != kxNull && storage_->Height() > 0) {
    Allocate(width, storage_->Height(), storage_->PixelFormat());
  } else {
    storage_->width_ = width;
  }
  Changed();
}

void TKXBitmap::SetHeight(std::int32_t height) {
  FollowPlatformBitmap();
  if (height == storage_->Height()) return;
  if (alphaChannel_) alphaChannel_->SetHeight(height);
  if (storage_->Location() != kxTBitmap) {
    if (storage_->PixelFormat() != kxNull && storage_->Width() > 0)
      Resize(storage_->Width(), height, false);
    else
      storage_->height_ = height;
  } else if (storage_->platform_) {
    // The platform keeps its top rows; bottom-up, those are the last logical
    // rows, so the logical top rows are carried over by hand.
    std::vector<std::vector<std::uint8_t>> kept;
    // Logical rows to save by hand. Cutting a bottom-up bitmap from 10 rows to 6 saves rows 0 to
    // 5, and growing it to 12 saves rows 0 to 9. Top-down, the platform already keeps the right
    // rows, so none are saved.
    const std::int32_t keep = storage_->RowOrder() == kxBottomUp ? std::min(height, storage_->Height()) : 0;
    // The rows are copied out whole before the platform's height changes, because row addresses
    // taken earlier may not outlive that change.
    for (std::int32_t r = 0; r < keep; ++r) kept.emplace_back(ScanLine(r), ScanLine(r) + storage_->RowLength());
    storage_->platform_->SetHeight(height);
    storage_->NotePlatformShape();
    ReleaseVectorCanvas();
    for (std::int32_t r = 0; r < std::min(keep, storage_->Height()); ++r)
      std::memcpy(ScanLine(r), kept[static_cast<std::size_t>(r)].data(), kept[static_cast<std::size_t>(r)].size());
  } else if (storage_->PixelFormat() != kxNull && storage_->Width() > 0) {
    Allocate(storage_->Width(), height, storage_->PixelFormat());
  } else {
    storage_->height_ = height;
  }
  Changed();
}

// Moves the present pixels into a temporary, allocates the new size and copies the overlapping
// rows back; the temporary frees the old pixels when it goes out of scope. New columns are cleared
// to zero bits.
void TKXBitmap::Resize(std::int32_t width, std::int32_t height, bool alphaToo) {
  if (alphaToo && alphaChannel_) {
    // An alpha channel with no pixels, or one held in a platform bitmap, goes through the setters,
    // which know how to record a size or pass it to the platform.
    if (alphaChannel_->storage_->Location() != kxTBitmap && !alphaChannel_->IsEmpty()) {
      alphaChannel_->Resize(width, height, false);
    } else {
      alphaChannel_->SetWidth(width);
      alphaChannel_->SetHeight(height);
    }
  }
  TKXBitmap old;
  MoveTo(old);
  // MoveTo leaves this bitmap with bottom-up rows, so the old order is put back before Allocate
  // lays out the new ones.
  storage_->rowOrder_ = old.storage_->RowOrder();
  rowAlignment_ = old.rowAlignment_;
  allocatorKind_ = old.allocatorKind_;
  Allocate(width, height, old.storage_->PixelFormat());
  CopyRowsFrom(old);
  // Row copies take the old padding along, which may hold set bits.
  if (storage_->Width() > old.storage_->Width()) ClearColumnsFrom(old.storage_->Width());
  // The palette went to the temporary together with the storage and has to be brought back.
  if (!old.palette_.empty()) SetPalette(old.palette_);
  alphaMode_ = old.alphaMode_;
  // Must come after Allocate, whose FreeImage(true) would destroy an alpha channel restored
  // earlier.
  alphaChannel_ = std::move(old.alphaChannel_);
  Changed();
}

// Zeroes each row from the given column to the end of its padding. Column 10 at 1 bit per pixel
// starts in byte 1 with 2 bits to keep: the mask 0xFF00 >> 2 ends in 0xC0, which preserves pixels
// 8 and 9. At 24 bits it starts exactly at byte 30 and no mask is needed.
void TKXBitmap::ClearColumnsFrom(std::int32_t column) {
  const std::int64_t firstBit = static_cast<std::int64_t>(column) * storage_->BitsPerPixel();
  const std::int64_t firstByte = firstBit / 8;
  const auto keptBits = static_cast<unsigned>(firstBit % 8);
  if (firstByte >= storage_->RowLength()) return;
  // Write access alone would not do, since the shared byte is read, masked and written back.
  const TKXAccessGuard readingAndWriting(*this, TKXAccess{kxaRead, kxaWrite});
  for (std::int32_t r = 0; r < storage_->Height(); ++r) {
    std::uint8_t* row = ScanLine(r);
    std::int64_t from = firstByte;
    // The highest bits of a byte hold its leftmost pixels.
    if (keptBits != 0) row[from++] &= static_cast<std::uint8_t>(0xFF00u >> keptBits);
    std::memset(row + from, 0, static_cast<std::size_t>(storage_->RowLength() - from));
  }
  if (storage_->Location() == kxFile) storage_->File().ReleaseCurrent();
}

void TKXBitmap::SetRowAlignment(std::int32_t bits) {
  if (bits == rowAlignment_) return;
  // Without this the next Allocate of the same size and format would take its shortcut and keep
  // rows of the old length.
  needsAllocation_ = true;
  if (storage_->Location() != kxTBitmap) {
    rowAlignment_ = bits;
    // Resizing to the present size rebuilds the rows with the new alignment and carries the pixels
    // over.
    if (storage_->PixelFormat() != kxNull && storage_->Width() > 0 && storage_->Height() > 0)
      Resize(storage_->Width(), storage_->Height(), false);
  }
  Changed();
}

// Accepts a row length for attached memory alone, and none shorter than the packed pixels: 100
// pixels of 24 bits need at least 300 bytes. Other calls are ignored without an error.
void TKXBitmap::SetRowLength(std::int64_t rowLength) {
  if (storage_->external_ && rowLength >= KXRowLength(storage_->Width(), storage_->BitsPerPixel(), 8))
    storage_->rowLength_ = rowLength;
}

// ---------------------------------------------------------------- palette

TRGB* TKXBitmap::Palette() {
  // The caller gets the bitmap's own entries, or null when there are none. The pointer holds until
  // the palette is replaced or the image freed, and colours written through it neither reach the
  // platform's colour table nor call Changed.
  FollowPlatformBitmap();
  return palette_.empty() ? nullptr : palette_.data();
}

TRGB TKXBitmap::PaletteEntry(std::int32_t index) const {
  if (index < 0 || index >= static_cast<std::int32_t>(palette_.size())) return TRGB{};
  return palette_[static_cast<std::size_t>(index)];
}

void TKXBitmap::SetPaletteEntry(std::int32_t index, const TRGB& color) {
  if (index < 0 || index >= static_cast<std::int32_t>(palette_.size())) return;
  palette_[static_cast<std::size_t>(index)] = color;
  if (storage_->platform_ && storage_->Location() == kxTBitmap) storage_->platform_->SetColorTable(palette_);
  Changed();
}

std::int32_t TKXBitmap::PaletteLength() const { return static_cast<std::int32_t>(palette_.size()); }

// Unlike SetPaletteEntry this does not call Changed; a caller that wants the change announced does
// so itself.
void TKXBitmap::SetPalette(const TKXArrayOfTRGB& palette) {
  palette_ = palette;
  if (storage_->platform_ && storage_->Location() == kxTBitmap && storage_->PixelFormat() == kx8p)
    storage_->platform_->SetColorTable(palette_);
}

void TKXBitmap::CopyPaletteTo(TObject* target) {
  if (auto* bitmap = dynamic_cast<TKXBitmap*>(target)) {
    bitmap->SetPalette(palette_);
    bitmap->paletteUsed_ = paletteUsed_;
  }
}

// ---------------------------------------------------------------- storage

bool TKXBitmap::Allocate(std::int32_t width, std::int32_t height, TKXPixelFormat format, double fillValue,
                         std::int32_t alpha) {
  // With the same shape and no fill asked for, the pixels stay as they are, not cleared. Giving a
  // fill value or an alpha other than 255 forces a new build.
  if (!needsAllocation_ && width == storage_->Width() && height == storage_->Height() &&
      format == storage_->PixelFormat() && fillValue == -1.0 && alpha == 255) {
    Changed();
    return true;
  }
  RefuseToMovePinnedPixels();
  // This drops the palette and the alpha channel as well, so callers that want to keep them, such
  // as Resize, put them back after Allocate.
  FreeImage(true);
  storage_->width_ = width;
  storage_->height_ = height;
  storage_->format_ = format;
  bool built = false;
  try {
    built = BuildStorage();
  } catch (...) {
    needsAllocation_ = false;
    throw;
  }
  needsAllocation_ = false;
  if (!built) {
    FreeImage(false);
    // FreeImage has just emptied the storage; writing the format again lets a failed allocation
    // still report the format that was asked for.
    storage_->format_ = format;
  } else if (fillValue == kNoColor) {
    Fill(kWhite, 0);
  } else if (fillValue != -1.0) {
    // An alpha of 255 is handed to Fill as -1; other values go through unchanged.
    Fill(fillValue, alpha == 255 ? -1 : alpha);
  }
  Changed();
  return built;
}

bool TKXBitmap::Allocate(std::int32_t width, std::int32_t height, std::int32_t fillColor, std::int32_t alpha) {
  // The integer colour becomes a double in the other overload, so -1 means no fill here too.
  return Allocate(width, height, kx24RGB, fillColor, alpha);
}

void TKXBitmap::FreeImage(bool freeAlpha) {
  if (freeAlpha) alphaChannel_.reset();
  palette_.clear();
  ReleaseVectorCanvas();
  storage_->Free();
  full_ = false;
}

// The source keeps where it builds and its format, with no pixels.
void TKXBitmap::TakeStorageFrom(TKXBitmap& source) {
  // The replacement is built before anything moves, so the source never holds a null storage, and
  // an exception here leaves both bitmaps as they were.
  std::unique_ptr<TKXPixelStorage> emptied = source.storage_->EmptyLike();
  storage_ = std::exchange(source.storage_, std::move(emptied));
  palette_ = std::move(source.palette_);
  source.palette_.clear();
  full_ = std::exchange(source.full_, false);
}

// Uses the caller's buffer as the pixels, without copying. With freeFirst the old image is gone
// even when the arguments are then refused. Row length follows from this bitmap's alignment, so a
// buffer with other spacing needs a SetRowLength call afterwards.
void TKXBitmap::AttachMemory(void* data, std::int32_t width, std::int32_t height, TKXPixelFormat format,
                             bool freeFirst, TKXRowOrder rowOrder) {
  if (freeFirst) FreeImage(true);
  if (!data || width <= 0 || height <= 0) return;
  storage_->width_ = width;
  storage_->height_ = height;
  storage_->format_ = format;
  storage_->rowLength_ = KXRowLength(width, PixelFormatBits(format), rowAlignment_);
  storage_->location_ = kxMemory;
  storage_->external_ = true;
  storage_->memoryBase_ = static_cast<std::uint8_t*>(data);
  storage_->rowOrder_ = rowOrder;
  // Makes room for the full 256 entries, so that SetPaletteEntry accepts indexes from 0 to 255 at
  // once.
  if (format == kx8p) palette_.resize(256);
  ReleaseVectorCanvas();
}

// Hands pixels, palette, alpha channel and vector canvas to the target without copying pixels.
// This bitmap keeps its format and its OnChange handler, but has no pixels. Neither side calls
// Changed.
void TKXBitmap::MoveTo(TKXBitmap& target) {
  if (&target == this) return;
  target.FreeImage(true);
  target.TakeStorageFrom(*this);
  target.paletteUsed_ = paletteUsed_;
  target.rowAlignment_ = rowAlignment_;
  target.allocatorKind_ = allocatorKind_;
  target.SetVectorCanvas(std::move(vectorCanvas_), vectorCanvasFollows_);
  // The canvas was tied to this bitmap, so it is told of its new one, after the storage has
  // arrived there.
  if (target.vectorCanvas_ && target.vectorCanvasFollows_) target.vectorCanvasFollows_(*target.vectorCanvas_, target);
  target.alphaChannel_ = std::move(alphaChannel_);
  target.alphaMode_ = alphaMode_;
  target.OnChange = OnChange;
  storage_->rowOrder_ = kxBottomUp;
  // The moved bitmap must build again at its next Allocate, whatever the shape asked for.
  needsAllocation_ = true;
  target.needsAllocation_ = false;
}

// ---------------------------------------------------------------- rows

namespace {

// Copies `rows` logical rows between two blocks whose logical row 0 is at
// `from0` / `to0`, with no per-row lookup; rows laid out alike in both go
// in one copy.
void CopyBlockRows(const std::uint8_t* from0, TKXRowOrder fromOrder, std::int64_t fromLength, std::uint8_t* to0,
                   TKXRowOrder toOrder, std::int64_t toLength, std::int32_t rows, std::size_t length) {
  // A step is the signed distance from one logical row to the next: bottom-up rows lie at falling
  // addresses, so theirs is negative.
  const std::int64_t fromStep = fromOrder == kxTopDown ? fromLength : -fromLength;
  const std::int64_t toStep = toOrder == kxTopDown ? toLength : -toLength;
  // The logical row with the lowest address, where a single copy has to start. For 4 bottom-up
  // rows of 100 bytes that is row 3, at to0 - 300, and 400 bytes are copied from there. Equal
  // steps mean the source is laid out alike, so the same row serves both.
  const std::int32_t lowest = toOrder == kxTopDown ? 0 : rows - 1;
  if (fromStep == toStep && static_cast<std::size_t>(toLength) == length) {
    std::memcpy(to0 + lowest * toStep, from0 + lowest * fromStep, length * static_cast<std::size_t>(rows));
    return;
  }
  for (std::int32_t i = 0; i < rows; ++i) {
    // Visits the target at rising addresses, whichever way its rows run.
    const std::int64_t r = toOrder == kxTopDown ? i : rows - 1 - i;
    std::memcpy(to0 + r * toStep, from0 + r * fromStep, length);
  }
}

}  // namespace

// A conversion splits from two parts of this many pixels on: a 640 x 480
// picture goes in nine.
constexpr std::int64_t kComputePartPixels = std::int64_t(1) << 15;

// Runs the body over the rows, split among threads when the pixels are in memory; otherwise the
// calling thread does them in one range. For computing work a part has 32768 / width rows, 51 at a
// width of 640, and at least one row however wide the picture. The body must cope with ranges
// running at the same time.
void ForRowRanges(std::int32_t rows, std::int64_t width, bool inMemory, TRowWork work, win::TRangeFunction body) {
  if (!inMemory) return body(0, rows);
  if (work == TRowWork::Moves) return win::ParallelRows(rows, width, body);
  win::ParallelFor(rows, std::max<std::int64_t>(1, kComputePartPixels / std::max<std::int64_t>(width, 1)), body);
}

std::uint8_t* TKXBitmap::ScanLine(std::int32_t row) {
  if (storage_->Platform()) FollowPlatformBitmap();
  return storage_->Row(row, Access);
}

// Rows of an open file are locked by physical number, hence the translation from the logical row.
// Pair it with UnlockRow on the same row; for other storage it is plain ScanLine and unlocking
// does nothing.
std::uint8_t* TKXBitmap::LockRow(std::int32_t row) {
  TKXPixelStorage& storage = *storage_;
  if (storage.Location() == kxFile && storage.File().IsOpen())
    return storage.File().LockRow(static_cast<std::int32_t>(storage.PhysicalRow(row)), Access);
  return ScanLine(row);
}

void TKXBitmap::UnlockRow(std::int32_t row) {
  TKXPixelStorage& storage = *storage_;
  if (storage.Location() == kxFile && storage.File().IsOpen())
    storage.File().UnlockRow(static_cast<std::int32_t>(storage.PhysicalRow(row)));
}

// At 1 bit per pixel this is the byte that holds the pixel, and the caller picks the bit: x = 10
// gives byte 1, mask 0x20. Neither x nor the unnamed third argument is checked.
std::uint8_t* TKXBitmap::PixelAddress(std::int32_t x, std::int32_t y, std::int32_t) {
  std::uint8_t* line = ScanLine(y);
  if (storage_->PixelFormat() == kx1g) return line + x / 8;
  return line + std::int64_t{x} * (storage_->BitsPerPixel() / 8);
}

// Copies the overlapping rows, the smaller row length of each.
void TKXBitmap::CopyRowsFrom(TKXBitmap& source) {
  // Bytes are copied as they are, with no conversion, so both bitmaps must have the same pixel
  // format.
  const TKXAccessGuard reading(source, kxaReadOnly);
  const TKXAccessGuard writing(*this, kxaWriteOnly);
  const std::int32_t rows = std::min(source.Height(), Height());
  const auto length = static_cast<std::size_t>(std::min(source.RowLength(), RowLength()));
  if (rows > 0 && InOneBlock() && source.InOneBlock()) {
    // Row addresses are looked up once, before the split; the parallel ranges then do pointer
    // arithmetic alone and write separate rows.
    const std::uint8_t* from0 = source.ScanLine(0);
    std::uint8_t* to0 = ScanLine(0);
    const std::int64_t fromStep =
        source.storage_->RowOrder() == kxTopDown ? source.storage_->RowLength() : -source.storage_->RowLength();
    const std::int64_t toStep = storage_->RowOrder() == kxTopDown ? storage_->RowLength() : -storage_->RowLength();
    ForRowRanges(rows, storage_->Width(), true, TRowWork::Moves, [&](std::int64_t first, std::int64_t last) {
      // Shifting both bases by the range's first row makes that row the logical row 0 of the block
      // being copied.
      CopyBlockRows(from0 + first * fromStep, source.storage_->RowOrder(), source.storage_->RowLength(),
                    to0 + first * toStep, storage_->RowOrder(), storage_->RowLength(),
                    static_cast<std::int32_t>(last - first), length);
    });
    return;
  }
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::int32_t r = RowInMemoryOrder(*this, i, rows);
    const std::uint8_t* from = source.ScanLine(r);
    std::memcpy(ScanLine(r), from, length);
  }
  if (storage_->Location() == kxFile) storage_->File().ReleaseCurrent();
}

bool TKXBitmap::InOneBlock() const { return storage_->InOneBlock(); }

// ---------------------------------------------------------------- copies

void TKXBitmap::AssignImage(TKXBaseBitmap& base) {
  auto* source = dynamic_cast<TKXBitmap*>(&base);
  if (!source) throw EKXException(4);
  // An empty source changes nothing here; Assign deals with that case itself by freeing the image.
  if (source == this || source->IsEmpty()) return;
  const std::int32_t width = source->Width();
  const std::int32_t height = source->Height();
  const TKXPixelFormat format = source->PixelFormat();
  alphaMode_ = kxamSeparate;
  needsAllocation_ = true;
  if (storage_->Location() == kxTBitmap) {
    // A platform bitmap takes just these five formats; the others are refused before its pixels
    // are touched.
    if (format != kx1g && format != kx8p && format != kx8g && format != kx24RGB && format != kx32RGB)
      throw EKXException(15);
    auto alpha = std::move(alphaChannel_);
    FreeImage(false);
    alphaChannel_ = std::move(alpha);
    storage_->width_ = width;
    storage_->height_ = height;
    storage_->format_ = format;
    BuildStorage();
  } else {
    // Storage of the same shape is reused: every byte is overwritten below.
    const bool reusable = !storage_->external_ && storage_->Width() == width && storage_->Height() == height &&
                          storage_->PixelFormat() == format &&
                          storage_->RowLength() == KXRowLength(width, PixelFormatBits(format), rowAlignment_) &&
                          (storage_->memoryBase_ || !storage_->segments_.empty() || storage_->File().IsOpen());
    if (!reusable) {
      // Rows as long as the source's are overwritten whole: no need to clear them first.
      const bool rowsOverwritten = KXRowLength(width, PixelFormatBits(format), rowAlignment_) == source->RowLength();
      auto alpha = std::move(alphaChannel_);
      FreeImage(false);
      alphaChannel_ = std::move(alpha);
      storage_->width_ = width;
      storage_->height_ = height;
      storage_->format_ = format;
      // Clearing matters when row lengths differ. Ten 24-bit pixels fill 32 bytes here but perhaps
      // 30 in attached memory; the last 2 bytes would then stay unset.
      BuildStorage(!rowsOverwritten);
    } else {
      // FreeImage does both of these on the other path; reused storage has to do them itself.
      ReleaseVectorCanvas();
      full_ = false;
    }
  }
  needsAllocation_ = false;
  // Two open files with the same row length and order hold their rows alike, so the content can be
  // copied as a whole. Both let go of their current row first.
  if (storage_->Location() == kxFile && source->storage_->Location() == kxFile && storage_->File().IsOpen() &&
      source->storage_->File().IsOpen() && storage_->RowLength() == source->storage_->RowLength() &&
      storage_->RowOrder() == source->storage_->RowOrder()) {
    source->storage_->File().ReleaseCurrent();
    storage_->File().ReleaseCurrent();
    storage_->File().CopyContentFrom(source->storage_->File());
  } else {
    CopyRowsFrom(*source);
  }
  palette_.clear();
  paletteUsed_ = 256;
  if (!source->palette_.empty()) {
    SetPalette(source->palette_);
    paletteUsed_ = source->paletteUsed_;
  }
  Changed();
}

void TKXBitmap::Assign(TObject* source) {
  if (auto* bitmap = dynamic_cast<TKXBitmap*>(source)) {
    if (bitmap == this) return;
    if (bitmap->IsEmpty()) {
      FreeImage(true);
      Changed();
      return;
    }
    AssignImage(*bitmap);
    if (bitmap->alphaChannel_) AlphaChannel()->AssignImage(*bitmap->alphaChannel_);
    // Comes after AssignImage, which resets the mode to kxamSeparate.
    alphaMode_ = bitmap->alphaMode_;
    grayWindow_ = bitmap->grayWindow_;
    bilevelMode_ = bitmap->bilevelMode_;
    return;
  }
  if (auto* dib = dynamic_cast<TKXDibbitmap*>(source)) {
    if (!Allocate(dib->Width(), dib->Height(), dib->PixelFormat())) return;
    const TKXAccessGuard writing(*this, kxaWriteOnly);
    const auto length = static_cast<std::size_t>(std::min(dib->RowLength(), RowLength()));
    for (std::int32_t r = 0; r < storage_->Height(); ++r) std::memcpy(ScanLine(r), dib->ScanLine(r), length);
    Changed();
    return;
  }
  // Reached for unsupported types and for a null source, since both casts then give null.
  throw EKXException(4);
}

void TKXBitmap::Assign(gdi::TBitmap& source) {
  // The corners are inclusive, hence the - 1: a width of 640 ends at column 639.
  CopyRectFrom(source, TKXPixelRect{0, 0, source.Width() - 1, source.Height() - 1});
  Changed();
}

void TKXBitmap::Assign(const QImage& source) {
  TKXPixelFormat format = kx24RGB;
  QImage::Format qtFormat = QImage::Format_BGR888;
  switch (source.format()) {
    case QImage::Format_Invalid: FreeImage(true); Changed(); return;
    case QImage::Format_Mono:
    // Both bit orders are converted to Format_Mono, where the highest bit is the leftmost pixel,
    // as in kx1g.
    case QImage::Format_MonoLSB: format = kx1g; qtFormat = QImage::Format_Mono; break;
    case QImage::Format_Indexed8: format = kx8p; qtFormat = QImage::Format_Indexed8; break;
    case QImage::Format_Grayscale8: format = kx8g; qtFormat = QImage::Format_Grayscale8; break;
    case QImage::Format_Grayscale16: format = kx16g; qtFormat = QImage::Format_Grayscale16; break;
    default:
      if (source.hasAlphaChannel()) {
        format = kx32RGB;
        qtFormat = QImage::Format_ARGB32;
      }
      break;
  }
  const QImage image = source.convertToFormat(qtFormat);
  if (!Allocate(image.width(), image.height(), format)) return;
  {
    const TKXAccessGuard writing(*this, kxaWriteOnly);
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(image.bytesPerLine(), RowLength()));
    for (std::int32_t r = 0; r < storage_->Height(); ++r) {
      std::uint8_t* row = ScanLine(r);
      if (format == kx1g) {
        // Qt's mono index 1 may be any colour; a set bit here is white.
        const bool oneIsWhite = image.colorCount() < 2 || qGray(image.color(1)) >= qGray(image.color(0));
        for (std::size_t i = 0; i < length; ++i)
          row[i] = oneIsWhite ? image.constScanLine(r)[i] : static_cast<std::uint8_t>(~image.constScanLine(r)[i]);
      } else {
        std::memcpy(row, image.constScanLine(r), length);
      }
    }
  }
  if (format == kx8p) {
    // The palette gets 256 entries however short Qt's table is; those past its end keep their
    // default colour.
    TKXArrayOfTRGB palette(256);
    const QList<QRgb> table = image.colorTable();
    for (qsizetype i = 0; i < std::min<qsizetype>(table.size(), 256); ++i)
      palette[static_cast<std::size_t>(i)] = TRGB{static_cast<std::uint8_t>(qBlue(table[i])),
                                                  static_cast<std::uint8_t>(qGreen(table[i])),
                                                  static_cast<std::uint8_t>(qRed(table[i]))};
    SetPalette(palette);
  }
  if (format == kx32RGB) alphaMode_ = kxamEmbedded;
  Changed();
}

// Reads a bitmap header followed directly by its rows; the caller must supply all of them, as no
// length is passed. Accepts uncompressed 24 and 32 bits and returns false for the rest, leaving
// this bitmap unchanged. The lowest LONG is refused as a height because its absolute value does
// not fit.
bool TKXBitmap::LoadPackedDib(const std::uint8_t* dib) {
  if (!dib) return false;
  com::BITMAPINFOHEADER header;
  std::memcpy(&header, dib, sizeof header);
  const bool readable = header.biSize >= sizeof header && header.biCompression == com::BI_RGB &&
                        (header.biBitCount == 24 || header.biBitCount == 32) && header.biWidth > 0 &&
                        header.biHeight != 0 && header.biHeight != std::numeric_limits<com::LONG>::min();
  if (!readable) return false;
  const std::int32_t width = header.biWidth;
  const std::int32_t height = std::abs(header.biHeight);
  const bool bottomUp = header.biHeight > 0;
  const int sourcePixel = header.biBitCount / 8;
  // Stored rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
  const std::int64_t sourceStride = (std::int64_t(width) * header.biBitCount + 31) / 32 * 4;
  const std::uint8_t* pixels = dib + header.biSize;
  if (!Allocate(width, height, kx24RGB)) return false;
  {
    const TKXAccessGuard writing(*this, kxaWriteOnly);
    for (std::int32_t r = 0; r < height; ++r) {
      // A positive height means the bottom row is stored first: of 4 rows, logical row 0 is read
      // from stored row 3.
      const std::uint8_t* from = pixels + (bottomUp ? height - 1 - r : r) * sourceStride;
      std::uint8_t* to = ScanLine(r);
      // Three bytes are taken from each pixel; the fourth of a 32-bit one is skipped.
      for (std::int32_t x = 0; x < width; ++x, from += sourcePixel, to += 3) std::memcpy(to, from, 3);
    }
  }
  Changed();
  return true;
}

bool TKXBitmap::Stretch(std::int32_t width, std::int32_t height) {
  const TKXPixelFormat format = PixelFormat();
  if ((format != kx24RGB && format != kx8g) || width <= 0 || height <= 0 || IsEmpty()) return false;
  if (width == Width() && height == Height()) return true;
  const int bytesPerPixel = format == kx24RGB ? 3 : 1;
  QImage image(Width(), Height(), format == kx24RGB ? QImage::Format_BGR888 : QImage::Format_Grayscale8);
  {
    const TKXAccessGuard reading(*this, kxaReadOnly);
    for (std::int32_t r = 0; r < Height(); ++r)
      std::memcpy(image.scanLine(r), ScanLine(r), std::size_t(Width()) * bytesPerPixel);
  }
  // The reading guard has ended by now, as Assign replaces the pixels it covered. That allocation
  // also drops the separate alpha channel.
  Assign(image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return true;
}

// Both corners belong to the rectangle: 10 to 19 is 10 pixels. Parts outside the source are
// skipped and keep what Allocate left there; a reversed rectangle changes nothing. The source must
// be another bitmap, because Allocate may free this one's pixels before they are read.
void TKXBitmap::CopyRectFrom(TKXBitmap& source, const TKXPixelRect& rect) {
  if (rect.Right < rect.Left || rect.Bottom < rect.Top) return;
  const std::int32_t width = rect.Right - rect.Left + 1;
  const std::int32_t height = rect.Bottom - rect.Top + 1;
  const TKXPixelFormat format = source.PixelFormat();
  if (!Allocate(width, height, format)) return;
  if (!source.palette_.empty()) SetPalette(source.palette_);
  const TKXAccessGuard reading(source, kxaReadOnly);
  const TKXAccessGuard writing(*this, kxaWriteOnly);
  const std::int32_t bytesPerPixel = storage_->BitsPerPixel() / 8;
  for (std::int32_t r = 0; r < height; ++r) {
    const std::int32_t sy = rect.Top + r;
    if (sy < 0 || sy >= source.Height()) continue;
    // The lock holds the source row in place while the target's row is fetched and written.
    const std::uint8_t* from = source.LockRow(sy);
    std::uint8_t* to = ScanLine(r);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t sx = rect.Left + x;
      if (sx < 0 || sx >= source.storage_->Width()) continue;
      if (format == kx1g) {
        // Bits are moved singly because source and target positions in a byte can differ: from
        // column 10 to column 0 is from bit 5 of byte 1 to bit 7 of byte 0.
        const bool set = (from[sx / 8] >> (7 - sx % 8)) & 1;
        to[x / 8] = static_cast<std::uint8_t>(set ? to[x / 8] | (0x80 >> (x % 8)) : to[x / 8] & ~(0x80 >> (x % 8)));
      } else {
        std::memcpy(to + std::int64_t{x} * bytesPerPixel, from + std::int64_t{sx} * bytesPerPixel,
                    static_cast<std::size_t>(bytesPerPixel));
      }
    }
    source.UnlockRow(sy);
  }
}

void TKXBitmap::CopyRectFrom(gdi::TBitmap& source, const TKXPixelRect& rect) {
  if (rect.Right < rect.Left || rect.Bottom < rect.Top) return;
  const std::int32_t width = rect.Right - rect.Left + 1;
  const std::int32_t height = rect.Bottom - rect.Top + 1;
  const TKXPixelFormat format = source.PixelFormat() == gdi::pf1bit   ? kx1g
                                : source.PixelFormat() == gdi::pf8bit ? kx8p
                                                                      : kx24RGB;
  if (!Allocate(width, height, format)) return;
  if (format == kx8p) SetPalette(source.ColorTable());
  const std::int32_t sourceBytes = source.BitsPerPixel() / 8;
  const TKXAccessGuard writing(*this, kxaWriteOnly);
  for (std::int32_t r = 0; r < height; ++r) {
    const std::int32_t sy = rect.Top + r;
    if (sy < 0 || sy >= source.Height()) continue;
    const std::uint8_t* from = source.ScanLine(sy);
    std::uint8_t* to = ScanLine(r);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int32_t sx = rect.Left + x;
      if (sx < 0 || sx >= source.Width()) continue;
      if (format == kx1g) {
        // A set bit is white here; the platform bit is a colour table index.
        const TRGB color = source.ColorTable()[(from[sx / 8] >> (7 - sx % 8)) & 1];
        // The channel sum runs from 0 to 765, so pure yellow (510) becomes white and pure red
        // (255) black.
        const bool white = color.r + color.g + color.b >= 384;
        to[x / 8] = static_cast<std::uint8_t>(white ? to[x / 8] | (0x80 >> (x % 8)) : to[x / 8] & ~(0x80 >> (x % 8)));
      } else if (format == kx8p) {
        to[x] = from[sx];
      } else {
        // Steps by the source's pixel size but copies three bytes, which leaves out the fourth of
        // a 32-bit pixel.
        std::memcpy(to + std::int64_t{x} * 3, from + std::int64_t{sx} * sourceBytes, 3);
      }
    }
  }
}

TKXIOParams& TKXBitmap::IOParams() {
  // Created at the first request; the bitmap owns it and later calls return the same object.
  if (!ioParams_) ioParams_ = std::make_unique<TKXIOParams>();
  return *ioParams_;
}

// The handler runs synchronously and can run more than once in one operation: Resize triggers it
// from Allocate, before the old rows are copied in, and again at its end.
void TKXBitmap::Changed() {
  modified_ = true;
  if (OnChange) OnChange(this);
}

}  // namespace rastova
