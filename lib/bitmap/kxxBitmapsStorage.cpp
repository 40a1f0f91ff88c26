// Where a bitmap's pixels live: memory blocks and segments, the temporary
// file, the platform bitmap, and the moves between them.

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/bitmap/kxxBitmaps.h"
#include "lib/bitmap/kxxBitmaps_p.h"
#include "lib/core/kxException.h"
#include "lib/settings/kxSettings.h"
#include "platform/gdi/Bitmap.h"
#include "platform/gdi/Canvas.h"
#include "platform/win/System.h"
#include "platform/win/TempFile.h"

namespace rastova {
namespace {

// Decides where a bitmap's pixels live, obtains that storage and moves pictures between the kinds.
// BuildStorage works out the row length, picks file or memory by size and can fall back from one
// to the other; platform storage is built when it was asked for. TKXPixelStorage::Row then hides
// the difference, giving an address in a platform bitmap, a file row buffer, a segment or the
// single block. Moves and conversions hand the old storage to a temporary bitmap, build anew and
// copy from there. Changes to file rows reach the file when their buffer is released.
constexpr std::int64_t kAlignment = 64;
// AlignUp moves a start by at most 63 bytes, so with this slack the full size still fits behind
// the aligned address.
constexpr std::int64_t kAlignmentSlack = 128;
constexpr std::int64_t kMinSegment = 10485760;
constexpr std::int64_t kFilePiece = 1048576;
constexpr std::int64_t kThresholdWithoutMemoryFigure = 33554432;

// An address that leaves 10 over when divided by 64 moves up by 54. The outer remainder turns a
// step of 64 into 0 for an address that is already aligned.
std::uint8_t* AlignUp(std::uint8_t* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + ((kAlignment - static_cast<std::int64_t>(address % kAlignment)) % kAlignment);
}

// The largest byte count this process could ever address.
bool Addressable(std::int64_t size) {
  // Stopping at half the pointer range also leaves BuildSingleBlock room to add its slack without
  // overflow.
  return size >= 0 && static_cast<std::uint64_t>(size) <
                          static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max() / 2);
}

// Free bytes of the file system holding `folder`, or -1 when unknown.
std::int64_t FreeBytesIn(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return -1;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize, so space reserved for
  // the administrator is left out.
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

std::string TempFolderOf(const TKXBitmapSettings& settings) {
  return settings.TempPath.empty() ? win::TempFolder() : settings.TempPath;
}

gdi::TPixelFormat PlatformFormatOf(TKXPixelFormat format) {
  switch (format) {
    case kx1g: return gdi::pf1bit;
    case kx8p:
    case kx8g:
    case kx16g: return gdi::pf8bit;
    case kx32RGB: return gdi::pf32bit;
    // This also catches the float, CMYK, Lab and 48-bit formats, but BuildPlatformStorage throws
    // for those before it asks.
    default: return gdi::pf24bit;
  }
}

}  // namespace

// ---------------------------------------------------------------- settings

TKXBitmapSettings TKXBitmapSettings::Current() {
  TKXBitmapSettings current = CurrentWeights();
  if (const TKXGlobalSettings* settings = SettingsInstance()) {
    current.AllowFileFallback = settings->AllowFileFallback();
    current.AllowSegmentedMemory = settings->AllowSegmentedMemory();
    current.AllocatorKind = settings->DefaultAllocatorKind();
    current.FileThreshold = settings->DefaultFileThreshold();
    current.TempPath = settings->TempPath();
  }
  return current;
}

// SetPixelRGB calls this once per pixel, so whatever is added here is paid for each time; the
// remaining settings are fetched in Current.
TKXBitmapSettings TKXBitmapSettings::CurrentWeights() {
  TKXBitmapSettings current;
  if (const TKXGlobalSettings* settings = SettingsInstance()) {
    const TKXGrayWeights weights = settings->GrayWeights();
    current.Red = weights.Red;
    current.Green = weights.Green;
    current.Blue = weights.Blue;
  }
  return current;
}

std::int64_t DefaultFileThreshold() {
  const std::int64_t configured = TKXBitmapSettings::Current().FileThreshold;
  // Zero is a real setting here; just a negative figure means that the threshold is derived from
  // the machine's memory.
  if (configured >= 0) return configured;
  const std::uint64_t memory = win::TotalPhysicalMemory();
  if (memory == 0) return kThresholdWithoutMemoryFigure;
  // Leaves about a tenth of the threshold as headroom: 11 GiB of memory gives 10 GiB.
  return static_cast<std::int64_t>(static_cast<double>(memory) / 1.1);
}

// ---------------------------------------------------------------- memory

std::unique_ptr<TKXMemoryBlock> TKXMemoryBlock::Make(std::int64_t size, bool zeroed) {
  if (!Addressable(size)) return nullptr;
  auto* start = static_cast<std::uint8_t*>(zeroed ? std::calloc(1, static_cast<std::size_t>(size))
                                                  : std::malloc(static_cast<std::size_t>(size)));
  if (!start) return nullptr;
  // The block keeps the pointer exactly as the allocator returned it, because the destructor
  // passes it to free; the aligned address is held separately in memoryBase_.
  return std::make_unique<TKXMemoryBlock>(start);
}

TKXMemoryBlock::~TKXMemoryBlock() { std::free(Start); }

// ---------------------------------------------------------------- file buffer

TKXFileBuffer::TKXFileBuffer() = default;
TKXFileBuffer::~TKXFileBuffer() { Close(); }

// Closes what was open, then creates a file large enough for the rows. Free space is compared
// before the file is sized, but an unknown figure of -1 does not refuse it. The members are set
// last, so a failed call leaves the buffer closed.
bool TKXFileBuffer::Open(const std::string& folder, std::int64_t rowLength, std::int32_t height,
                         std::string& error) {
  Close();
  std::string reason;
  auto file = win::TTempFile::Create(folder, &reason);
  const std::int64_t size = rowLength * height;
  const std::int64_t freeBytes = FreeBytesIn(folder);
  if (file && (freeBytes >= 0 && freeBytes < size)) file.reset();  // the folder cannot hold it
  if (file && !file->SetSize(size)) file.reset();
  if (!file) {
    error = "Unable to create " + reason;
    return false;
  }
  file_ = std::move(file);
  rowLength_ = rowLength;
  height_ = height;
  return true;
}

// Buffered rows are dropped without being written, so a change that must survive has to go through
// ReleaseCurrent or UnlockRow first.
void TKXFileBuffer::Close() {
  current_ = TRowBuffer{};
  locked_.clear();
  file_.reset();
  rowLength_ = 0;
  height_ = 0;
}

// Without read access the row is not loaded, and a reused buffer still shows the bytes of the row
// before it. Since Release writes the whole length, a write-only caller has to fill the complete
// row.
void TKXFileBuffer::Fill(TRowBuffer& buffer, std::int32_t row, TKXAccess access) {
  buffer.Row = row;
  buffer.WriteBack = access.Contains(kxaWrite);
  buffer.Bytes.resize(static_cast<std::size_t>(rowLength_));
  if (access.Contains(kxaRead) && !file_->ReadAt(row * rowLength_, buffer.Bytes.data(), rowLength_))
    throw EKXException(1);
}

void TKXFileBuffer::Release(TRowBuffer& buffer) {
  if (buffer.Row < 0) return;
  const std::int32_t row = buffer.Row;
  // Marked empty before the write, so if that throws, a later release does not try the same row
  // again.
  buffer.Row = -1;
  if (buffer.WriteBack && !file_->WriteAt(row * rowLength_, buffer.Bytes.data(), rowLength_))
    throw EKXException(2);
}

// There is one current buffer: the call first writes back the row it held, then loads the new one.
// The address therefore stands for this row just until the next CurrentRow, LockRow or
// ReleaseCurrent.
std::uint8_t* TKXFileBuffer::CurrentRow(std::int32_t row, TKXAccess access) {
  Release(current_);
  Fill(current_, row, access);
  return current_.Bytes.data();
}

std::uint8_t* TKXFileBuffer::LockRow(std::int32_t row, TKXAccess access) {
  // The current row may be the one being locked; writing it back first lets the read below see its
  // changes. Locked rows have buffers of their own, so two can be held at once, as swapping rows
  // requires.
  Release(current_);
  TRowBuffer& buffer = locked_.emplace_back();
  Fill(buffer, row, access);
  return buffer.Bytes.data();
}

void TKXFileBuffer::UnlockRow(std::int32_t row) {
  const auto held = std::find_if(locked_.begin(), locked_.end(), [&](const TRowBuffer& b) { return b.Row == row; });
  // Unlocking a row that is not held does nothing.
  if (held == locked_.end()) return;
  // Moved out and erased before the release, so the entry is gone even if the write throws.
  TRowBuffer buffer = std::move(*held);
  locked_.erase(held);
  Release(buffer);
}

void TKXFileBuffer::ReleaseCurrent() { Release(current_); }

// Copies the bytes the two files have in common, in pieces: 2.5 MiB goes as 1, 1 and 0.5 MiB. It
// works by offset and not by row, so the picture is kept only if both row lengths agree, and it
// does not see changes still held in row buffers.
void TKXFileBuffer::CopyContentFrom(TKXFileBuffer& source) {
  const std::int64_t size = std::min(rowLength_ * height_, source.rowLength_ * source.height_);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(kFilePiece, std::max<std::int64_t>(size, 1))));
  for (std::int64_t offset = 0; offset < size; offset += kFilePiece) {
    const std::int64_t count = std::min(kFilePiece, size - offset);
    if (!source.file_->ReadAt(offset, piece.data(), count)) throw EKXException(1);
    if (!file_->WriteAt(offset, piece.data(), count)) throw EKXException(2);
  }
}

// ---------------------------------------------------------------- pixel storage

TKXPixelStorage::TKXPixelStorage() : file_(std::make_unique<TKXFileBuffer>()) {}
TKXPixelStorage::~TKXPixelStorage() = default;

// Hands on the place, the format and the gray marking but no size or pixels. PixelFormat() is used
// instead of format_, so the copy gets the format in force now.
std::unique_ptr<TKXPixelStorage> TKXPixelStorage::EmptyLike() const {
  auto empty = std::make_unique<TKXPixelStorage>();
  empty->location_ = location_;
  empty->format_ = PixelFormat();
  empty->grayEightBit_ = grayEightBit_;
  return empty;
}

std::int64_t TKXPixelStorage::RowLength() const {
  if (!OnPlatform()) return rowLength_;
  // A device bitmap is counted as 24-bit, the format FollowPlatformBitmap gives it before its
  // pixels are reached.
  if (platform_->PixelFormat() == gdi::pfDevice) return KXRowLength(platform_->Width(), 24, 32);
  return platform_->BytesPerLine();
}

TKXPixelFormat TKXPixelStorage::PlatformFormat() const {
  switch (platform_->PixelFormat()) {
    case gdi::pf1bit:
      return kx1g;
    case gdi::pf8bit:
      // The platform has one 8-bit form for both gray and indexed pictures, so the colour table
      // decides: a gray ramp reads as kx8g. The flag settles it without looking at the table.
      return grayEightBit_ || platform_->ColorTableIsGrayRamp() ? kx8g : kx8p;
    case gdi::pf32bit:
      return kx32RGB;
    default:
      return kx24RGB;
  }
}

// Translates the logical row into a physical one and looks for it in the kind of storage in use.
// With 250 rows per segment, physical row 600 lies in segment 2, 100 rows from its start. Segments
// are looked at before memoryBase_, and null comes back when no pixels are there.
std::uint8_t* TKXPixelStorage::Row(std::int32_t row, TKXAccess access) {
  const std::int64_t p = PhysicalRow(row);
  if (OnPlatform()) return platform_->Empty() ? nullptr : platform_->ScanLine(static_cast<std::int32_t>(p));
  if (location_ == kxFile && file_->IsOpen()) return file_->CurrentRow(static_cast<std::int32_t>(p), access);
  if (!segments_.empty())
    return segments_[static_cast<std::size_t>(p / rowsPerSegment_)]->Start + (p % rowsPerSegment_) * rowLength_;
  if (!memoryBase_) return nullptr;
  return memoryBase_ + p * rowLength_;
}

// Compares the platform bitmap's shape with the one last noted. Code that changes the shape itself
// has to note it afterwards, or FollowPlatformBitmap will treat the change as made by others.
bool TKXPixelStorage::PlatformChangedSinceNoted() const { return OnPlatform() && !(PlatformShape() == noted_); }

void TKXPixelStorage::NotePlatformShape() { noted_ = OnPlatform() ? PlatformShape() : TShape{}; }

void TKXPixelStorage::Free() {
  // Has to come first: the format may be read from the platform bitmap, which is released below.
  // Format and location outlive the pixels, whereas the size does not.
  format_ = PixelFormat();
  file_->Close();
  block_.reset();
  segments_.clear();
  rowsPerSegment_ = 0;
  // The pointer is only forgotten; what gets freed is the memory owned by block_ and segments_.
  memoryBase_ = nullptr;
  external_ = false;
  platform_.reset();
  noted_ = TShape{};
  width_ = 0;
  height_ = 0;
  rowLength_ = 0;
}

// ---------------------------------------------------------------- building

bool TKXBitmap::BuildStorage(bool zeroed) {
  // Expects width, height, format and location to be set and no pixels from an earlier build to
  // remain, because Row prefers segments to a single block. SetLocation and RebuildStorageAs meet
  // this by moving the old storage away first.
  if (storage_->Width() <= 0 || storage_->Height() <= 0 || storage_->PixelFormat() == kxNull) return false;
  ReleaseVectorCanvas();
  // A pixel byte can name any of 256 entries, so the table is brought to that length.
  if (storage_->PixelFormat() == kx8p) palette_.resize(256);
  storage_->rowLength_ = KXRowLength(storage_->Width(), PixelFormatBits(storage_->PixelFormat()), rowAlignment_);
  // Pixel loops index a row with 32-bit columns: a row must fit that range.
  if (storage_->RowLength() > std::numeric_limits<std::int32_t>::max() ||
      storage_->RowLength() > std::numeric_limits<std::int64_t>::max() / storage_->Height() ||
      !Addressable(storage_->RowLength() * storage_->Height()))
    return false;
  // Formed only after the division above has shown that the product fits in 64 bits.
  const std::int64_t size = storage_->RowLength() * storage_->Height();
  // Size overrides a request for file or memory: one byte above the threshold goes to a file,
  // exactly the threshold stays in memory. A platform location is kept.
  if (storage_->Location() != kxTBitmap) storage_->location_ = size > fileThreshold_ ? kxFile : kxMemory;
  const TKXBitmapSettings settings = TKXBitmapSettings::Current();
  bool built = false;
  bool fileTried = false;
  if (storage_->Location() == kxFile) {
    built = BuildFileStorage(size);
    fileTried = true;
    // Sends the build on to the memory branch below; fileTried then stops it from coming back to
    // the file.
    if (!built) storage_->location_ = kxMemory;
  }
  if (storage_->Location() == kxMemory) {
    built = BuildSingleBlock(size, zeroed) || BuildSegments(size);
    // Reached by a picture small enough for memory that memory could not hold; the file is the
    // last resort and needs the setting's consent.
    if (!built && settings.AllowFileFallback && !fileTried) {
      storage_->location_ = kxFile;
      built = BuildFileStorage(size);
    }
  }
  if (storage_->Location() == kxTBitmap) built = BuildPlatformStorage(size);
  // Nothing is known yet about the new pixels, and false is the answer IsFull can correct later.
  if (built) full_ = false;
  return built;
}

bool TKXBitmap::BuildFileStorage(std::int64_t size) {
  if (size <= 0) return false;
  std::string error;
  // The reason is dropped on purpose: a failed file makes the build fall back.
  return storage_->File().Open(TempFolderOf(TKXBitmapSettings::Current()), storage_->RowLength(), storage_->Height(),
                               error);
}

bool TKXBitmap::BuildSingleBlock(std::int64_t size, bool zeroed) {
  const std::int64_t request = size + kAlignmentSlack;
  // Kinds 1 and 2 take their large blocks from global memory, which serves
  // at most kGlobalLimit bytes; kind 0 has no such limit.
  if (allocatorKind_ != 0 && request > TKXMemoryBlock::kGlobalLimit) return false;
  auto block = TKXMemoryBlock::Make(request, zeroed);
  if (!block) return false;
  storage_->memoryBase_ = AlignUp(block->Start);
  storage_->block_ = std::move(block);
  return true;
}

// Splits the picture into 4, 8, 16 and so on blocks until one whole set can be had, for when no
// single block is large enough. With 1000 rows of 400000 bytes, 4 blocks hold 250 rows each, 16
// hold 63 and 32 hold 32; at 64 a block would be 6400000 bytes, below kMinSegment, and the search
// ends. Pictures of 4 rows or fewer are not split.
bool TKXBitmap::BuildSegments(std::int64_t size) {
  if (!TKXBitmapSettings::Current().AllowSegmentedMemory) return false;
  // Never reserve more than the machine has: segments are for fragmented
  // memory, not for sizes no memory could hold.
  const std::uint64_t physical = win::TotalPhysicalMemory();
  if (physical != 0 && static_cast<std::uint64_t>(size) > physical) return false;
  for (std::int64_t n = 4; n < storage_->Height(); n *= 2) {
    // Rounded up so that n segments cover the height; the last one may have rows to spare.
    const std::int64_t rows = (storage_->Height() + n - 1) / n;
    const std::int64_t segmentSize = storage_->RowLength() * rows;
    if (segmentSize < kMinSegment && n > 4) return false;
    std::vector<std::unique_ptr<TKXMemoryBlock>> blocks;
    for (std::int64_t i = 0; i < n; ++i) {
      auto block = TKXMemoryBlock::Make(segmentSize);
      // A partial set is freed when `blocks` goes out of scope, before the next and smaller
      // division is tried.
      if (!block) break;
      blocks.push_back(std::move(block));
    }
    if (static_cast<std::int64_t>(blocks.size()) == n) {
      storage_->segments_ = std::move(blocks);
      storage_->rowsPerSegment_ = static_cast<std::int32_t>(rows);
      return true;
    }
  }
  return false;
}

bool TKXBitmap::BuildPlatformStorage(std::int64_t size) {
  const std::uint64_t physical = win::TotalPhysicalMemory();
  if (physical != 0 && physical < static_cast<std::uint64_t>(size)) return false;
  const char* unsupported = nullptr;
  TKXPixelStorage& storage = *storage_;
  // While it is built the platform bitmap does not yet have the geometry
  // asked for: that is read from the storage's own fields.
  TKXPixelFormat format = storage.format_;
  switch (format) {
    case kx32f: unsupported = "kx32f"; break;
    case kxCMYK: unsupported = "kxCMYK"; break;
    case kx48RGB: unsupported = "kxRGB48"; break;
    case kxCIELab: unsupported = "kxCIELab"; break;
    default: break;
  }
  try {
    if (!storage.platform_) storage.platform_ = std::make_unique<gdi::TBitmap>();
    gdi::TBitmap& platform = *storage.platform_;
    // A bitmap that already exists is cut to one pixel, so the format changes below do not have to
    // carry a whole picture.
    platform.SetSize(1, 1);
    platform.SetPixelFormat(gdi::pfDevice);
    if (unsupported)
      throw EKXException(KXFormat("%s pixel format is not supported when Location=kxTBitmap", unsupported));
    // Changed in the storage as well as locally, so SetLocation can tell that the format differs
    // and convert the samples.
    if (format == kx16g) format = storage.format_ = kx8g;
    if (!platform.SetPixelFormat(PlatformFormatOf(format)) || !platform.SetSize(storage.width_, storage.height_))
      throw std::bad_alloc();
    // The ramp is also what lets PlatformFormat recognise the picture as gray later on.
    if (format == kx8g) platform.SetColorTable(GrayRampPalette());
    if (format == kx8p) platform.SetColorTable(palette_);
    // An alpha channel is gray by definition, so its 8-bit form is not judged by the colour table.
    storage.grayEightBit_ = isAlphaChannel_;
    storage.NotePlatformShape();
    return true;
  } catch (const EKXException&) {
    // An unsupported format is reported to the caller with the size cleared, while a size or
    // format the platform refused, thrown as bad_alloc above, ends as a plain false.
    ReleasePlatformBitmap();
    storage.width_ = 0;
    storage.height_ = 0;
    throw;
  } catch (const std::exception&) {
    ReleasePlatformBitmap();
    return false;
  }
}

void TKXBitmap::ReleasePlatformBitmap() { storage_->platform_.reset(); }

// ---------------------------------------------------------------- platform

// Others may resize or convert the platform bitmap through PlatformBitmap().
// Before its pixels are reached the device form becomes 24 bits, a new size
// or format leaves the alpha mode and an alpha channel that no longer fits
// behind, and an indexed picture takes the platform's colours.
void TKXBitmap::FollowPlatformBitmap() {
  TKXPixelStorage& storage = *storage_;
  if (storage.Location() != kxTBitmap || !storage.Platform()) return;
  gdi::TBitmap& platform = *storage.Platform();
  // Done before the comparison, so the shape noted below is already the 24-bit one.
  if (platform.PixelFormat() == gdi::pfDevice) platform.SetPixelFormat(gdi::pf24bit);
  if (storage.PlatformChangedSinceNoted()) {
    alphaMode_ = AlphaModeAfterPlatformChange();
    if (alphaChannel_ && alphaMode_ != kxamDisabled &&
        (alphaChannel_->Width() != storage.Width() || alphaChannel_->Height() != storage.Height()))
      alphaChannel_.reset();
    storage.NotePlatformShape();
  }
  if (storage.PixelFormat() == kx8p && palette_ != platform.ColorTable()) palette_ = platform.ColorTable();
}

// Alpha stays disabled only if it was disabled and the picture is now 32-bit; otherwise the mode
// becomes separate, so embedded alpha is not carried over.
TKXAlphaMode TKXBitmap::AlphaModeAfterPlatformChange() const {
  return storage_->PixelFormat() == kx32RGB && alphaMode_ == kxamDisabled ? kxamDisabled : kxamSeparate;
}

// Builds the new storage while `old` holds the pixels, then copies them across. If the build
// throws, or fails for a picture that had pixels, the old storage is taken back.
void TKXBitmap::SetLocation(TKXLocation location) {
  if (location == storage_->Location()) return;
  // Stands before the first change to a field, so a throw from it leaves the bitmap as it was.
  RefuseToMovePinnedPixels();
  needsAllocation_ = true;
  TKXBitmap old;
  old.TakeStorageFrom(*this);
  const bool hadPixels =
      old.storage_->Width() > 0 && old.storage_->Height() > 0 && old.storage_->PixelFormat() != kxNull;
  storage_->location_ = location;
  storage_->width_ = old.storage_->Width();
  storage_->height_ = old.storage_->Height();
  storage_->format_ = old.storage_->PixelFormat();
  bool built = false;
  try {
    built = BuildStorage();
  } catch (...) {
    FreeImage(false);
    TakeStorageFrom(old);
    throw;
  }
  needsAllocation_ = false;
  // BuildStorage may choose the old place again: a small picture in memory that is asked to become
  // a file is put back in memory by its size. The old pixels are then taken back and nothing is
  // copied.
  if ((!built && hadPixels) || (built && storage_->Location() == old.storage_->Location())) {
    FreeImage(false);
    TakeStorageFrom(old);
    return;
  }
  // Without pixels there was nothing to build, and the new location is simply remembered for
  // later.
  if (!built) return;
  storage_->rowOrder_ = kxBottomUp;
  // A platform bitmap holds 16-bit gray as 8-bit: its rows take the high
  // bytes, not a raw copy of the words.
  if (storage_->PixelFormat() != old.storage_->PixelFormat())
    ConvertImage(old, *this, TKXGrayWindow{}, bilevelMode_);
  else
    CopyRowsFrom(old);
  if (!old.palette_.empty()) SetPalette(old.palette_);
}

void TKXBitmap::ApplyCanvasTransform() {
  if (!storage_->platform_) return;
  gdi::TDeviceContext& dc = storage_->platform_->Canvas().Handle();
  if (storage_->RowOrder() == kxBottomUp) {
    dc.SetGraphicsMode(gdi::GM_ADVANCED);
    dc.SetWorldTransform(gdi::TXForm{1, 0, 0, -1, 0, static_cast<float>(storage_->Height() - 1)});
  } else if (dc.GraphicsMode() == gdi::GM_ADVANCED) {
    dc.ResetWorldTransform();
  }
}

// The bitmap stays owned by the storage, so the pointer lasts only until that storage is released
// or rebuilt. The transform is renewed on each call because the size or row order may have changed
// in between.
gdi::TBitmap* TKXBitmap::PlatformBitmap() {
  if (storage_->Location() != kxTBitmap) SetLocation(kxTBitmap);
  if (!storage_->platform_) storage_->platform_ = std::make_unique<gdi::TBitmap>();
  ApplyCanvasTransform();
  return storage_->platform_.get();
}

gdi::TCanvas* TKXBitmap::PlatformCanvas() {
  if (storage_->Location() != kxTBitmap) {
    // BuildStorage refuses a picture without a format, so one is supplied before the move.
    if (storage_->PixelFormat() == kxNull) storage_->format_ = kx24RGB;
    SetLocation(kxTBitmap);
    if (!storage_->platform_) storage_->platform_ = std::make_unique<gdi::TBitmap>();
  }
  ApplyCanvasTransform();
  // Drawing happens after the return, out of sight of this class, so the change is announced in
  // advance.
  Changed();
  return storage_->platform_ ? &storage_->platform_->Canvas() : nullptr;
}

void TKXBitmap::SetVectorCanvas(TKXCanvasHolder canvas, TKXCanvasFollower follow) {
  vectorCanvas_ = std::move(canvas);
  vectorCanvasFollows_ = follow;
}

void TKXBitmap::ReleaseVectorCanvas() { vectorCanvas_.reset(); }

// Leaves the old pixels in `old` for the caller to convert from, and gives this bitmap fresh
// storage of the same size and row order in the new format.
bool TKXBitmap::RebuildStorageAs(TKXPixelFormat format, TKXBitmap& old, bool zeroed) {
  old.TakeStorageFrom(*this);
  storage_->width_ = old.storage_->Width();
  storage_->height_ = old.storage_->Height();
  storage_->format_ = format;
  storage_->rowOrder_ = old.storage_->RowOrder();
  return BuildStorage(zeroed);
}

// Platform bitmaps convert only the ways their formats allow; the pixels
// are converted here, not by the platform, so that the rules match.
void TKXBitmap::ConvertPlatformFormat(TKXPixelFormat format) {
  const TKXPixelFormat from = storage_->PixelFormat();
  const bool empty = !storage_->platform_ || storage_->platform_->Empty();
  // Some conversions need two calls: 32-bit to gray goes by way of 24-bit. The present format is
  // not in its own list, so asking for it again throws as well.
  const bool allowed = empty ? (format == kx1g || format == kx24RGB)
                       : from == kx1g ? (format == kx8g || format == kx24RGB)
                       : (from == kx8g || from == kx8p) ? format == kx24RGB
                       : from == kx24RGB ? (format == kx1g || format == kx8g || format == kx32RGB)
                       : from == kx32RGB ? format == kx24RGB
                                         : false;
  if (!allowed) throw EKXException(15);
  if (empty) {
    // With no pixels there is nothing to convert; the format is set for the pictures to come.
    storage_->format_ = format;
    if (storage_->platform_) storage_->platform_->SetPixelFormat(PlatformFormatOf(format));
  } else {
    TKXBitmap old;
    if (!RebuildStorageAs(format, old, true)) return;
    ConvertImage(old, *this, grayWindow_, bilevelMode_);
  }
  // Notes the conversion as this class's own, so FollowPlatformBitmap does not reset the alpha
  // mode because of it.
  storage_->NotePlatformShape();
}

}  // namespace rastova
