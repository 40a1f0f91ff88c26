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

constexpr std::int64_t kAlignment = 64;
constexpr std::int64_t kAlignmentSlack = 128;
constexpr std::int64_t kMinSegment = 10485760;
constexpr std::int64_t kFilePiece = 1048576;
constexpr std::int64_t kThresholdWithoutMemoryFigure = 33554432;

std::uint8_t* AlignUp(std::uint8_t* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + ((kAlignment - static_cast<std::int64_t>(address % kAlignment)) % kAlignment);
}

// The largest byte count this process could ever address.
bool Addressable(std::int64_t size) {
  return size >= 0 && static_cast<std::uint64_t>(size) <
                          static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max() / 2);
}

// Free bytes of the file system holding `folder`, or -1 when unknown.
std::int64_t FreeBytesIn(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return -1;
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
  if (configured >= 0) return configured;
  const std::uint64_t memory = win::TotalPhysicalMemory();
  if (memory == 0) return kThresholdWithoutMemoryFigure;
  return static_cast<std::int64_t>(static_cast<double>(memory) / 1.1);
}

// ---------------------------------------------------------------- memory

std::unique_ptr<TKXMemoryBlock> TKXMemoryBlock::Make(std::int64_t size, bool zeroed) {
  if (!Addressable(size)) return nullptr;
  auto* start = static_cast<std::uint8_t*>(zeroed ? std::calloc(1, static_cast<std::size_t>(size))
                                                  : std::malloc(static_cast<std::size_t>(size)));
  if (!start) return nullptr;
  return std::make_unique<TKXMemoryBlock>(start);
}

TKXMemoryBlock::~TKXMemoryBlock() { std::free(Start); }

// ---------------------------------------------------------------- file buffer

TKXFileBuffer::TKXFileBuffer() = default;
TKXFileBuffer::~TKXFileBuffer() { Close(); }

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

void TKXFileBuffer::Close() {
  current_ = TRowBuffer{};
  locked_.clear();
  file_.reset();
  rowLength_ = 0;
  height_ = 0;
}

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
  buffer.Row = -1;
  if (buffer.WriteBack && !file_->WriteAt(row * rowLength_, buffer.Bytes.data(), rowLength_))
    throw EKXException(2);
}

std::uint8_t* TKXFileBuffer::CurrentRow(std::int32_t row, TKXAccess access) {
  Release(current_);
  Fill(current_, row, access);
  return current_.Bytes.data();
}

std::uint8_t* TKXFileBuffer::LockRow(std::int32_t row, TKXAccess access) {
  Release(current_);
  TRowBuffer& buffer = locked_.emplace_back();
  Fill(buffer, row, access);
  return buffer.Bytes.data();
}

void TKXFileBuffer::UnlockRow(std::int32_t row) {
  const auto held = std::find_if(locked_.begin(), locked_.end(), [&](const TRowBuffer& b) { return b.Row == row; });
  if (held == locked_.end()) return;
  TRowBuffer buffer = std::move(*held);
  locked_.erase(held);
  Release(buffer);
}

void TKXFileBuffer::ReleaseCurrent() { Release(current_); }

void TKXFileBuffer::CopyContentFrom(TKXFileBuffer& source) {
  const std::int64_t size = std::min(rowLength_ * height_, source.rowLength_ * source.height_);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(kFilePiece, std::max<std::int64_t>(size, 1))));
  for (std::int64_t offset = 0; offset < size; offset += kFilePiece) {
    const std::int64_t count = std::min(kFilePiece, size - offset);
    if (!source.file_->ReadAt(offset, piece.data(), count)) throw EKXException(1);
    if (!file_->WriteAt(offset, piece.data(), count)) throw EKXException(2);
  }
}

// ---------------------------------------------------------------- building

bool TKXBitmap::BuildStorage(bool zeroed) {
  if (width_ <= 0 || height_ <= 0 || pixelFormat_ == kxNull) return false;
  ReleaseVectorCanvas();
  if (pixelFormat_ == kx8p) palette_.resize(256);
  bitsPerPixel_ = PixelFormatBits(pixelFormat_);
  channelCount_ = PixelFormatChannels(pixelFormat_);
  rowLength_ = KXRowLength(width_, bitsPerPixel_, rowAlignment_);
  // Pixel loops index a row with 32-bit columns: a row must fit that range.
  if (rowLength_ > std::numeric_limits<std::int32_t>::max() ||
      rowLength_ > std::numeric_limits<std::int64_t>::max() / height_ || !Addressable(rowLength_ * height_))
    return false;
  const std::int64_t size = rowLength_ * height_;
  if (location_ != kxTBitmap) location_ = size > fileThreshold_ ? kxFile : kxMemory;
  const TKXBitmapSettings settings = TKXBitmapSettings::Current();
  bool built = false;
  bool fileTried = false;
  if (location_ == kxFile) {
    built = BuildFileStorage(size);
    fileTried = true;
    if (!built) location_ = kxMemory;
  }
  if (location_ == kxMemory) {
    built = BuildSingleBlock(size, zeroed) || BuildSegments(size);
    if (!built && settings.AllowFileFallback && !fileTried) {
      location_ = kxFile;
      built = BuildFileStorage(size);
    }
  }
  if (location_ == kxTBitmap) built = BuildPlatformStorage(size);
  if (built) full_ = false;
  return built;
}

bool TKXBitmap::BuildFileStorage(std::int64_t size) {
  if (size <= 0) return false;
  std::string error;
  // The reason is dropped on purpose: a failed file makes the build fall back.
  return fileBuffer_->Open(TempFolderOf(TKXBitmapSettings::Current()), rowLength_, height_, error);
}

bool TKXBitmap::BuildSingleBlock(std::int64_t size, bool zeroed) {
  const std::int64_t request = size + kAlignmentSlack;
  // Kinds 1 and 2 take their large blocks from global memory, which serves
  // at most kGlobalLimit bytes; kind 0 has no such limit.
  if (allocatorKind_ != 0 && request > TKXMemoryBlock::kGlobalLimit) return false;
  auto block = TKXMemoryBlock::Make(request, zeroed);
  if (!block) return false;
  memoryBase_ = AlignUp(block->Start);
  memoryBlock_ = std::move(block);
  return true;
}

bool TKXBitmap::BuildSegments(std::int64_t size) {
  if (!TKXBitmapSettings::Current().AllowSegmentedMemory) return false;
  // Never reserve more than the machine has: segments are for fragmented
  // memory, not for sizes no memory could hold.
  const std::uint64_t physical = win::TotalPhysicalMemory();
  if (physical != 0 && static_cast<std::uint64_t>(size) > physical) return false;
  for (std::int64_t n = 4; n < height_; n *= 2) {
    const std::int64_t rows = (height_ + n - 1) / n;
    const std::int64_t segmentSize = rowLength_ * rows;
    if (segmentSize < kMinSegment && n > 4) return false;
    std::vector<std::unique_ptr<TKXMemoryBlock>> blocks;
    for (std::int64_t i = 0; i < n; ++i) {
      auto block = TKXMemoryBlock::Make(segmentSize);
      if (!block) break;
      blocks.push_back(std::move(block));
    }
    if (static_cast<std::int64_t>(blocks.size()) == n) {
      segments_ = std::move(blocks);
      rowsPerSegment_ = static_cast<std::int32_t>(rows);
      return true;
    }
  }
  return false;
}

bool TKXBitmap::BuildPlatformStorage(std::int64_t size) {
  const std::uint64_t physical = win::TotalPhysicalMemory();
  if (physical != 0 && physical < static_cast<std::uint64_t>(size)) return false;
  const char* unsupported = nullptr;
  switch (pixelFormat_) {
    case kx32f: unsupported = "kx32f"; break;
    case kxCMYK: unsupported = "kxCMYK"; break;
    case kx48RGB: unsupported = "kxRGB48"; break;
    case kxCIELab: unsupported = "kxCIELab"; break;
    default: break;
  }
  try {
    if (!platformBitmap_) platformBitmap_ = std::make_unique<gdi::TBitmap>();
    platformBitmap_->SetSize(1, 1);
    platformBitmap_->SetPixelFormat(gdi::pfDevice);
    if (unsupported)
      throw EKXException(KXFormat("%s pixel format is not supported when Location=kxTBitmap", unsupported));
    if (pixelFormat_ == kx16g) {
      pixelFormat_ = kx8g;
      bitsPerPixel_ = 8;
      channelCount_ = 1;
      rowLength_ = KXRowLength(width_, 8, 32);
    }
    if (!platformBitmap_->SetPixelFormat(PlatformFormatOf(pixelFormat_)) ||
        !platformBitmap_->SetSize(width_, height_))
      throw std::bad_alloc();
    if (pixelFormat_ == kx8g) platformBitmap_->SetColorTable(GrayRampPalette());
    if (pixelFormat_ == kx8p) platformBitmap_->SetColorTable(palette_);
    rowLength_ = platformBitmap_->BytesPerLine();
    RebuildRowTable();
    return true;
  } catch (const EKXException&) {
    ReleasePlatformBitmap();
    width_ = 0;
    height_ = 0;
    throw;
  } catch (const std::exception&) {
    ReleasePlatformBitmap();
    return false;
  }
}

void TKXBitmap::ReleasePlatformBitmap() {
  platformBitmap_.reset();
  rowTable_.clear();
}

void TKXBitmap::RebuildRowTable() const {
  rowTable_.clear();
  if (!platformBitmap_) return;
  rowTable_.reserve(static_cast<std::size_t>(platformBitmap_->Height()));
  for (std::int32_t r = 0; r < platformBitmap_->Height(); ++r) rowTable_.push_back(platformBitmap_->ScanLine(r));
}

// ---------------------------------------------------------------- platform

void TKXBitmap::Synchronize() const {
  if (location_ != kxTBitmap || !platformBitmap_) return;
  gdi::TBitmap& platform = *platformBitmap_;
  if (platform.PixelFormat() == gdi::pfDevice) platform.SetPixelFormat(gdi::pf24bit);
  TKXPixelFormat format = kx24RGB;
  switch (platform.PixelFormat()) {
    case gdi::pf1bit: format = kx1g; break;
    case gdi::pf8bit: format = isAlphaChannel_ || platform.ColorTableIsGrayRamp() ? kx8g : kx8p; break;
    case gdi::pf32bit: format = kx32RGB; break;
    default: break;
  }
  if (platform.Width() != width_ || platform.Height() != height_ || format != pixelFormat_) {
    width_ = platform.Width();
    height_ = platform.Height();
    pixelFormat_ = format;
    bitsPerPixel_ = PixelFormatBits(format);
    channelCount_ = PixelFormatChannels(format);
    rowLength_ = platform.BytesPerLine();
    if (!(format == kx32RGB && alphaMode_ == kxamDisabled)) alphaMode_ = kxamSeparate;
    if (alphaChannel_ && alphaMode_ != kxamDisabled &&
        (alphaChannel_->Width() != width_ || alphaChannel_->Height() != height_))
      alphaChannel_.reset();
    RebuildRowTable();
  }
  if (rowTable_.size() != static_cast<std::size_t>(height_) ||
      (height_ > 0 && rowTable_[0] != platform.ScanLine(0)))
    RebuildRowTable();
  if (pixelFormat_ == kx8p && palette_ != platform.ColorTable()) palette_ = platform.ColorTable();
}

void TKXBitmap::SetLocation(TKXLocation location) {
  if (location == location_) return;
  RefuseToMovePinnedPixels();
  needsAllocation_ = true;
  TKXBitmap old;
  old.TakeStorageFrom(*this);
  const bool hadPixels = old.width_ > 0 && old.height_ > 0 && old.pixelFormat_ != kxNull;
  location_ = location;
  width_ = old.width_;
  height_ = old.height_;
  pixelFormat_ = old.pixelFormat_;
  bool built = false;
  try {
    built = BuildStorage();
  } catch (...) {
    FreeImage(false);
    TakeStorageFrom(old);
    throw;
  }
  needsAllocation_ = false;
  if ((!built && hadPixels) || (built && location_ == old.location_)) {
    FreeImage(false);
    TakeStorageFrom(old);
    return;
  }
  if (!built) return;
  rowOrder_ = kxBottomUp;
  // A platform bitmap holds 16-bit gray as 8-bit: its rows take the high
  // bytes, not a raw copy of the words.
  if (pixelFormat_ != old.pixelFormat_)
    ConvertImage(old, *this, TKXGrayWindow{}, bilevelMode_);
  else
    CopyRowsFrom(old);
  if (!old.palette_.empty()) SetPalette(old.palette_);
}

void TKXBitmap::ApplyCanvasTransform() {
  if (!platformBitmap_) return;
  gdi::TDeviceContext& dc = platformBitmap_->Canvas().Handle();
  if (rowOrder_ == kxBottomUp) {
    dc.SetGraphicsMode(gdi::GM_ADVANCED);
    dc.SetWorldTransform(gdi::TXForm{1, 0, 0, -1, 0, static_cast<float>(height_ - 1)});
  } else if (dc.GraphicsMode() == gdi::GM_ADVANCED) {
    dc.ResetWorldTransform();
  }
}

gdi::TBitmap* TKXBitmap::PlatformBitmap() {
  if (location_ != kxTBitmap) SetLocation(kxTBitmap);
  if (!platformBitmap_) platformBitmap_ = std::make_unique<gdi::TBitmap>();
  ApplyCanvasTransform();
  return platformBitmap_.get();
}

gdi::TCanvas* TKXBitmap::PlatformCanvas() {
  if (location_ != kxTBitmap) {
    if (pixelFormat_ == kxNull) pixelFormat_ = kx24RGB;
    SetLocation(kxTBitmap);
    if (!platformBitmap_) platformBitmap_ = std::make_unique<gdi::TBitmap>();
  }
  ApplyCanvasTransform();
  Changed();
  return platformBitmap_ ? &platformBitmap_->Canvas() : nullptr;
}

void TKXBitmap::SetVectorCanvas(TKXCanvasHolder canvas, TKXCanvasFollower follow) {
  vectorCanvas_ = std::move(canvas);
  vectorCanvasFollows_ = follow;
}

void TKXBitmap::ReleaseVectorCanvas() { vectorCanvas_.reset(); }

bool TKXBitmap::RebuildStorageAs(TKXPixelFormat format, TKXBitmap& old, bool zeroed) {
  old.TakeStorageFrom(*this);
  width_ = old.width_;
  height_ = old.height_;
  pixelFormat_ = format;
  rowOrder_ = old.rowOrder_;
  return BuildStorage(zeroed);
}

// Platform bitmaps convert only the ways their formats allow; the pixels
// are converted here, not by the platform, so that the rules match.
void TKXBitmap::ConvertPlatformFormat(TKXPixelFormat format) {
  const TKXPixelFormat from = pixelFormat_;
  const bool empty = !platformBitmap_ || platformBitmap_->Empty();
  const bool allowed = empty ? (format == kx1g || format == kx24RGB)
                       : from == kx1g ? (format == kx8g || format == kx24RGB)
                       : (from == kx8g || from == kx8p) ? format == kx24RGB
                       : from == kx24RGB ? (format == kx1g || format == kx8g || format == kx32RGB)
                       : from == kx32RGB ? format == kx24RGB
                                         : false;
  if (!allowed) throw EKXException(15);
  if (empty) {
    pixelFormat_ = format;
    if (platformBitmap_) platformBitmap_->SetPixelFormat(PlatformFormatOf(format));
  } else {
    TKXBitmap old;
    if (!RebuildStorageAs(format, old, true)) return;
    ConvertImage(old, *this, grayWindow_, bilevelMode_);
  }
  bitsPerPixel_ = PixelFormatBits(pixelFormat_);
  channelCount_ = PixelFormatChannels(pixelFormat_);
  if (platformBitmap_) rowLength_ = platformBitmap_->BytesPerLine();
  RebuildRowTable();
}

}  // namespace rastova
